// The SIMD module's codec variants (simd128) against the plain module's
// portable ones, the reference, on inputs of every kind and of the lengths
// where the walks change (block and group edges, the lanes' stretches), and
// against the native zvk on a few large ones.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { modules, random, scratchDir, tiles, zvk } from './support.mjs';

const mods = Object.fromEntries((await modules()).map((m) => [m.name, m.zvk]));
const dir = scratchDir('variants');

const lengths = [0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 35, 36, 37, 63, 64, 65, 100, 1000, 16383, 16384, 16385,
    40000, 131079, 600001];

function input(kind, n, seed) {
    const rng = random(seed);
    switch (kind) {
    case 'zeros':
        return new Uint8Array(n);
    case 'random':
        return rng.bytes(n);
    case 'tiles':
        return tiles(Math.ceil(n / 32), seed).subarray(0, n);
    default: { // sparse: one byte in 16 non-zero
        const b = new Uint8Array(n);
        for (let i = 0; i < n; i++) if (rng.below(16) === 0) b[i] = 1 + rng.below(255);
        return b;
    }
    }
}

test('each module runs the variants it was built for', () => {
    assert.deepEqual(mods.simd.codecVariants(), { ok: true, pack: 'simd128', unpack: 'simd128' });
    assert.deepEqual(mods.plain.codecVariants(), { ok: true, pack: 'portable', unpack: 'portable' });
});

test('simd128 packs and unpacks as portable, byte for byte', () => {
    let seed = 1;
    for (const kind of ['zeros', 'random', 'tiles', 'sparse']) {
        for (const n of lengths) {
            const what = `${kind} ${n}`;
            const data = input(kind, n, seed++);
            const packed = mods.plain.pack(data);
            assert.deepEqual(mods.simd.pack(data), packed, `pack ${what}`);
            // Any bytes are a packed stream: the data itself, and the packed
            // data cut anywhere.
            for (const stream of [data, packed.data, packed.data.subarray(0, packed.data.length >> 1)])
                assert.deepEqual(mods.simd.unpack(stream, 0), mods.plain.unpack(stream, 0), `unpack ${what} ${stream.length}`);
            const blocks = Math.ceil(n / 32);
            assert.deepEqual(mods.simd.unpack(packed.data, 0, { blocks }), mods.plain.unpack(packed.data, 0, { blocks }), `unpack blocks ${what}`);
        }
    }
});

test('both modules as zvk on large inputs', () => {
    for (const [kind, n] of [['tiles', 3000001], ['random', 1 << 20]]) {
        const data = input(kind, n, 99);
        const native = zvk(dir, ['pack', '-', '-o', '-'], data);
        assert.equal(native.status, 0);
        fs.writeFileSync(path.join(dir, 'packed.bin'), native.stdout);
        const unpacked = zvk(dir, ['unpack', 'packed.bin', '0', '-o', '-']);
        for (const [name, z] of Object.entries(mods)) {
            assert.deepEqual(z.pack(data).data, new Uint8Array(native.stdout), `${name} pack ${kind}`);
            assert.deepEqual(z.unpack(new Uint8Array(native.stdout), 0).data, new Uint8Array(unpacked.stdout), `${name} unpack ${kind}`);
        }
    }
});
