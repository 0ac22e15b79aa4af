// Tile sheets as PNG pictures. Saved sheets are indexed PNGs with the
// current palette, so that image editors keep each pixel's index. A picture
// taken back is read by its indices when it is indexed (its palette may hold
// a colour twice, as game palettes often do), and by colour otherwise.
import { decode, encode, hasPngSignature } from 'fast-png';
import { colourToHex, PALETTE_SIZE } from './palette.mjs';
import { TILE_SIDE } from './tiles.mjs';

export function isPng(bytes) {
    return bytes.length >= 8 && hasPngSignature(bytes);
}

// A 4-bit indexed PNG of a sheet of indices (one 0..15 per pixel, row by
// row) with the 16 colours of the palette.
export function encodeIndexedPng(indices, width, height, palette) {
    const stride = Math.ceil(width / 2);
    const packed = new Uint8Array(stride * height);
    for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++)
            packed[y * stride + (x >> 1)] |= (indices[y * width + x] & 15) << (x & 1 ? 0 : 4);
    return encode({ width, height, data: packed, depth: 4, channels: 1, palette: palette.map((c) => [...c]) });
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
// b, a], whatever its depth and channels.
function colourReader(png) {
    const sample = sampleReader(png);
    const max = 2 ** png.depth - 1;
    const wide = (v) => Math.round((v * 65535) / max);
    const grey = png.channels <= 2;
    const alpha = png.channels === 2 || png.channels === 4 ? png.channels - 1 : -1;
    return (x, y) => {
        const r = wide(sample(x, y, 0));
        const g = grey ? r : wide(sample(x, y, 1));
        const b = grey ? r : wide(sample(x, y, 2));
        const a = alpha < 0 ? 65535 : wide(sample(x, y, alpha));
        return [r, g, b, a];
    };
}

// How a colour is shown in messages: #RRGGBB when it is 8 bits a channel and
// opaque, else with the alpha and, where 8 bits do not hold it, 16 bits a
// channel.
function describeColour([r, g, b, a]) {
    const narrow = [r, g, b, a].every((v) => v % 257 === 0);
    if (!narrow) {
        const h4 = (v) => v.toString(16).toUpperCase().padStart(4, '0');
        return `#${h4(r)}${h4(g)}${h4(b)}` + (a === 65535 ? '' : ` with alpha ${a} of 65535`) + ' (16 bits a channel)';
    }
    return colourToHex([r / 257, g / 257, b / 257]) + (a === 65535 ? '' : ` with alpha ${a / 257} of 255`);
}

// The palette's indices by colour ("r,g,b" at 16 bits), each with every
// index where it stands.
function indicesByColour(palette) {
    const map = new Map();
    palette.forEach(([r, g, b], k) => {
        const key = `${r * 257},${g * 257},${b * 257}`;
        if (!map.has(key)) map.set(key, []);
        map.get(key).push(k);
    });
    return map;
}

// Pictures larger than this are refused before they are decoded: a header
// may claim any size, and a tile sheet of a million tiles has 2^26 pixels.
export const MAX_PICTURE_PIXELS = 1 << 26;

// The width and height that the header (the first chunk, IHDR) gives, or
// null where it is not there to read.
function headerSize(bytes) {
    if (bytes.length < 24 || String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return { width: view.getUint32(16), height: view.getUint32(20) };
}

export function decodePng(bytes) {
    const size = headerSize(bytes);
    if (size && size.width * size.height > MAX_PICTURE_PIXELS)
        return fail(`the picture is ${size.width} x ${size.height} pixels, more than the ${MAX_PICTURE_PIXELS} ` +
                    'pixels the page takes; give a picture of the tiles unpacked');
    try {
        return { ok: true, png: decode(bytes) };
    } catch (error) {
        return fail(`the PNG picture cannot be read (${error && error.message ? error.message : String(error)}); ` +
                    'save it again as a PNG');
    }
}

// The pixel indices of the first `tiles` cells of a PNG picture, the cells
// of 8x8 pixels read row by row; the pixels of later cells are not looked
// at. Gives {ok, indices, width, height, byIndex} or {ok: false, message}.
export function readPicture(bytes, palette, tiles) {
    const decoded = decodePng(bytes);
    if (!decoded.ok) return decoded;
    const png = decoded.png;
    const { width, height } = png;
    if (width % TILE_SIDE !== 0 || height % TILE_SIDE !== 0 || width === 0 || height === 0)
        return fail(`the picture is ${width} x ${height} pixels; its width and height must be ` +
                    'multiples of 8, as a tile is 8 x 8 pixels');
    const columns = width / TILE_SIDE;
    const cells = columns * (height / TILE_SIDE);
    if (cells < tiles)
        return fail(`the picture of ${width} x ${height} pixels holds ${cells} tiles, fewer than ` +
                    `the ${tiles} tiles unpacked; give a picture with at least ${tiles} tiles`);
    const byIndex = png.channels === 1 && png.palette !== undefined;
    const indices = new Uint8Array(width * height);
    const rows = Math.ceil(tiles / columns) * TILE_SIDE;
    const sample = sampleReader(png);
    const colourAt = byIndex ? null : colourReader(png);
    const lookup = byIndex ? null : indicesByColour(palette);
    for (let y = 0; y < rows; y++) {
        const cellRow = Math.floor(y / TILE_SIDE) * columns;
        for (let x = 0; x < width; x++) {
            if (cellRow + Math.floor(x / TILE_SIDE) >= tiles) break;
            let index;
            if (byIndex) {
                index = sample(x, y, 0);
                if (index >= PALETTE_SIZE)
                    return fail(`the pixel at x ${x}, y ${y} has index ${index}; a tile pixel ` +
                                'has one of the 16 indices 0 to 15');
            } else {
                const colour = colourAt(x, y);
                const found = colour[3] === 65535 ? lookup.get(colour.slice(0, 3).join(',')) : undefined;
                if (!found)
                    return fail(`the pixel at x ${x}, y ${y} has the colour ${describeColour(colour)}, ` +
                                'which is not in the palette; paint with the palette\'s colours only, ' +
                                'or save the picture as an indexed PNG');
                if (found.length > 1)
                    return fail(`the pixel at x ${x}, y ${y} has the colour ${describeColour(colour)}, ` +
                                `which stands more than once in the palette (indices ${found.join(', ')}), ` +
                                'so its index is ambiguous; save the picture as an indexed PNG, ' +
                                'or make those colours of the palette differ');
                index = found[0];
            }
            indices[y * width + x] = index;
        }
    }
    return { ok: true, indices, width, height, byIndex };
}
