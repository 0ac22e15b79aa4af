import assert from 'node:assert/strict';
import { test } from 'node:test';
import { colourToHex, greys, hexToColour, parsePaletteFile, pickSixteen } from '../../page/palette.mjs';

const text = (s) => new TextEncoder().encode(s);

test('the default palette is 16 greys, index k as 17k', () => {
    const g = greys();
    assert.equal(g.length, 16);
    assert.deepEqual(g[0], [0, 0, 0]);
    assert.deepEqual(g[5], [85, 85, 85]);
    assert.deepEqual(g[15], [255, 255, 255]);
    assert.equal(colourToHex([255, 10, 0]), '#FF0A00');
    assert.deepEqual(hexToColour('#ff0a00'), [255, 10, 0]);
    assert.equal(hexToColour('#ff0a0'), null);
});

test('palette files: #RRGGBB lines, GIMP palettes, colour memory dumps', () => {
    const cases = [
        { name: 'hex lines, CR LF, blank lines', bytes: text('#000000\r\n\r\n#FF8000\r\n  #0a0B0c  \r\n'),
          kind: 'colour list', colours: [[0, 0, 0], [255, 128, 0], [10, 11, 12]] },
        { name: 'GIMP', bytes: text('GIMP Palette\nName: Game\nColumns: 4\n#\n  0   0   0\tBlack\n255 128   7 Orange dark\n 16 32 48\n'),
          kind: 'GIMP palette', colours: [[0, 0, 0], [255, 128, 7], [16, 32, 48]] },
        // 0000BBB0GGG0RRR0: red, green, blue, white, and B=1 G=2 R=3; the odd last byte is no word.
        { name: 'colour words', bytes: Uint8Array.of(0x00, 0x0e, 0x00, 0xe0, 0x0e, 0x00, 0x0e, 0xee, 0x02, 0x46, 0x07),
          kind: 'colour memory dump', colours: [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255], [109, 73, 36]] },
        { name: 'the 8 levels of a channel', bytes: Uint8Array.of(0, 0, 0, 2, 0, 4, 0, 6, 0, 8, 0, 10, 0, 12, 0, 14),
          kind: 'colour memory dump', colours: [0, 36, 73, 109, 146, 182, 219, 255].map((r) => [r, 0, 0]) },
    ];
    for (const c of cases) {
        const r = parsePaletteFile(c.bytes);
        assert.equal(r.ok, true, c.name);
        assert.equal(r.kind, c.kind, c.name);
        assert.deepEqual(r.colours, c.colours, c.name);
    }
});

test('palette files that are not palettes say what is wrong and where', () => {
    const cases = [
        [text('#000000\n#12345\n'), "line 2 of the palette is not a colour: '#12345'; write one colour a line, like #1F8A3C"],
        [text('GIMP Palette\n0 0 0 black\n256 0 0 too red\n'),
         "line 3 of the GIMP palette is not a colour: '256 0 0 too red'; a colour is three numbers from 0 to 255 and a name"],
        [text('hello\n'), 'the palette file is text, but neither a GIMP palette nor #RRGGBB colours one a line'],
    ];
    for (const [bytes, message] of cases) {
        const r = parsePaletteFile(bytes);
        assert.equal(r.ok, false);
        assert.equal(r.message, message);
    }
});

test('16 colours are chosen from a first colour on', () => {
    const colours = Array.from({ length: 64 }, (_, k) => [k, 0, 0]);
    const r = pickSixteen(colours, 16);
    assert.equal(r.ok, true);
    assert.deepEqual(r.colours.map((c) => c[0]), Array.from({ length: 16 }, (_, k) => 16 + k));
    assert.equal(pickSixteen(colours, 48).ok, true);
    assert.deepEqual(pickSixteen(colours, 49), { ok: false, message:
        'the palette file holds 64 colours; 16 colours from colour 49 on need 65; choose a first colour of at most 48' });
    assert.deepEqual(pickSixteen(colours.slice(0, 3), 0), { ok: false, message:
        'the palette file holds 3 colours; 16 colours from colour 0 on need 16' });
});

test('any bytes give colours or a message', () => {
    let s = 5;
    const next = () => (s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 24;
    const alphabet = '#0123456789abcdefGIMP Palette\n\r\t ';
    for (let n = 0; n < 300; n++) {
        const length = next() % 64;
        const bytes = n % 2
            ? Uint8Array.from({ length }, next)
            : new TextEncoder().encode(Array.from({ length }, () => alphabet[next() % alphabet.length]).join(''));
        const r = parsePaletteFile(bytes);
        if (r.ok) assert.ok(r.colours.every((c) => c.length === 3 && c.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)));
        else assert.equal(typeof r.message, 'string');
    }
});
