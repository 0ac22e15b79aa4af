import assert from 'node:assert/strict';
import { test } from 'node:test';
import { greys } from '../../page/palette.mjs';
import {
    cellAt, indicesToRgba, indicesToTiles, repaintTiles, setTilePixel, sheetPixelOf, tileAt, tilePixel, tilesToIndices,
    tilesToRgba,
} from '../../page/tiles.mjs';

function randomBytes(n, seed) {
    const out = new Uint8Array(n);
    let s = seed >>> 0;
    for (let i = 0; i < n; i++) {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        out[i] = s >>> 24;
    }
    return out;
}

test('a tile reads 4 bytes a row, the high or the low nibble on the left', () => {
    const tile = new Uint8Array(32);
    tile.set([0x12, 0x34, 0x56, 0x78], 0); // row 0
    tile.set([0xf0, 0x00, 0x00, 0x0e], 28); // row 7
    const cases = [
        { nibbles: 'high', row0: [1, 2, 3, 4, 5, 6, 7, 8], row7: [15, 0, 0, 0, 0, 0, 0, 14] },
        { nibbles: 'low', row0: [2, 1, 4, 3, 6, 5, 8, 7], row7: [0, 15, 0, 0, 0, 0, 14, 0] },
    ];
    for (const { nibbles, row0, row7 } of cases) {
        const sheet = tilesToIndices(tile, { nibbles });
        assert.equal(sheet.width, 8);
        assert.equal(sheet.height, 8);
        assert.deepEqual([...sheet.indices.subarray(0, 8)], row0, nibbles);
        assert.deepEqual([...sheet.indices.subarray(56, 64)], row7, nibbles);
    }
});

test('tiles stand left to right, 16 a row by default, later cells transparent', () => {
    // Tile t is filled with the index t % 16.
    const data = new Uint8Array(17 * 32);
    for (let t = 0; t < 17; t++) data.fill((t % 16) * 0x11, 32 * t, 32 * t + 32);
    const sheet = tilesToRgba(data, greys());
    assert.equal(sheet.width, 128);
    assert.equal(sheet.height, 16);
    const pixel = (x, y) => [...sheet.rgba.subarray(4 * (y * 128 + x), 4 * (y * 128 + x) + 4)];
    assert.deepEqual(pixel(3 * 8 + 5, 2), [51, 51, 51, 255]); // tile 3, grey 17 * 3
    assert.deepEqual(pixel(15 * 8 + 7, 7), [255, 255, 255, 255]); // tile 15
    assert.deepEqual(pixel(0, 8), [0, 0, 0, 255]); // tile 16 starts the second row
    assert.deepEqual(pixel(8, 8), [0, 0, 0, 0]); // no tile 17
    assert.equal(tileAt(8 * 3 + 1, 1, sheet), 3);
    assert.equal(tileAt(1, 9, sheet), 16);
    assert.equal(tileAt(9, 9, sheet), -1);
    assert.equal(tileAt(128, 0, sheet), -1);
});

test('a sheet of indices gives the tiles back, for any columns and either nibble order', () => {
    for (const [tiles, columns] of [[1, 16], [5, 16], [64, 16], [64, 7], [33, 1], [40, 40]]) {
        for (const nibbles of ['high', 'low']) {
            const data = randomBytes(32 * tiles, tiles * 31 + columns);
            const sheet = tilesToIndices(data, { columns, nibbles });
            assert.equal(sheet.width, Math.min(tiles, columns) * 8);
            assert.equal(sheet.height, Math.ceil(tiles / columns) * 8);
            const back = indicesToTiles(sheet.indices, sheet.width, tiles, { nibbles });
            assert.deepEqual(back, data, `${tiles} tiles, ${columns} columns, ${nibbles}`);
        }
    }
});

test('a last tile cut short reads as if zero bytes followed', () => {
    const sheet = tilesToIndices(Uint8Array.of(0xab, 0xcd));
    assert.equal(sheet.tiles, 1);
    assert.deepEqual([...sheet.indices.subarray(0, 8)], [10, 11, 12, 13, 0, 0, 0, 0]);
    assert.ok(sheet.indices.subarray(8).every((v) => v === 0));
    assert.equal(tilesToIndices(new Uint8Array(0)).width, 0);
});

test('every pixel of the sheet maps to its tile and back, and reads and sets as the sheet shows it', () => {
    for (const [tiles, columns] of [[5, 16], [64, 16], [33, 7], [3, 1]]) {
        for (const nibbles of ['high', 'low']) {
            const data = randomBytes(32 * tiles, tiles + columns);
            const sheet = tilesToIndices(data, { columns, nibbles });
            const seen = new Set();
            for (let y = 0; y < sheet.height; y++) {
                for (let x = 0; x < sheet.width; x++) {
                    const cell = cellAt(x, y, sheet);
                    if (cell === null) {
                        assert.equal(tileAt(x, y, sheet), -1);
                        continue;
                    }
                    seen.add(`${cell.tile} ${cell.x} ${cell.y}`);
                    assert.deepEqual(sheetPixelOf(cell.tile, cell.x, cell.y, sheet), { x, y });
                    assert.equal(tilePixel(data, cell.tile, cell.x, cell.y, nibbles), sheet.indices[y * sheet.width + x]);
                }
            }
            assert.equal(seen.size, 64 * tiles, `${tiles} tiles, ${columns} a row`);
            assert.equal(cellAt(-1, 0, sheet), null);
            assert.equal(cellAt(0, sheet.height, sheet), null);

            // Setting every pixel to (x + y) % 16 through the tiles gives that sheet.
            const drawn = data.slice();
            for (let t = 0; t < tiles; t++)
                for (let y = 0; y < 8; y++)
                    for (let x = 0; x < 8; x++) {
                        const at = sheetPixelOf(t, x, y, sheet);
                        setTilePixel(drawn, t, x, y, (at.x + at.y) % 16, nibbles);
                    }
            const redrawn = tilesToIndices(drawn, { columns, nibbles });
            for (let t = 0; t < tiles; t++) {
                const at = sheetPixelOf(t, 3, 5, sheet);
                assert.equal(redrawn.indices[at.y * sheet.width + at.x], (at.x + at.y) % 16);
            }
        }
    }
});

test('setting a pixel changes its nibble alone and says whether it changed', () => {
    const data = Uint8Array.of(0x12, 0x34);
    assert.equal(setTilePixel(data, 0, 1, 0, 9), true);
    assert.deepEqual([...data], [0x19, 0x34]);
    assert.equal(setTilePixel(data, 0, 1, 0, 9), false);
    assert.equal(setTilePixel(data, 0, 2, 0, 7, 'low'), true);
    assert.deepEqual([...data], [0x19, 0x37]);
    // Past the end of the data nothing is set and 0 is read.
    assert.equal(setTilePixel(data, 0, 4, 0, 5), false);
    assert.equal(tilePixel(data, 0, 4, 0), 0);
    assert.equal(tilePixel(data, 0, 0, 0, 'low'), 9);
});

test('tiles painted again give the sheet a whole new drawing gives, in the rectangle they cover', () => {
    const palette = greys();
    for (const [tiles, columns, changed] of [[64, 16, [2, 17]], [33, 7, [0, 32]], [5, 16, [4]]]) {
        const data = randomBytes(32 * tiles, tiles);
        const sheet = tilesToIndices(data, { columns });
        const rgba = indicesToRgba(sheet, palette);
        const edited = data.slice();
        for (const t of changed) edited.set(randomBytes(32, t + 100), 32 * t);
        const dirty = repaintTiles(sheet, rgba, edited, [...changed, tiles, -1], palette);
        const whole = tilesToIndices(edited, { columns });
        assert.deepEqual(sheet.indices, whole.indices);
        assert.deepEqual(rgba, indicesToRgba(whole, palette));
        const at = changed.map((t) => sheetPixelOf(t, 0, 0, sheet));
        const x0 = Math.min(...at.map((p) => p.x));
        const y0 = Math.min(...at.map((p) => p.y));
        assert.deepEqual(dirty, {
            x: x0, y: y0,
            width: Math.max(...at.map((p) => p.x)) + 8 - x0, height: Math.max(...at.map((p) => p.y)) + 8 - y0,
        });
    }
    assert.equal(repaintTiles(tilesToIndices(new Uint8Array(32)), new Uint8ClampedArray(256), new Uint8Array(32), [], palette), null);
});
