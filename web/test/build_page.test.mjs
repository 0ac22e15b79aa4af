// The page build: one file, nothing left to fetch, the scripts intact when
// run, and the worker's inlined modules the ones built.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { scratchDir, tiles } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const wasmDir = process.env.ZVKPACK_WASM_DIR;

test('the fixture page builds into one file whose scripts run', async () => {
    const dir = scratchDir('page');
    const out = path.join(dir, 'page.html');
    const fixture = path.join(here, 'fixtures', 'page');
    execFileSync(process.execPath, [
        path.join(here, '..', 'tools', 'build_page.mjs'),
        '--page', path.join(fixture, 'index.html'),
        '--worker', path.join(fixture, 'worker.mjs'),
        '--wasm-simd', path.join(wasmDir, 'zvk-simd.wasm'),
        '--wasm-plain', path.join(wasmDir, 'zvk-plain.wasm'),
        '--out', out,
    ]);
    const html = fs.readFileSync(out, 'utf8');
    assert.match(html, /<style>p \{ color: #123456; \}\s*<\/style>/);
    assert.doesNotMatch(html, /<link|src=/);
    const scripts = [...html.matchAll(/<script type="module">([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1, 'one script, not ended early');
    // "<!--<script" would make the browser read the script's real end tag
    // as part of it.
    assert.ok(!scripts[0][1].includes('<!--'), 'no comment opening in the script');

    // The app as the browser would run it, then the worker from its source.
    const app = path.join(dir, 'app.mjs');
    fs.writeFileSync(app, scripts[0][1]);
    await import(app);
    assert.equal(globalThis.fixture.closing, '</script><!--<script>');
    const worker = path.join(dir, 'worker.mjs');
    fs.writeFileSync(worker, globalThis.fixture.workerSource);
    await import(worker);
    // The modules come out as they went in.
    const { wasmSimd, wasmPlain } = globalThis.fixtureModules;
    assert.deepEqual(wasmSimd, new Uint8Array(fs.readFileSync(path.join(wasmDir, 'zvk-simd.wasm'))));
    assert.deepEqual(wasmPlain, new Uint8Array(fs.readFileSync(path.join(wasmDir, 'zvk-plain.wasm'))));
    const data = tiles(20, 4);
    for (const z of await globalThis.fixtureWorker) {
        const packed = z.pack(data);
        assert.ok(packed.ok);
        assert.deepEqual(z.unpack(packed.data, 0, { blocks: 20 }).data, data);
    }
});
