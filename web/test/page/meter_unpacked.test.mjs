// The room meter takes tiles just unpacked from the worker's own unpack
// (meterUnpacked) instead of a copy from the page: its sizes and room must be
// those of the very tiles the page holds, whatever the worker did since, and
// an unpack that is not the last one is refused as stale, not measured.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { concat, scratchDir, tiles, zvk } from '../support.mjs';
import { startPageWorker } from './worker_host.mjs';

const dir = scratchDir('meter-unpacked');

// The bytes zvk packs data to, without the trailing byte: what the sizes of
// all the data's blocks add up to.
function packedNbytes(data, name) {
    fs.writeFileSync(path.join(dir, name), data);
    const r = zvk(dir, ['pack', name, '-o', '-']);
    assert.equal(r.status, 0, r.stderr.toString());
    return new Uint8Array(r.stdout);
}

function sum(sizes) {
    return sizes.reduce((a, n) => a + n, 0);
}

test('the meter measures the last unpack where it was made, as it measures the same tiles sent', async () => {
    // Larger than 1 MiB, so that results go through handed-back buffers.
    const sets = [tiles(40000, 41), tiles(36000, 42)];
    const packed = sets.map((data, k) => packedNbytes(data, `set${k}.bin`));
    const second = packed[0].length;
    const game = concat(...packed);
    const where = { offset: '0', oldBlocks: '', force: false };
    const worker = startPageWorker();
    try {
        const loaded = await worker.ask('setGame', { bytes: game.buffer, name: 'game.bin' }, [game.buffer]);
        assert.ok(loaded.ok, loaded.message);
        const blocks = sets.map((data) => String(data.length / 32));
        const first = await worker.ask('unpack', { offset: '0', blocks: blocks[0] });
        assert.ok(first.ok, first.message);
        assert.deepEqual(first.data, sets[0]);
        const kept = first.data.slice();

        const mine = await worker.ask('meterUnpacked', { ...where, serial: first.serial });
        assert.ok(mine.ok, mine.message);
        assert.equal(mine.sizes.length, sets[0].length / 32);
        assert.equal(sum(mine.sizes), packed[0].length - 1, 'the sizes add up to what zvk packs the tiles to');
        const copy = sets[0].slice();
        const sent = await worker.ask('meter', { ...where, tiles: null, bytes: copy.buffer }, [copy.buffer]);
        assert.ok(sent.ok, sent.message);
        assert.deepEqual(mine.sizes, sent.sizes);
        assert.deepEqual(mine.room, sent.room);
        assert.equal(mine.room.newNbytes, packed[0].length - 1);

        // A later unpack makes the first one stale; the game inserted into
        // afterwards, the tiles as unpacked are measured, not what the game
        // holds now.
        const other = await worker.ask('unpack', { offset: `0x${second.toString(16)}`, blocks: blocks[1] });
        assert.deepEqual(other.data, sets[1]);
        const stale = await worker.ask('meterUnpacked', { ...where, serial: first.serial });
        assert.equal(stale.ok, false);
        assert.equal(stale.stale, true, stale.message);
        const zeros = new Uint8Array(32 * 64);
        const inserted = await worker.ask('insert', { offset: `0x${second.toString(16)}`, data: zeros.buffer,
            fill: '', force: true }, [zeros.buffer]);
        assert.ok(inserted.ok, inserted.message);
        const after = await worker.ask('meterUnpacked', { ...where, offset: `0x${second.toString(16)}`, serial: other.serial });
        assert.ok(after.ok, after.message);
        assert.equal(sum(after.sizes), packed[1].length - 1);

        // One tile changed afterwards is measured against the kept tiles: the
        // room follows the one tile, the others are as unpacked.
        const tile = new Uint8Array(32).fill(0x5a);
        const changed = await worker.ask('meter', { ...where, offset: `0x${second.toString(16)}`, tiles: [7],
            bytes: tile.buffer }, [tile.buffer]);
        assert.ok(changed.ok, changed.message);
        const edited = sets[1].slice();
        edited.fill(0x5a, 32 * 7, 32 * 8);
        assert.equal(changed.room.newNbytes, packedNbytes(edited, 'edited.bin').length - 1);

        // The results the page still holds keep their bytes through the
        // buffers the meter gave up.
        for (let k = 0; k < 3; k++) {
            const again = await worker.ask('unpack', { offset: '0', blocks: blocks[0] });
            const r = await worker.ask('meterUnpacked', { ...where, serial: again.serial });
            assert.ok(r.ok, r.message);
            const back = again.data.buffer;
            await worker.ask('recycle', { buffer: back }, [back]);
        }
        assert.deepEqual(first.data, kept);
        assert.deepEqual(other.data, sets[1]);
        // The tiles measured last stay the meter's own through the results
        // made after them.
        const later = await worker.ask('unpack', { offset: `0x${second.toString(16)}`, blocks: blocks[1] });
        assert.ok(later.ok, later.message);
        // A cheap tile made a costly one, so that the total moves.
        const cheap = mine.sizes.findIndex((n) => n <= 8);
        const noise = Uint8Array.from({ length: 32 }, (_, i) => (i * 97 + 13) & 0xff);
        const dotted = sets[0].slice();
        dotted.set(noise, 32 * cheap);
        const want = packedNbytes(dotted, 'dotted.bin').length - 1;
        assert.notEqual(want, packed[0].length - 1);
        const one = await worker.ask('meter', { ...where, tiles: [cheap], bytes: noise.buffer }, [noise.buffer]);
        assert.ok(one.ok, one.message);
        assert.equal(one.room.newNbytes, want);
    } finally {
        await worker.stop();
    }
});
