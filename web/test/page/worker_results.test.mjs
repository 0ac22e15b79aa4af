// The page's worker hands its results of unpack over (transferred) and takes
// back those the page is done with, to copy later large results into: a
// buffer handed back holds one later result at a time, and every result the
// page still holds keeps its bytes whatever jobs come after it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { concat, scratchDir, tiles, zvk } from '../support.mjs';
import { startPageWorker } from './worker_host.mjs';

const dir = scratchDir('worker-results');

// Data sets of 1.25 to 1.6 MiB (results from 1 MiB on go into handed-back
// buffers), packed by zvk and laid one after the other in a game.
function gameOf(sets) {
    const packed = sets.map((data, k) => {
        fs.writeFileSync(path.join(dir, `set${k}.bin`), data);
        const r = zvk(dir, ['pack', `set${k}.bin`, '-o', '-']);
        assert.equal(r.status, 0, r.stderr.toString());
        return new Uint8Array(r.stdout);
    });
    const offsets = [];
    let at = 0;
    for (const p of packed) {
        offsets.push(at);
        at += p.length;
    }
    return { game: concat(...packed), offsets };
}

test('a handed-back buffer holds a later result, and no result the page holds changes', async () => {
    const sets = [tiles(50000, 31), tiles(40000, 32), tiles(45000, 33)];
    const { game, offsets } = gameOf(sets);
    const worker = startPageWorker();
    try {
        const loaded = await worker.ask('setGame', { bytes: game.buffer, name: 'game.bin' }, [game.buffer]);
        assert.ok(loaded.ok, loaded.message);
        const unpack = async (k) => {
            const r = await worker.ask('unpack', { offset: `0x${offsets[k].toString(16)}`, blocks: String(sets[k].length / 32) });
            assert.ok(r.ok, r.message);
            assert.deepEqual(r.data, sets[k], `set ${k} as unpacked`);
            return r.data;
        };
        const handBack = async (data) => {
            const buffer = data.buffer;
            const r = await worker.ask('recycle', { buffer }, [buffer]);
            assert.ok(r.ok, r.message);
            assert.equal(data.length, 0, 'gone from the page');
            return buffer.byteLength;
        };
        const held = new Map();
        const intact = (when) => {
            for (const [data, k] of held) assert.deepEqual(data, sets[k], `set ${k}, held by the page, ${when}`);
        };

        const a = await unpack(0);
        held.set(a, 0);
        const b = await unpack(1);
        held.set(b, 1);
        intact('after a second result');

        // a, the largest, handed back: the next result is copied into it.
        held.delete(a);
        const aNbytes = a.buffer.byteLength;
        await handBack(a);
        const c = await unpack(2);
        held.set(c, 2);
        assert.equal(c.buffer.byteLength, aNbytes, 'the third result in the first one\'s buffer');
        intact('after a result into a handed-back buffer');

        // Taken: the page holds it now, so the next result needs memory of its own.
        const d = await unpack(1);
        held.set(d, 1);
        assert.equal(d.buffer.byteLength, sets[1].length, 'a fresh result');
        intact('after the handed-back buffer was taken');

        // Two handed back: the larger holds the next result, the one after that is fresh.
        held.delete(b);
        held.delete(c);
        await handBack(b);
        await handBack(c);
        const e = await unpack(0);
        held.set(e, 0);
        assert.equal(e.buffer.byteLength, aNbytes);
        const f = await unpack(2);
        held.set(f, 2);
        assert.equal(f.buffer.byteLength, sets[2].length);
        intact('after both handed-back buffers served');
    } finally {
        await worker.stop();
    }
});

// An IPS patch of one record, written from the format's description: the
// magic "PATCH", a 3-byte big-endian offset, a 2-byte big-endian size, the
// bytes, then "EOF".
function ipsOf(offset, bytes) {
    const ascii = (text) => new TextEncoder().encode(text);
    const head = [(offset >> 16) & 0xff, (offset >> 8) & 0xff, offset & 0xff, bytes.length >> 8, bytes.length & 0xff];
    return concat(ascii('PATCH'), new Uint8Array(head), bytes, ascii('EOF'));
}

test('after an insert and a patch the next unpack reads the game as changed, and results held stay', async () => {
    const sets = [tiles(50000, 41), tiles(40000, 42)];
    const { game, offsets } = gameOf(sets);
    const small = tiles(100, 43);
    const smallPacked = gameOf([small]).game;
    const worker = startPageWorker();
    const unpack = async (at, data) => {
        const r = await worker.ask('unpack', { offset: `0x${at.toString(16)}`, blocks: String(data.length / 32) });
        assert.ok(r.ok, r.message);
        return r;
    };
    try {
        assert.ok((await worker.ask('setGame', { bytes: game.buffer, name: 'game.bin' }, [game.buffer])).ok);
        const first = await unpack(0, sets[0]);
        assert.deepEqual(first.data, sets[0]);

        // Four blank tiles first: they pack shorter, so the insert fits.
        const edited = sets[0].slice().fill(0, 0, 4 * 32);
        const copy = edited.slice();
        const inserted = await worker.ask('insert', { offset: '0', data: copy.buffer, fill: '' }, [copy.buffer]);
        assert.ok(inserted.ok, inserted.message);
        const second = await unpack(0, edited);
        assert.deepEqual(second.data, edited, 'the unpack after the insert');
        const where = await worker.ask('blockOffsets');
        assert.ok(where.ok, where.message);
        // A blank tile packs to 4 bytes.
        assert.deepEqual([...where.offsets.subarray(0, 5)], [0, 4, 8, 12, 16], 'the blocks of the game as inserted');

        const patch = ipsOf(offsets[1], smallPacked.subarray(0, -1));
        const patched = await worker.ask('applyPatch', { bytes: patch.buffer, name: 'p.ips' }, [patch.buffer]);
        assert.ok(patched.ok, patched.message);
        const third = await unpack(offsets[1], small);
        assert.deepEqual(third.data, small, 'the unpack after the patch');
        const fourth = await unpack(0, edited);
        assert.deepEqual(fourth.data, edited, 'the inserted tiles, after the patch');

        assert.deepEqual(first.data, sets[0], 'the first result, after later jobs');
        assert.deepEqual(second.data, edited, 'the second result, after later jobs');
        assert.deepEqual(third.data, small, 'the third result, after later jobs');
    } finally {
        await worker.stop();
    }
});
