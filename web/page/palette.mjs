// The 16 colours that a tile's pixel indices are painted with, as [r, g, b]
// arrays of 0..255, and the palette files the page reads.

export const PALETTE_SIZE = 16;

// Index k as the grey (17k, 17k, 17k): 0 black to 15 white.
export function greys() {
    return Array.from({ length: PALETTE_SIZE }, (_, k) => [17 * k, 17 * k, 17 * k]);
}

function hex2(v) {
    return v.toString(16).toUpperCase().padStart(2, '0');
}

export function colourToHex([r, g, b]) {
    return '#' + hex2(r) + hex2(g) + hex2(b);
}

// "#RRGGBB" (either case) to [r, g, b], or null.
export function hexToColour(text) {
    const m = /^#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})$/.exec(text);
    return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : null;
}

function fail(message) {
    return { ok: false, message };
}

// Colours one a line as #RRGGBB; blank lines are skipped.
export function parseHexLines(text) {
    const colours = [];
    const lines = text.split(/\r?\n/);
    for (let i = 0; i < lines.length; i++) {
        const line = lines[i].trim();
        if (line === '') continue;
        const colour = hexToColour(line);
        if (!colour)
            return fail(`line ${i + 1} of the palette is not a colour: '${line.slice(0, 40)}'; ` +
                        'write one colour a line, like #1F8A3C');
        colours.push(colour);
    }
    return { ok: true, colours };
}

// A GIMP palette: "GIMP Palette", then header lines (Name:, Columns:),
// comments (#) and one colour a line as three decimal numbers and an
// optional name.
export function parseGpl(text) {
    const colours = [];
    const lines = text.split(/\r?\n/);
    for (let i = 1; i < lines.length; i++) {
        const line = lines[i].trim();
        if (line === '' || line.startsWith('#') || /^(Name|Columns):/.test(line)) continue;
        const m = /^(\d{1,3})\s+(\d{1,3})\s+(\d{1,3})(\s.*)?$/.exec(line);
        const colour = m && [Number(m[1]), Number(m[2]), Number(m[3])];
        if (!colour || colour.some((v) => v > 255))
            return fail(`line ${i + 1} of the GIMP palette is not a colour: '${line.slice(0, 40)}'; ` +
                        'a colour is three numbers from 0 to 255 and a name');
        colours.push(colour);
    }
    return { ok: true, colours };
}

// 3 bits of a console colour to 8 bits, 0 to 0 and 7 to 255.
function widen3(v) {
    return Math.round((v * 255) / 7);
}

// A dump of a console's colour memory: 16-bit big-endian words laid out
// 0000BBB0GGG0RRR0. A last odd byte belongs to no word.
export function parseColourWords(bytes) {
    const colours = [];
    for (let i = 0; i + 1 < bytes.length; i += 2) {
        const word = (bytes[i] << 8) | bytes[i + 1];
        colours.push([widen3((word >> 1) & 7), widen3((word >> 5) & 7), widen3((word >> 9) & 7)]);
    }
    return { ok: true, colours };
}

// Text is what an editor writes: printable ASCII, tabs and line ends.
function looksLikeText(bytes) {
    if (bytes.length === 0) return false;
    for (const b of bytes)
        if (!(b === 9 || b === 10 || b === 13 || (b >= 32 && b < 127))) return false;
    return true;
}

// All the colours of a palette file: a GIMP palette, #RRGGBB lines, or else
// a colour-memory dump (whose high bytes are 0x00..0x0E, so it never reads
// as text).
export function parsePaletteFile(bytes) {
    if (looksLikeText(bytes)) {
        const text = new TextDecoder().decode(bytes);
        if (text.split(/\r?\n/, 1)[0].trim() === 'GIMP Palette') return { kind: 'GIMP palette', ...parseGpl(text) };
        if (text.trimStart().startsWith('#')) return { kind: 'colour list', ...parseHexLines(text) };
        return fail('the palette file is text, but neither a GIMP palette nor #RRGGBB colours one a line');
    }
    return { kind: 'colour memory dump', ...parseColourWords(bytes) };
}

// The 16 colours from colour `first` on.
export function pickSixteen(colours, first) {
    if (!Number.isInteger(first) || first < 0)
        return fail(`the first colour must be a whole number, 0 or more, not '${first}'`);
    if (first + PALETTE_SIZE > colours.length)
        return fail(`the palette file holds ${colours.length} colours; ` +
                    `16 colours from colour ${first} on need ${first + PALETTE_SIZE}` +
                    (colours.length >= PALETTE_SIZE ? `; choose a first colour of at most ${colours.length - PALETTE_SIZE}` : ''));
    return { ok: true, colours: colours.slice(first, first + PALETTE_SIZE).map((c) => [...c]) };
}
