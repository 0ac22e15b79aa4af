// The page's reading of pictures: its PNG decoder, strict about damaged
// files and complete for interlaced ones, feeding the round-trip library's
// picture layer through the binding. The fixtures are the shared ones
// (tests/fixtures/pictures), made by Pillow, ImageMagick and optipng, each
// with what it must come back as.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { encode } from 'fast-png';
import { modules } from '../support.mjs';
import { decodePng, encodeIndexedPng, pictureOf } from '../../page/png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, '..', '..', '..', 'tests', 'fixtures', 'pictures');
const tilesBin = fs.readFileSync(path.join(here, '..', '..', '..', 'examples', 'tiles.bin'));
const [{ zvk }] = await modules();
const fixturePalette = fs.readFileSync(path.join(fixtures, 'palette.gpl'), 'utf8').split('\n')
    .filter((line) => /^\s*\d+\s+\d+\s+\d+/.test(line)).map((line) => line.trim().split(/\s+/).slice(0, 3).map(Number));
const greys = Array.from({ length: 16 }, (_, k) => [17 * k, 17 * k, 17 * k]);
const anySize = () => ({ ok: true });

function decoded(bytes) {
    const d = decodePng(bytes, (w, h) => zvk.checkPictureSize(w, h));
    return d.ok ? { ok: true, picture: pictureOf(d.png) } : d;
}

// The tiles of examples/tiles.bin with a filled rectangle of palette index
// `index` drawn on their sheet of 16 tiles a row, high nibble left.
function withRectangle(data, [x0, y0, x1, y1, index]) {
    const out = Uint8Array.from(data);
    for (let y = y0; y <= y1; y++)
        for (let x = x0; x <= x1; x++) {
            const t = Math.floor(y / 8) * 16 + Math.floor(x / 8);
            const at = 32 * t + 4 * (y % 8) + ((x % 8) >> 1);
            out[at] = x % 2 === 0 ? (out[at] & 0x0f) | (index << 4) : (out[at] & 0xf0) | index;
        }
    return out;
}

test('the shared fixtures come back as the tiles each must give, or are refused in its words', () => {
    const lines = fs.readFileSync(path.join(fixtures, 'expected.txt'), 'utf8').split('\n')
        .filter((line) => line !== '' && !line.startsWith('#'));
    assert.ok(lines.length >= 10);
    for (const line of lines) {
        const [name, paletteName, reading, what] = line.split('\t');
        const d = decoded(fs.readFileSync(path.join(fixtures, name)));
        assert.equal(d.ok, true, `${name}: ${d.message}`);
        const nibbles = name.includes('low_nibbles') ? 'low' : 'high';
        // Without a palette, a picture is read against the greys that a sheet
        // is painted with when none is given.
        const none = paletteName === 'none';
        const r = zvk.pictureTiles(d.picture, {
            palette: none ? greys : fixturePalette, columns: 16, nibbles, tiles: 64, offset: 0x100,
        });
        if (reading === 'refused') {
            // Fixtures without a palette of their own are read by index there;
            // the page always has its palette, so only the words are compared.
            assert.deepEqual({ ok: r.ok, message: r.message }, { ok: false, message: what }, name);
            continue;
        }
        assert.equal(r.ok, true, `${name}: ${r.message}`);
        if (paletteName !== 'none') assert.equal(r.reading, reading, name);
        const [edit, ...numbers] = what.split(' ');
        const expected = edit === '-' ? tilesBin
            : edit === 'mask' ? tilesBin.map((b) => b & Number(numbers[0]))
            : withRectangle(tilesBin, numbers.map(Number));
        assert.ok(Buffer.from(r.tiles).equals(Buffer.from(expected)), `${name}: other tiles`);
    }
});

test('interlaced pictures of 1, 2 and 4 bits a pixel are put together from their passes', () => {
    // optipng's interlaced 4-bit file against the same picture plain.
    const plain = decoded(fs.readFileSync(path.join(fixtures, 'saved.png')));
    const interlaced = decoded(fs.readFileSync(path.join(fixtures, 'optipng_interlaced_4bit.png')));
    assert.equal(interlaced.ok, true, interlaced.message);
    assert.deepEqual(interlaced.picture.indices, plain.picture.indices);
    // Every low depth at sizes whose passes come out short or empty: optipng's
    // interlaced copy of each picture Pillow saved gives the same pixels.
    const dir = path.join(here, '..', 'fixtures', 'interlaced');
    const pairs = fs.readdirSync(dir).filter((name) => /^indexed_\dbit_\d+x\d+\.png$/.test(name));
    assert.equal(pairs.length, 9);
    for (const name of pairs) {
        const a = decoded(fs.readFileSync(path.join(dir, name)));
        const b = decoded(fs.readFileSync(path.join(dir, name.replace('.png', '_interlaced.png'))));
        assert.equal(a.ok && b.ok, true, `${name}: ${a.message ?? b.message}`);
        assert.deepEqual(b.picture.indices, a.picture.indices, name);
        assert.ok(a.picture.indices.some((v) => v !== 0), name);
    }
});

function chunkAt(bytes, type) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let at = 8; at < bytes.length; at += 12 + view.getUint32(at))
        if (String.fromCharCode(...bytes.subarray(at + 4, at + 8)) === type) return at;
    throw new Error(`no ${type}`);
}

test('a damaged checksum, a cut file and bytes after the end are refused in plain words', () => {
    const good = fs.readFileSync(path.join(fixtures, 'saved.png'));
    const idat = chunkAt(good, 'IDAT');
    const damaged = Uint8Array.from(good);
    damaged[idat + 10] ^= 0x01;
    const header = Uint8Array.from(good);
    header[chunkAt(good, 'IHDR') + 8 + 13] ^= 0xff; // its checksum, after 13 bytes of data
    const cases = [
        [damaged, 'the PNG file is damaged: the checksum of its IDAT chunk does not match the chunk; save the picture again'],
        [header, 'the PNG file is damaged: the checksum of its IHDR chunk does not match the chunk; save the picture again'],
        [good.subarray(0, idat + 20), `the PNG file is cut short: it ends after ${idat + 20} bytes, inside its IDAT chunk at byte ${idat}; save the picture again`],
        [good.subarray(0, good.length - 12), `the PNG file is cut short: it ends after ${good.length - 12} bytes, before its end (the IEND chunk); save the picture again`],
        [Buffer.concat([good, Buffer.from('junk')]), 'the PNG file goes on for 4 bytes after its end (the IEND chunk), which belong to no picture; save the picture again'],
    ];
    for (const [bytes, message] of cases) assert.deepEqual(decodePng(bytes, anySize), { ok: false, message });
});

test('every byte of a PNG changed is refused, never taken and never thrown', () => {
    const good = fs.readFileSync(path.join(fixtures, 'saved.png'));
    for (let i = 8; i < good.length; i++) {
        const bytes = Uint8Array.from(good);
        bytes[i] ^= 0xa5;
        const r = decodePng(bytes, (w, h) => zvk.checkPictureSize(w, h));
        assert.equal(r.ok, false, `byte ${i} changed was taken`);
        assert.match(r.message, /^the (PNG|picture)/, `byte ${i}`);
    }
});

test('a picture whose header claims more than 2^26 pixels is refused before it is decoded', () => {
    const png = Uint8Array.from(fs.readFileSync(path.join(fixtures, 'saved.png')));
    const view = new DataView(png.buffer);
    view.setUint32(16, 65536);
    view.setUint32(20, 1025);
    const r = decoded(png);
    assert.deepEqual({ ok: r.ok, message: r.message }, { ok: false, message: 'the picture is 65536 x 1025 pixels, more than the ' +
        '67108864 pixels a sheet of tiles can have; give a picture of the tiles unpacked' });
});

test("a grey picture's alpha and a grey or RGB picture's transparent colour are kept", () => {
    // Grey + alpha: a pixel at half alpha must not pass for the opaque grey.
    const greyAlpha = new Uint8Array(2 * 64);
    for (let p = 0; p < 64; p++) greyAlpha.set([17 * (p % 16), 255], 2 * p);
    greyAlpha[2 * 9 + 1] = 128;
    const ga = decoded(encode({ width: 8, height: 8, data: greyAlpha, depth: 8, channels: 2 }));
    assert.deepEqual(Array.from(ga.picture.rgba.subarray(4 * 9, 4 * 10)), [9 * 17 * 257, 9 * 17 * 257, 9 * 17 * 257, 128 * 257]);
    const r = zvk.pictureTiles(ga.picture, { palette: greys, tiles: 1 });
    assert.deepEqual({ ok: r.ok, message: r.message }, { ok: false, message: 'the pixel at x 1, y 1 is partly ' +
        'transparent (alpha 128 of 255); tile pixels must be opaque: paint it with a colour of the palette given' });
    // RGB with a tRNS chunk naming the colour #222222 transparent.
    const rgb = encode({ width: 8, height: 8, data: new Uint8Array(3 * 64).fill(34), depth: 8, channels: 3 });
    const trns = Buffer.from([0, 0, 0, 6, ...Buffer.from('tRNS'), 0, 34, 0, 34, 0, 34, 0, 0, 0, 0]);
    trns.writeUInt32BE(zlib.crc32(trns.subarray(4, 14)), 14);
    const afterHeader = chunkAt(rgb, 'IHDR') + 12 + 13;
    const keyed = decoded(Buffer.concat([rgb.subarray(0, afterHeader), trns, rgb.subarray(afterHeader)]));
    assert.equal(keyed.ok, true, keyed.message);
    assert.deepEqual(Array.from(keyed.picture.rgba.subarray(0, 4)), [34 * 257, 34 * 257, 34 * 257, 0]);
});

test('a saved sheet is a 4-bit indexed PNG with the palette and the layout chunk, read back by its indices', () => {
    const indices = Uint8Array.from({ length: 16 * 8 }, (_, i) => (i * 5 + (i >> 4)) & 15);
    const twice = greys.map((c, k) => (k === 9 ? [0, 0, 0] : c));
    const layout = 'offset=0x100;blocks=2;columns=2;nibbles=low';
    const back = decoded(encodeIndexedPng(indices, 16, 8, twice, layout));
    assert.equal(back.ok, true, back.message);
    assert.deepEqual(back.picture.indices, indices);
    assert.equal(back.picture.layoutText, layout);
    assert.deepEqual(back.picture.entries, Uint8Array.from(twice.flat()));
    assert.equal(zvk.layoutText({ offset: 0x100, blocks: 2, columns: 2, nibbles: 'low' }).text, layout);
});
