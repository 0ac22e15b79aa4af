// What the binding's tests share: the two modules of the build, the native
// zvk of the same build to compare with, scratch files, and generated inputs.
import { spawnSync } from 'node:child_process';
import { after } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { instantiate } from '../js/zvk.mjs';

export { concat, hex, random, tiles } from './support_data.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function required(name) {
    const v = process.env[name];
    if (!v) throw new Error(`${name} is not set (ctest sets it; see web/CMakeLists.txt)`);
    return v;
}

export const examples = process.env.ZVKPACK_EXAMPLES ?? path.join(here, '..', '..', 'examples');
export const zvkExe = required('ZVK');
const wasmDir = required('ZVKPACK_WASM_DIR');

// Both modules the page may pick, each under its own name.
export async function modules() {
    const out = [];
    for (const name of ['simd', 'plain'])
        out.push({ name, zvk: await instantiate(fs.readFileSync(path.join(wasmDir, `zvk-${name}.wasm`))) });
    return out;
}

// A scratch directory of the test file's own, removed when its tests end.
export function scratchDir(name) {
    const base = process.env.ZVKPACK_TEST_TMP ?? os.tmpdir();
    fs.mkdirSync(base, { recursive: true });
    const dir = fs.mkdtempSync(path.join(base, `${name}-`));
    after(() => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
}

// Runs the native zvk in `dir`: {status, stdout, stderr} (Buffers).
export function zvk(dir, args, input) {
    const r = spawnSync(zvkExe, args, { cwd: dir, input, maxBuffer: 1 << 30 });
    if (r.error) throw r.error;
    return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// The message of a failed run as the binding gives it: zvk's one line
// without its "zvk: " prefix, and for a usage error without the pointer to
// zvk's --help, which the page has no use for.
export function messageOf(stderr) {
    const text = stderr.toString('utf8');
    if (!text.startsWith('zvk: ') || !text.endsWith('\n') || text.indexOf('\n') !== text.length - 1)
        throw new Error(`not one zvk message: ${JSON.stringify(text)}`);
    return text.slice(5, -1).replace(/; see 'zvk( [a-z]+)? --help'$/, '');
}

export function lines(stdout) {
    const text = stdout.toString('utf8');
    return text === '' ? [] : text.replace(/\n$/, '').split('\n');
}
