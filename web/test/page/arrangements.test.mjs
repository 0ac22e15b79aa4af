// Sheets in sprites through the module: the cell map the page draws by, a
// sheet in every arrangement saved by zvk and read by the page's PNG reader
// and the picture layer, and one saved the page's way (drawn by the cell
// map, the chunk from the module) that zvk reads back to the same tiles.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { examples, messageOf, modules, scratchDir, zvk as runZvk } from '../support.mjs';
import { decodePng, encodeIndexedPng, pictureOf } from '../../page/png.mjs';
import { instantiate } from '../../js/zvk.mjs';
import { cellAt, indicesToRgba, indicesToTiles, sheetPixelOf, tilesToIndices } from '../../page/tiles.mjs';

const [{ zvk }] = await modules();
const greys = Array.from({ length: 16 }, (_, k) => [17 * k, 17 * k, 17 * k]);
const game = fs.readFileSync(path.join(examples, 'game_like.bin'));
const allTiles = fs.readFileSync(path.join(examples, 'tiles.bin'));

const sizes = ['8x8', '8x16', '16x8', '16x16', '32x32', '24x16'];
const arrangements = sizes.flatMap((size) => ['row', 'column'].map((order) => {
    const [width, height] = size.split('x').map(Number);
    return { size, arrange: { width, height }, order };
}));

function decoded(bytes) {
    const d = decodePng(bytes, (w, h) => zvk.checkPictureSize(w, h));
    assert.equal(d.ok, true, d.message);
    return pictureOf(d.png);
}

test('each cell shows its tile or padding, as the picture layer places them', () => {
    const cases = [
        [{ tiles: 5, columns: 4 }, [[0, 1, 2, 3], [4, -1, -1, -1]]],
        [{ tiles: 6, columns: 4, arrange: { width: 16, height: 16 } }, [[0, 1, 4, 5], [2, 3, -1, -1]]],
        [{ tiles: 6, columns: 4, arrange: { width: 16, height: 16 }, order: 'column' }, [[0, 2, 4, -1], [1, 3, 5, -1]]],
        [{ tiles: 5, columns: 2, arrange: { width: 8, height: 16 } }, [[0, 2], [1, 3], [4, -1], [-1, -1]]],
        [{ tiles: 6, columns: 6, arrange: { width: 24, height: 16 }, order: 'column' }, [[0, 2, 4], [1, 3, 5]]],
    ];
    for (const [options, rows] of cases) {
        const map = zvk.cellMap(options);
        assert.equal(map.ok, true, map.message);
        assert.deepEqual({ width: map.width, height: map.height }, { width: rows[0].length, height: rows.length });
        assert.deepEqual(Array.from(map.cells), rows.flat(), JSON.stringify(options));
    }
});

test('columns that split a sprite and sizes that are no sprite are refused in the page\'s words', async () => {
    const wasm = fs.readFileSync(path.join(process.env.ZVKPACK_WASM_DIR, 'zvk-plain.wasm'));
    const words = await instantiate(wasm, { words: 'page' });
    assert.deepEqual(words.cellMap({ tiles: 8, columns: 3, arrange: { width: 16, height: 16 } }),
        { ok: false, kind: 'job', message: 'Tiles a row 3 is not a whole number of sprites 16 pixels wide; give a multiple of 2 tiles' });
    assert.deepEqual(words.parseArrangement('16x12'), { ok: false, kind: 'job',
        message: "Arrangement '16x12' is not a sprite size; give its width and height in pixels, multiples of 8 up to 1024, like 16x16" });
    assert.deepEqual(words.parseArrangement('24x40'), { ok: true, width: 24, height: 40 });
    // zvk's words, as zvk prints them.
    assert.equal(zvk.parseArrangement('8').message, messageOf(Buffer.from(runZvk(scratchDir('arrange'),
        ['unpack', path.join(examples, 'game_like.bin'), '0x100', '-o', 'x.png', '--arrange', '8']).stderr)));
});

test('a sheet in each arrangement saved by zvk reads as its tiles in the page, and the page\'s by zvk', () => {
    const dir = scratchDir('arrangements');
    fs.writeFileSync(path.join(dir, 'game.bin'), game);
    // 61 tiles, 12 a row: most arrangements end in a sprite short of tiles.
    const tiles = allTiles.subarray(0, 61 * 32);
    fs.writeFileSync(path.join(dir, 'tiles.bin'), tiles);
    assert.equal(runZvk(dir, ['pack', 'tiles.bin', '-o', 'tiles.packed']).status, 0);
    const packed = fs.readFileSync(path.join(dir, 'tiles.packed'));
    for (const { size, arrange, order } of arrangements) {
        const name = `${size} ${order}`;
        const u = runZvk(dir, ['unpack', 'game.bin', '0x100', '--blocks', '61', '-o', 'by_zvk.png', '--columns', '12',
            '--arrange', size, '--order', order]);
        assert.equal(u.status, 0, u.stderr.toString());
        const byZvk = decoded(fs.readFileSync(path.join(dir, 'by_zvk.png')));
        // The page gives its own columns and count; the chunk's arrangement and
        // columns are read.
        const read = zvk.pictureTiles(byZvk, { palette: greys, columns: 16, tiles: 61, offset: 0x100 });
        assert.equal(read.ok, true, `${name}: ${read.message}`);
        assert.deepEqual({ arrange: read.arrange, order: read.order, columns: read.columns }, { arrange, order, columns: 12 }, name);
        assert.ok(Buffer.from(read.tiles).equals(tiles), `${name}: other tiles`);

        // Saved the page's way: each cell's tile drawn where the map says.
        const map = zvk.cellMap({ tiles: 61, columns: 12, arrange, order });
        assert.equal(map.ok, true, map.message);
        const width = 8 * map.width;
        const indices = new Uint8Array(width * 8 * map.height);
        map.cells.forEach((t, cell) => {
            if (t < 0) return;
            const x0 = 8 * (cell % map.width), y0 = 8 * Math.floor(cell / map.width);
            for (let y = 0; y < 8; y++)
                for (let x = 0; x < 8; x++) {
                    const byte = tiles[32 * t + 4 * y + (x >> 1)];
                    indices[(y0 + y) * width + x0 + x] = x % 2 === 0 ? byte >> 4 : byte & 15;
                }
        });
        const layout = zvk.layoutText({ offset: 0x100, blocks: 61, columns: 12, nibbles: 'high', arrange, order });
        assert.equal(layout.ok, true, layout.message);
        const png = encodeIndexedPng(indices, width, 8 * map.height, greys, layout.text);
        // The same picture as zvk's, pixel for pixel and chunk for chunk.
        const byPage = decoded(png);
        assert.deepEqual({ width: byPage.width, height: byPage.height }, { width: byZvk.width, height: byZvk.height }, name);
        assert.deepEqual(byPage.indices, byZvk.indices, name);
        assert.equal(byPage.layoutText, byZvk.layoutText, name);
        fs.writeFileSync(path.join(dir, 'by_page.png'), png);
        const p = runZvk(dir, ['pack', 'by_page.png', '-o', 'by_page.packed']);
        assert.equal(p.status, 0, p.stderr.toString());
        assert.ok(fs.readFileSync(path.join(dir, 'by_page.packed')).equals(packed), `${name}: zvk packs other tiles`);
    }
});

test('the page\'s sheet drawn by the library\'s cell map is zvk\'s, and its pixel mapping follows the map', () => {
    const dir = scratchDir('arrangement-sheets');
    fs.writeFileSync(path.join(dir, 'game.bin'), game);
    const tiles = allTiles.subarray(0, 61 * 32);
    for (const { size, arrange, order } of arrangements) {
        const name = `${size} ${order}`;
        assert.equal(runZvk(dir, ['unpack', 'game.bin', '0x100', '--blocks', '61', '-o', 's.png', '--columns', '12',
            '--arrange', size, '--order', order]).status, 0);
        const byZvk = decoded(fs.readFileSync(path.join(dir, 's.png')));
        const map = zvk.cellMap({ tiles: 61, columns: 12, arrange, order });
        const sheet = tilesToIndices(tiles, { columns: 12, map });
        assert.deepEqual([sheet.width, sheet.height], [byZvk.width, byZvk.height], name);
        assert.deepEqual(sheet.indices, byZvk.indices, name);
        assert.ok(Buffer.from(indicesToTiles(sheet.indices, sheet.width, 61, { map })).equals(tiles), name);
        const rgba = indicesToRgba(sheet, greys);
        let padding = 0;
        for (let y = 0; y < sheet.height; y++)
            for (let x = 0; x < sheet.width; x++) {
                const cell = cellAt(x, y, sheet);
                if (!cell) {
                    padding++;
                    assert.equal(rgba[4 * (y * sheet.width + x) + 3], 0, `${name}: padding drawn at ${x}, ${y}`);
                    continue;
                }
                assert.deepEqual(sheetPixelOf(cell.tile, cell.x, cell.y, sheet), { x, y }, name);
            }
        assert.equal(padding, 64 * Array.from(map.cells).filter((t) => t < 0).length, name);
    }
});

test('options come before the chunk, and the chunk before the defaults', () => {
    const dir = scratchDir('arrangement-options');
    fs.writeFileSync(path.join(dir, 'game.bin'), game);
    assert.equal(runZvk(dir, ['unpack', 'game.bin', '0x100', '--blocks', '64', '-o', 's.png', '--arrange', '16x16']).status, 0);
    const picture = decoded(fs.readFileSync(path.join(dir, 's.png')));
    const asColumns = zvk.pictureTiles(picture, { palette: greys, tiles: 64, offset: 0x100, order: 'column' });
    assert.equal(asColumns.ok, true, asColumns.message);
    assert.deepEqual({ arrange: asColumns.arrange, order: asColumns.order }, { arrange: { width: 16, height: 16 }, order: 'column' });
    assert.ok(!Buffer.from(asColumns.tiles).equals(allTiles));
    assert.deepEqual(asColumns.notes, ['the picture was saved in 16x16 sprites, row order, but is read in 16x16 sprites, column order']);
    const plain = zvk.pictureTiles(picture, { palette: greys, tiles: 64, arrange: { width: 8, height: 8 } });
    assert.equal(plain.ok, true, plain.message);
    assert.ok(!Buffer.from(plain.tiles).equals(allTiles));
    const bare = { ...picture, layoutText: null };
    const given = zvk.pictureTiles(bare, { palette: greys, tiles: 64, arrange: { width: 16, height: 16 } });
    assert.ok(given.ok && Buffer.from(given.tiles).equals(allTiles), given.message);
    const none = zvk.pictureTiles(bare, { palette: greys, tiles: 64 });
    assert.deepEqual({ arrange: none.arrange, order: none.order }, { arrange: { width: 8, height: 8 }, order: 'row' });
});
