import assert from 'node:assert/strict';
import { test } from 'node:test';
import { decode, encode } from 'fast-png';
import { colourToHex, greys } from '../../page/palette.mjs';
import { encodeIndexedPng, isPng, readPicture } from '../../page/png.mjs';
import { tilesToIndices } from '../../page/tiles.mjs';

// A palette that holds one colour twice, as game palettes often do.
const twice = greys().map((c, k) => (k === 9 ? [0, 0, 0] : c));

function sheetOf(tiles, seed) {
    const data = new Uint8Array(32 * tiles);
    for (let i = 0; i < data.length; i++) data[i] = (i * 37 + seed * 11) & 255;
    return tilesToIndices(data, { columns: 4 });
}

// The sheet painted in a palette: RGB, RGBA or grey, 8 or 16 bits a channel.
function painted(sheet, palette, channels, depth = 8) {
    const n = sheet.width * sheet.height;
    const data = depth === 16 ? new Uint16Array(n * channels) : new Uint8Array(n * channels);
    const scale = depth === 16 ? 257 : 1;
    for (let p = 0; p < n; p++) {
        const [r, g, b] = palette[sheet.indices[p]];
        const px = channels <= 2 ? [r] : [r, g, b];
        if (channels === 2 || channels === 4) px.push(255);
        px.forEach((v, c) => (data[p * channels + c] = v * scale));
    }
    return { width: sheet.width, height: sheet.height, data, depth, channels };
}

test('a saved sheet is a 4-bit indexed PNG with the palette, read back by its indices', () => {
    const sheet = sheetOf(10, 1);
    const png = encodeIndexedPng(sheet.indices, sheet.width, sheet.height, twice);
    assert.ok(isPng(png));
    const decoded = decode(png);
    assert.equal(decoded.depth, 4);
    assert.equal(decoded.channels, 1);
    assert.deepEqual(decoded.palette, twice);
    const back = readPicture(png, greys(), 10);
    assert.equal(back.ok, true);
    assert.equal(back.byIndex, true);
    assert.deepEqual(back.indices, sheet.indices);
});

test('an 8-bit indexed PNG is read by index, whatever its palette', () => {
    const sheet = sheetOf(3, 2);
    const png = encode({ width: sheet.width, height: sheet.height, data: sheet.indices, depth: 8, channels: 1,
                         palette: Array.from({ length: 16 }, () => [1, 2, 3]) });
    const back = readPicture(png, greys(), 3);
    assert.equal(back.byIndex, true);
    assert.deepEqual(back.indices, sheet.indices);
});

test('other PNGs are read by the palette colours: RGB, RGBA, grey, 16 bits', () => {
    const sheet = sheetOf(8, 3);
    const cases = [[3, 8], [4, 8], [1, 8], [2, 8], [3, 16], [1, 16]];
    for (const [channels, depth] of cases) {
        const palette = channels <= 2 ? greys() : twice.map((c, k) => (k === 9 ? [1, 2, 3] : c));
        const back = readPicture(encode(painted(sheet, palette, channels, depth)), palette, 8);
        assert.equal(back.ok, true, `${channels} channels, ${depth} bits: ${back.message}`);
        assert.equal(back.byIndex, false);
        assert.deepEqual(back.indices, sheet.indices, `${channels} channels, ${depth} bits`);
    }
});

test('only the cells of the tiles unpacked are read', () => {
    // 4 x 2 cells; tiles 0..5 used. Cell 6 and 7 hold a colour outside the palette.
    const sheet = sheetOf(8, 4);
    const image = painted(sheet, greys(), 3);
    for (let y = 8; y < 16; y++) for (let x = 16; x < 32; x++) image.data.set([1, 2, 3], 3 * (y * 32 + x));
    const back = readPicture(encode(image), greys(), 6);
    assert.equal(back.ok, true, back.message);
    assert.deepEqual(back.indices.subarray(0, 16), sheet.indices.subarray(0, 16));
});

test('pictures that cannot give the tiles say why', () => {
    const sheet = sheetOf(8, 5); // 32 x 16
    const rgb = painted(sheet, greys(), 3);
    const offColour = structuredClone(rgb);
    offColour.data.set([0x12, 0x34, 0x56], 3 * (13 * 32 + 21));
    const translucent = painted(sheet, greys(), 4);
    translucent.data[4 * (2 * 32 + 3) + 3] = 128;
    const wide = painted(sheet, twice, 3);
    wide.data.fill(0, 0, 3 * 32 * 16); // all black: index 0 or 9
    const cases = [
        [encode(offColour), greys(), 8,
         'the pixel at x 21, y 13 has the colour #123456, which is not in the palette; ' +
         "paint with the palette's colours only, or save the picture as an indexed PNG"],
        [encode(translucent), greys(), 8,
         `the pixel at x 3, y 2 has the colour ${colourToHex(greys()[sheet.indices[2 * 32 + 3]])} with alpha 128 of 255, ` +
         "which is not in the palette; paint with the palette's colours only, or save the picture as an indexed PNG"],
        [encode(wide), twice, 8,
         'the pixel at x 0, y 0 has the colour #000000, which stands more than once in the palette (indices 0, 9), ' +
         'so its index is ambiguous; save the picture as an indexed PNG, or make those colours of the palette differ'],
        [encode({ width: 12, height: 8, data: new Uint8Array(12 * 8 * 3), channels: 3 }), greys(), 1,
         'the picture is 12 x 8 pixels; its width and height must be multiples of 8, as a tile is 8 x 8 pixels'],
        [encode({ width: 8, height: 9, data: new Uint8Array(8 * 9 * 3), channels: 3 }), greys(), 1,
         'the picture is 8 x 9 pixels; its width and height must be multiples of 8, as a tile is 8 x 8 pixels'],
        [encode(rgb), greys(), 9,
         'the picture of 32 x 16 pixels holds 8 tiles, fewer than the 9 tiles unpacked; give a picture with at least 9 tiles'],
        [encode({ width: 8, height: 8, data: new Uint8Array(64).fill(16), depth: 8, channels: 1, palette: greys().concat([[1, 1, 1]]) }),
         greys(), 1, 'the pixel at x 0, y 0 has index 16; a tile pixel has one of the 16 indices 0 to 15'],
    ];
    for (const [png, palette, tiles, message] of cases) assert.deepEqual(readPicture(png, palette, tiles), { ok: false, message });
});

test('a picture whose header claims more than 2^26 pixels is refused before it is decoded', () => {
    const png = encodeIndexedPng(new Uint8Array(64), 8, 8, greys());
    const view = new DataView(png.buffer);
    view.setUint32(16, 65536);
    view.setUint32(20, 1025);
    assert.deepEqual(readPicture(png, greys(), 1), { ok: false, message:
        'the picture is 65536 x 1025 pixels, more than the 67108864 pixels the page takes; give a picture of the tiles unpacked' });
});

test('a damaged PNG is refused with a message, never an exception', () => {
    const good = encodeIndexedPng(new Uint8Array(64), 8, 8, greys());
    const junk = [
        good.slice(0, 8),
        good.slice(0, 40),
        Uint8Array.from(good, (b, i) => (i > 40 && i % 7 === 0 ? b ^ 0x5a : b)),
        Uint8Array.of(...good.slice(0, 8), ...Array.from({ length: 200 }, (_, i) => (i * 53) & 255)),
    ];
    // Every byte after the signature in turn, changed.
    for (let i = 8; i < good.length; i++) {
        const bytes = good.slice();
        bytes[i] ^= 0xa5;
        junk.push(bytes);
    }
    for (const bytes of junk) {
        const r = readPicture(bytes, greys(), 1);
        if (r.ok) assert.equal(r.indices.length, r.width * r.height);
        else assert.match(r.message, /^the (PNG picture cannot be read \(.+\); save it again as a PNG|picture is .+)$/);
    }
});
