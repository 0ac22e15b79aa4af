// The binding never throws: whatever it is given, every method answers
// {ok: true, ...} or {ok: false, message}; and after the module traps (what
// a failed allocation does), the next job runs on a fresh instance.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { modules, tiles } from './support.mjs';

const mods = await modules();

const odd = [undefined, null, '', 'zz', -1, 1.5, NaN, Infinity, 2 ** 60, -(2 ** 70), 1n << 70n, {}, [], 'x'.repeat(1000),
    new Uint8Array(0), new ArrayBuffer(3), new Uint16Array(2)];

function expectAnswer(r, what) {
    assert.equal(typeof r, 'object', what);
    assert.equal(typeof r.ok, 'boolean', what);
    if (!r.ok) {
        assert.equal(typeof r.message, 'string', what);
        assert.notEqual(r.message, '', what);
        assert.ok(!r.message.startsWith('zvk: '), what);
    }
}

test('every method answers odd arguments without throwing', () => {
    const game = new Uint8Array(200);
    game.set(tiles(4, 3).subarray(0, 100), 20);
    for (const { name, zvk: z } of mods) {
        for (const v of odd) {
            const what = `${name}: ${String(v).slice(0, 20)}`;
            expectAnswer(z.parseOffset(v), `parseOffset ${what}`);
            expectAnswer(z.unpack(v, 0, { blocks: 1 }), `unpack game ${what}`);
            expectAnswer(z.unpack(game, v, { blocks: 1 }), `unpack offset ${what}`);
            expectAnswer(z.unpack(game, 20, { blocks: v }), `unpack blocks ${what}`);
            expectAnswer(z.unpack(game, 20, { bytes: v }), `unpack bytes ${what}`);
            expectAnswer(z.unpack(game, 20, v), `unpack amount ${what}`);
            expectAnswer(z.extent(game, v, { blocks: v }), `extent ${what}`);
            expectAnswer(z.blockOffsets(game, 20, v), `blockOffsets ${what}`);
            expectAnswer(z.pack(v), `pack ${what}`);
            expectAnswer(z.find(game, v), `find dump ${what}`);
            expectAnswer(z.find(v, game), `find game ${what}`);
            expectAnswer(z.find(game, game, { minBlocks: v, anyAlignment: v }), `find options ${what}`);
            expectAnswer(z.insert(game, v, game), `insert offset ${what}`);
            expectAnswer(z.insert(game, 20, v), `insert data ${what}`);
            expectAnswer(z.insert(game, 20, game.subarray(20, 52), { oldBlocks: v, fill: v, force: v, dryRun: v }), `insert options ${what}`);
            expectAnswer(z.insert(game, 20, game.subarray(20, 52), v), `insert options ${what}`);
        }
    }
});

test('a trap costs one job, not the instance', () => {
    for (const { name, zvk: z } of mods) {
        const before = z.machine;
        const r = z.run(() => {
            throw new WebAssembly.RuntimeError('unreachable');
        });
        assert.equal(r.ok, false, name);
        assert.notEqual(z.machine, before, `${name}: a fresh instance took over`);
        const data = tiles(8, 1);
        assert.deepEqual(z.unpack(z.pack(data).data, 0, { blocks: 8 }).data, data, name);
    }
});

test('an allocation the module cannot make fails the job, and nothing is written at address 0', () => {
    for (const { name, zvk: z } of mods) {
        const e = z.machine.exports;
        // Take the module's memory until not even 16 bytes are left.
        const held = [];
        for (let size = 1 << 28; size >= 16; size >>= 1)
            for (let p = e.zvk_alloc(size); p !== 0; p = e.zvk_alloc(size)) held.push(p);
        try {
            const data = new Uint8Array(64).fill(0xab);
            const before = z.machine.bytes().slice(0, 64);
            const r = z.pack(data);
            assert.deepEqual({ ok: r.ok, message: r.message }, { ok: false, message: 'not enough memory for this job' }, name);
            assert.deepEqual(z.machine.bytes().slice(0, 64), before, `${name}: the data went to address 0`);
        } finally {
            for (const p of held) e.zvk_free(p);
        }
        const again = z.pack(new Uint8Array(64).fill(0xab));
        assert.equal(again.ok, true, `${name}: ${again.message}`);
    }
});
