// Tile sheets as PNG pictures. Saved sheets are indexed PNGs with the
// current palette, so that image editors keep each pixel's index, and with
// the sheet's layout in a zvkpack text chunk. A picture taken back is
// decoded here, strictly, into what the round-trip library's picture layer
// reads (pictureOf); which tiles it gives, or why none, is that layer's
// rule, in the worker.
import { decode, encode, hasPngSignature } from 'fast-png';
import { unzlibSync, zlibSync } from 'fflate';

export function isPng(bytes) {
    return bytes.length >= 8 && hasPngSignature(bytes);
}

// The keyword of the text chunk that holds a sheet's layout.
export const LAYOUT_KEYWORD = 'zvkpack';

// A 4-bit indexed PNG of a sheet of indices (one 0..15 per pixel, row by
// row) with the 16 colours of the palette and, where given, the layout text
// (the library's format_layout_text) in its zvkpack chunk.
export function encodeIndexedPng(indices, width, height, palette, layoutText = null) {
    const stride = Math.ceil(width / 2);
    const packed = new Uint8Array(stride * height);
    for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++)
            packed[y * stride + (x >> 1)] |= (indices[y * width + x] & 15) << (x & 1 ? 0 : 4);
    const text = layoutText === null ? undefined : { [LAYOUT_KEYWORD]: layoutText };
    return encode({ width, height, data: packed, depth: 4, channels: 1, palette: palette.map((c) => [...c]), text });
}

function fail(message) {
    return { ok: false, message };
}

// Sample `channel` of pixel (x, y) of a decoded picture, as stored: depths
// below 8 are packed, several samples to a byte.
function sampleReader(png) {
    const { width, depth, channels, data } = png;
    if (depth >= 8) return (x, y, channel) => data[(y * width + x) * channels + channel];
    const stride = Math.ceil((width * depth) / 8);
    const mask = (1 << depth) - 1;
    return (x, y) => {
        const bit = x * depth;
        return (data[y * stride + (bit >> 3)] >> (8 - depth - (bit & 7))) & mask;
    };
}

// The colour of a pixel of a picture that is not indexed, as 16-bit [r, g,
// b, a], whatever its depth and channels. A grey or RGB picture may name one
// colour transparent (its tRNS chunk): its pixels have alpha 0.
function colourReader(png) {
    const sample = sampleReader(png);
    const max = 2 ** png.depth - 1;
    const wide = (v) => Math.round((v * 65535) / max);
    const grey = png.channels <= 2;
    const alpha = png.channels === 2 || png.channels === 4 ? png.channels - 1 : -1;
    const key = alpha < 0 && png.transparency && png.transparency.length === png.channels ? png.transparency : null;
    return (x, y) => {
        const rs = sample(x, y, 0);
        const gs = grey ? rs : sample(x, y, 1);
        const bs = grey ? rs : sample(x, y, 2);
        const transparent = key !== null && key[0] === rs && (grey || (key[1] === gs && key[2] === bs));
        const a = alpha < 0 ? (transparent ? 0 : 65535) : wide(sample(x, y, alpha));
        return [wide(rs), wide(gs), wide(bs), a];
    };
}

// The most pixels a sheet may have (the picture layer's max_picture_pixels):
// a million tiles.
export const MAX_PICTURE_PIXELS = 1 << 26;

// The width and height that the header (the first chunk, IHDR) gives, or
// null where it is not there to read.
function headerSize(bytes) {
    if (bytes.length < 24 || String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return { width: view.getUint32(16), height: view.getUint32(20) };
}

const SIGNATURE_NBYTES = 8;

function chunkType(bytes, at) {
    return String.fromCharCode(...bytes.subarray(at + 4, at + 8));
}

// The chunks of a PNG file, [{type, at, nbytes}], checked for what a cut or
// appended file shows: each lies whole in the file, the first is the header
// (IHDR), and nothing follows the end (IEND). Checksums are the decoder's.
function pngChunks(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const chunks = [];
    let at = SIGNATURE_NBYTES;
    for (;;) {
        if (at + 12 > bytes.length)
            return fail(`the PNG file is cut short: it ends after ${bytes.length} bytes, before its end ` +
                        '(the IEND chunk); save the picture again');
        const nbytes = view.getUint32(at);
        const type = chunkType(bytes, at);
        if (!/^[A-Za-z]{4}$/.test(type))
            return fail(`the PNG file is damaged: its chunk at byte ${at} has no chunk type; save the picture again`);
        if (nbytes > bytes.length - at - 12)
            return fail(`the PNG file is cut short: it ends after ${bytes.length} bytes, inside its ${type} ` +
                        `chunk at byte ${at}; save the picture again`);
        chunks.push({ type, at, nbytes });
        at += 12 + nbytes;
        if (type === 'IEND') break;
    }
    if (chunks[0].type !== 'IHDR')
        return fail('the PNG file does not begin with its header (the IHDR chunk); save the picture again');
    if (at < bytes.length)
        return fail(`the PNG file goes on for ${bytes.length - at} bytes after its end (the IEND chunk), ` +
                    'which belong to no picture; save the picture again');
    return { ok: true, chunks };
}

function decodeFailure(error) {
    const text = error && error.message ? error.message : String(error);
    const crc = /^CRC mismatch for chunk ([A-Za-z]{4})/.exec(text);
    if (crc)
        return fail(`the PNG file is damaged: the checksum of its ${crc[1]} chunk does not match the chunk; ` +
                    'save the picture again');
    return fail(`the PNG picture cannot be read (${text}); save it again as a PNG`);
}

// Where each pass of an interlaced picture (Adam7) starts and how far apart
// its pixels lie: [x, y, x step, y step].
const ADAM7_PASSES = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row of samples below 8 bits (one byte a pixel for the filters),
// unfiltered against the row before it; null for an unknown filter.
function unfilterRow(filter, row, previous) {
    const out = new Uint8Array(row.length);
    for (let i = 0; i < row.length; i++) {
        const a = i > 0 ? out[i - 1] : 0;
        const b = previous[i];
        const c = i > 0 ? previous[i - 1] : 0;
        const predictions = [0, a, b, (a + b) >> 1, paeth(a, b, c)];
        if (filter >= predictions.length) return null;
        out[i] = (row[i] + predictions[filter]) & 255;
    }
    return out;
}

// The rows of an interlaced picture of 1, 2 or 4 bits a sample, put
// together from its seven passes, packed as a plain picture's rows are.
// fast-png 8 takes such passes for a byte a pixel, so the page does it.
function interlacedLowDepthRows(bytes, chunks, { width, height, depth }) {
    const parts = chunks.filter((c) => c.type === 'IDAT').map((c) => bytes.subarray(c.at + 8, c.at + 8 + c.nbytes));
    const packed = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (packed.set(p, at), at + p.length), 0);
    const raw = unzlibSync(packed);
    const stride = Math.ceil((width * depth) / 8);
    const out = new Uint8Array(stride * height);
    const mask = (1 << depth) - 1;
    let at = 0;
    for (const [x0, y0, dx, dy] of ADAM7_PASSES) {
        const passWidth = width > x0 ? Math.ceil((width - x0) / dx) : 0;
        const passHeight = height > y0 ? Math.ceil((height - y0) / dy) : 0;
        if (passWidth === 0 || passHeight === 0) continue;
        const rowNbytes = Math.ceil((passWidth * depth) / 8);
        let previous = new Uint8Array(rowNbytes);
        for (let y = 0; y < passHeight; y++) {
            if (at + 1 + rowNbytes > raw.length) throw new Error('the image data end before the picture does');
            const row = unfilterRow(raw[at], raw.subarray(at + 1, at + 1 + rowNbytes), previous);
            if (!row) throw new Error(`Unsupported filter: ${raw[at]}`);
            at += 1 + rowNbytes;
            const outY = y0 + y * dy;
            for (let x = 0; x < passWidth; x++) {
                const bit = x * depth;
                const v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
                const outBit = (x0 + x * dx) * depth;
                out[outY * stride + (outBit >> 3)] |= v << (8 - depth - (outBit & 7));
            }
            previous = row;
        }
    }
    if (at !== raw.length) throw new Error('the image data go on after the picture ends');
    return out;
}

const CRC_TABLE = Uint32Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunkBytes(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
}

// An interlaced picture below 8 bits a sample as the same picture plain:
// its chunks checked, its passes put together, and the file made again
// without interlacing for fast-png, which reads the rest (palette, text).
function deinterlacedLowDepth(bytes, chunks) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (const c of chunks)
        if (crc32(bytes.subarray(c.at + 4, c.at + 8 + c.nbytes)) !== view.getUint32(c.at + 8 + c.nbytes))
            throw new Error(`CRC mismatch for chunk ${c.type}`);
    const header = Uint8Array.from(bytes.subarray(chunks[0].at + 8, chunks[0].at + 8 + chunks[0].nbytes));
    const hv = new DataView(header.buffer);
    const size = { width: hv.getUint32(0), height: hv.getUint32(4), depth: header[8] };
    const rows = interlacedLowDepthRows(bytes, chunks, size);
    const stride = Math.ceil((size.width * size.depth) / 8);
    const filtered = new Uint8Array((stride + 1) * size.height);
    for (let y = 0; y < size.height; y++) filtered.set(rows.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
    header[12] = 0;
    const parts = [bytes.subarray(0, SIGNATURE_NBYTES), chunkBytes('IHDR', header)];
    for (const c of chunks.slice(1)) {
        if (c.type === 'IEND') parts.push(chunkBytes('IDAT', zlibSync(filtered)));
        if (c.type !== 'IDAT') parts.push(bytes.subarray(c.at, c.at + 12 + c.nbytes));
    }
    const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
    return out;
}

// A PNG file decoded, or a failure in plain words: a cut file, bytes after
// its end, a damaged checksum and undecodable data are refused, and a
// picture too large for the page before it is decoded (checkSize(width,
// height) gives {ok} or the failure).
export function decodePng(bytes, checkSize) {
    const size = headerSize(bytes);
    if (size) {
        const allowed = checkSize(size.width, size.height);
        if (!allowed.ok) return allowed;
    }
    if (!isPng(bytes)) return fail('the file is not a PNG picture (it lacks the PNG signature); save it as a PNG');
    const walk = pngChunks(bytes);
    if (!walk.ok) return walk;
    try {
        const interlaced = bytes[SIGNATURE_NBYTES + 8 + 12] === 1;
        const lowDepth = bytes[SIGNATURE_NBYTES + 8 + 8] < 8;
        const plain = interlaced && lowDepth ? deinterlacedLowDepth(bytes, walk.chunks) : bytes;
        return { ok: true, png: decode(plain, { checkCrc: true }) };
    } catch (error) {
        return decodeFailure(error);
    }
}

// A decoded PNG as the picture layer takes it (zvk_picture_tiles):
// {width, height, indexed, indices, entries, rgba, layoutText}. An indexed
// picture gives one index a pixel and its palette (3 bytes a colour); any
// other gives four 16-bit samples a pixel, alpha 65535 where it has none.
export function pictureOf(png) {
    const { width, height } = png;
    const n = width * height;
    const layoutText = png.text && Object.hasOwn(png.text, LAYOUT_KEYWORD) ? png.text[LAYOUT_KEYWORD] : null;
    const sample = sampleReader(png);
    if (png.channels === 1 && png.palette !== undefined) {
        const indices = new Uint8Array(n);
        for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) indices[y * width + x] = sample(x, y, 0);
        const entries = new Uint8Array(3 * png.palette.length);
        png.palette.forEach(([r, g, b], k) => entries.set([r, g, b], 3 * k));
        return { width, height, indexed: true, indices, entries, rgba: null, layoutText };
    }
    const colourAt = colourReader(png);
    const rgba = new Uint16Array(4 * n);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) rgba.set(colourAt(x, y), 4 * (y * width + x));
    return { width, height, indexed: false, indices: null, entries: null, rgba, layoutText };
}
