// What the binding's tests share: the two modules of the build, the native
// zvk of the same build to compare with, scratch files, and generated inputs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { instantiate } from '../js/zvk.mjs';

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

export function scratchDir(name) {
    const base = process.env.ZVKPACK_TEST_TMP ?? os.tmpdir();
    fs.mkdirSync(base, { recursive: true });
    return fs.mkdtempSync(path.join(base, `${name}-`));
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

// A small deterministic generator (xorshift32), so that every run sees the
// same inputs.
export function random(seed) {
    let x = seed >>> 0 || 1;
    const next = () => {
        x ^= x << 13;
        x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5;
        x >>>= 0;
        return x;
    };
    return {
        below: (n) => next() % n,
        bytes(n) {
            const b = new Uint8Array(n);
            for (let i = 0; i < n; i++) b[i] = next() & 255;
            return b;
        },
    };
}

// Tile-like data: blank tiles, solid ones, frames, rows of few colours, and
// a few noisy ones, so that packed blocks of every length occur.
export function tiles(count, seed) {
    const rng = random(seed);
    const out = new Uint8Array(32 * count);
    for (let t = 0; t < count; t++) {
        const tile = out.subarray(32 * t, 32 * t + 32);
        const kind = rng.below(6);
        const c = (1 + rng.below(15)) * 17;
        for (let i = 0; i < 32; i++) {
            const row = i >> 2;
            if (kind === 0) tile[i] = 0;
            else if (kind === 1) tile[i] = c;
            else if (kind === 2) tile[i] = row === 0 || row === 7 ? c : i % 4 === 0 ? c & 0xf0 : i % 4 === 3 ? c & 0x0f : 0;
            else if (kind === 5) tile[i] = rng.below(256);
            else tile[i] = rng.below(3) === 0 ? rng.below(16) * 17 : 0;
        }
    }
    return out;
}

export function concat(...parts) {
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}

export function hex(n) {
    return n.toString(16).toUpperCase();
}
