// The meter's worker side (web/page/meter_worker.mjs) through both modules: the
// per-tile sizes against the library's extent of each tile packed, the room
// measured from the sizes kept against insert's own answer on a set of
// edits, and the advice against the packed size of the tile it suggests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { advice, changeTiles, newCosts, room, setTiles } from '../page/meter_worker.mjs';
import { concat, examples, modules, random, tiles } from './support.mjs';

const mods = await modules();
const game = new Uint8Array(fs.readFileSync(path.join(examples, 'game_like.bin')));
const unpacked = new Uint8Array(fs.readFileSync(path.join(examples, 'tiles.bin')));
const OFFSET = 0x100;

function tileTable() {
    const noisy = random(5).bytes(32);
    const withPixel = (tile, i, v) => {
        const t = tile.slice();
        t[i] = v;
        return t;
    };
    return [
        ['blank', new Uint8Array(32)],
        ['blank, one pixel changed', withPixel(new Uint8Array(32), 13, 0x07)],
        ['solid', new Uint8Array(32).fill(0x55)],
        ['solid, one pixel changed', withPixel(new Uint8Array(32).fill(0x55), 31, 0x56)],
        ['noisy', noisy],
        ['noisy, one pixel changed', withPixel(noisy, 0, noisy[0] ^ 0x10)],
    ];
}

// The packed size of one tile as the library's extent measures its packed form.
function extentOfTile(zvk, tile) {
    const packed = zvk.pack(tile);
    assert.ok(packed.ok, packed.message);
    const e = zvk.extent(packed.data, 0, { blocks: 1 });
    assert.ok(e.ok, e.message);
    return e.packedNbytes;
}

for (const { name, zvk } of mods) {
    test(`${name}: each tile's size, all at once and changed one by one, is its extent`, () => {
        const table = tileTable();
        const sheet = new Uint8Array(32 * table.length);
        table.forEach(([, tile], i) => sheet.set(tile, 32 * i));
        const costs = newCosts();
        const all = setTiles(zvk, costs, sheet);
        assert.ok(all.ok, all.message);
        table.forEach(([what, tile], i) => assert.equal(all.sizes[i], extentOfTile(zvk, tile), what));
        // Each tile put where the blank one was: measured alone, the same.
        for (const [what, tile] of table) {
            const r = changeTiles(zvk, costs, [0], tile);
            assert.ok(r.ok, r.message);
            assert.deepEqual([...r.tiles], [0]);
            assert.equal(r.sizes[0], extentOfTile(zvk, tile), what);
            assert.equal(costs.total, zvk.pack(costs.data).data.length - 1, what);
        }
    });

    test(`${name}: the room from the sizes kept is insert's answer on every edit`, () => {
        const costs = newCosts();
        assert.ok(setTiles(zvk, costs, unpacked).ok);
        const edited = unpacked.slice();
        const rng = random(17);
        const noisyTile = (t) => edited.set(rng.bytes(32), 32 * t);
        // Each edit changes `edited` and gives the tiles it changed.
        const edits = [
            ['nothing', () => []],
            ['one pixel', () => ((edited[32 * 5 + 2] ^= 0x40), [5])],
            ['a stroke over 4 tiles', () => [20, 21, 22, 23].map((t) => ((edited[32 * t + 9] = 0xf1), t))],
            ['a tile blanked', () => (edited.fill(0, 32 * 40, 32 * 41), [40])],
            ['3 tiles made noisy', () => [1, 2, 3].map((t) => (noisyTile(t), t))],
            ['12 tiles made noisy', () => [10, 11, 12, 13, 14, 15, 30, 31, 32, 33, 34, 35].map((t) => (noisyTile(t), t))],
            ['tiles back as unpacked', () => {
                edited.set(unpacked);
                return Array.from({ length: 64 }, (_, t) => t);
            }],
            ['one tile noisy again', () => (noisyTile(63), [63])],
            ['all blanked', () => (edited.fill(0), Array.from({ length: 64 }, (_, t) => t))],
        ];
        for (const options of [{}, { oldBlocks: '60' }, { force: true }]) {
            costs.data.set(unpacked);
            assert.ok(setTiles(zvk, costs, unpacked).ok);
            edited.set(unpacked);
            for (const [what, edit] of edits) {
                const changed = edit();
                const bytes = new Uint8Array(32 * changed.length);
                changed.forEach((t, i) => bytes.set(edited.subarray(32 * t, 32 * t + 32), 32 * i));
                assert.ok(changeTiles(zvk, costs, changed, bytes).ok);
                const meter = room(zvk, costs, game, OFFSET, options);
                const insert = zvk.insert(game, OFFSET, edited, { ...options, dryRun: true });
                const label = `${what}, ${JSON.stringify(options)}`;
                assert.ok(meter.ok, meter.message);
                assert.equal(meter.newNbytes, zvk.pack(edited).data.length - 1, label);
                if (insert.ok) {
                    assert.equal(meter.refusal, null, label);
                    assert.equal(meter.newNbytes, insert.newNbytes, label);
                    assert.equal(meter.oldNbytes, insert.oldNbytes, label);
                } else {
                    assert.equal(meter.refusal, insert.message, label);
                    assert.equal(meter.tooLong, insert.message.startsWith('the new packed data is '), label);
                }
                if (meter.newNbytes > meter.oldNbytes)
                    assert.equal(meter.line, `${meter.newNbytes - meter.oldNbytes} byte${meter.newNbytes - meter.oldNbytes === 1 ? '' : 's'} too many`);
                else assert.equal(meter.line, `${meter.newNbytes} of ${meter.oldNbytes} bytes, ${meter.oldNbytes - meter.newNbytes} left`);
            }
        }
    });

    test(`${name}: at the end of the game, the room follows the rule for the last block as insert does`, () => {
        // Two tiles whose packed blocks end the game: a last block packed at
        // the very end unpacks whole only where its byte 31 differs from
        // byte 27, whatever the sizes say.
        const sheet = new Uint8Array(64).fill(0x22);
        sheet[63] = 0x23;
        const atEnd = new Uint8Array([...new Uint8Array(16).fill(0xff), ...zvk.pack(sheet).data.subarray(0, -1)]);
        const cut = new Uint8Array(64).fill(0x22);
        cut[60] = 0x23;
        const costs = newCosts();
        assert.ok(setTiles(zvk, costs, sheet).ok);
        for (const [what, tiles] of [['whole at the end', sheet], ['cut at the end', cut]]) {
            assert.ok(changeTiles(zvk, costs, [1], tiles.subarray(32)).ok);
            const meter = room(zvk, costs, atEnd, 16);
            const insert = zvk.insert(atEnd, 16, tiles, { dryRun: true });
            assert.equal(meter.newNbytes, atEnd.length - 16, what);
            assert.equal(meter.refusal, insert.ok ? null : insert.message, what);
        }
        assert.ok(!zvk.insert(atEnd, 16, cut, { dryRun: true }).ok, 'the cut one is refused');
    });

    test(`${name}: the advice names the costliest tiles, and the tile it suggests packs to the size it says`, () => {
        const sheet = tiles(256, 9);
        const costs = newCosts();
        const all = setTiles(zvk, costs, sheet);
        const a = advice(zvk, costs, 40, Array.from({ length: 16 }, (_, k) => [17 * k, 17 * k, 17 * k]));
        assert.ok(a.ok, a.message);
        assert.equal(a.tiles.length, 5);
        const sorted = [...all.sizes].sort((x, y) => y - x);
        a.tiles.forEach((t, i) => {
            assert.equal(t.packedNbytes, sorted[i]);
            assert.equal(t.packedNbytes, all.sizes[t.tile]);
            assert.match(t.line, new RegExp(`^tile ${t.tile}: ${t.packedNbytes} bytes; `));
            if (!t.simpler) return;
            assert.equal(t.line, `tile ${t.tile}: ${t.packedNbytes} bytes; the same tile in ${t.simpler.colours} colours: ${t.simpler.packedNbytes}`);
            assert.equal(t.simpler.packedNbytes, extentOfTile(zvk, t.simpler.tile));
            assert.ok(t.simpler.packedNbytes < t.packedNbytes);
            const used = new Set([...t.simpler.tile].flatMap((b) => [b >> 4, b & 15]));
            assert.equal(used.size, t.simpler.colours);
        });
        assert.ok(a.tiles.some((t) => t.simpler), 'noisy tiles have something to suggest');
    });

    test(`${name}: the advice after tiles change names them, as every tile packed again would`, () => {
        const sheet = tiles(512, 10);
        const costs = newCosts();
        const grey = Array.from({ length: 16 }, (_, k) => [17 * k, 17 * k, 17 * k]);
        const before = setTiles(zvk, costs, sheet);
        // Cheap tiles made the costliest of the sheet, and a costly one blank.
        const cheap = [...before.sizes.keys()].filter((t) => before.sizes[t] <= 8).slice(0, 3);
        const costly = before.sizes.indexOf(Math.max(...before.sizes));
        assert.equal(cheap.length, 3);
        const bytes = concat(...cheap.map(() => random(11).bytes(32)), new Uint8Array(32));
        assert.ok(changeTiles(zvk, costs, [...cheap, costly], bytes).ok);
        const a = advice(zvk, costs, 40, grey);
        assert.ok(a.ok, a.message);
        const fresh = zvk.costliestTiles(costs.data, { count: 5, overNbytes: 40, palette: grey });
        assert.ok(fresh.ok, fresh.message);
        assert.deepEqual(a.tiles, fresh.tiles);
        assert.deepEqual(a.tiles.slice(0, 3).map((t) => t.tile), cheap);
        assert.ok(!a.tiles.some((t) => t.tile === costly));
        assert.equal(zvk.costliestTiles(costs.data, { palette: grey, sizes: costs.sizes.subarray(1) }).ok, false);
    });
}
