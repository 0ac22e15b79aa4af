// 4bpp tiles as pictures: each 32-byte block is one 8x8 tile, 4 bytes a row,
// two pixels a byte. Where the tiles stand in the sheet is a cell map: the
// tile each 8x8 cell shows, row by row, or -1 for padding. The page takes it
// from the round-trip library (the module's cellMap), which places the tiles
// in sprites (16x16, column order, ...) by the rule zvk and Python use;
// without one, the tiles stand left to right, then top to bottom, `columns`
// to a row. A pixel is its palette index (0..15) here; the page paints
// indices with a palette.

export const TILE_NBYTES = 32;
export const TILE_SIDE = 8;

// Where pixel pairs are split: 'high' puts a byte's high nibble on the left
// (the usual order), 'low' its low nibble.
function nibbleShifts(nibbles) {
    return nibbles === 'low' ? [0, 4] : [4, 0];
}

export function tileCount(data_nbytes) {
    return Math.ceil(data_nbytes / TILE_NBYTES);
}

// The sheet's size in pixels for `tiles` tiles. An empty sheet is 0 x 0.
export function sheetSize(tiles, columns) {
    const cols = Math.max(1, Math.floor(columns));
    if (tiles === 0) return { width: 0, height: 0, columns: cols };
    const rows = Math.ceil(tiles / cols);
    return { width: Math.min(tiles, cols) * TILE_SIDE, height: rows * TILE_SIDE, columns: cols };
}

// The cells of a sheet of `tiles` tiles: the library's map ({cells, width,
// height} in cells) where one is given, else plain tiles `columns` a row;
// with cellOf, the cell of each tile.
function placement(tiles, columns, map) {
    let cells, across;
    if (map) {
        ({ cells } = map);
        across = map.width;
    } else {
        const size = sheetSize(tiles, columns);
        across = size.width / TILE_SIDE;
        cells = new Int32Array(across * (size.height / TILE_SIDE)).fill(-1);
        for (let t = 0; t < tiles; t++) cells[Math.floor(t / size.columns) * across + (t % size.columns)] = t;
    }
    const cellOf = new Int32Array(tiles).fill(-1);
    cells.forEach((t, cell) => {
        if (t >= 0 && t < tiles) cellOf[t] = cell;
    });
    const down = across === 0 ? 0 : cells.length / across;
    return { cells, across, cellOf, width: across * TILE_SIDE, height: down * TILE_SIDE };
}

// The sheet of data's tiles as one index per pixel, row by row, placed by
// `map` (see above). A last tile cut short reads as if zero bytes followed;
// padding cells are 0. `arrangement` names the map's arrangement for those
// who redraw only when the sheet changes shape.
export function tilesToIndices(data, { columns = 16, nibbles = 'high', map = null, arrangement = '' } = {}) {
    const tiles = tileCount(data.length);
    const place = placement(tiles, columns, map);
    const indices = new Uint8Array(place.width * place.height);
    const [left, right] = nibbleShifts(nibbles);
    for (let t = 0; t < tiles; t++) {
        if (place.cellOf[t] < 0) continue;
        const x0 = (place.cellOf[t] % place.across) * TILE_SIDE;
        const y0 = Math.floor(place.cellOf[t] / place.across) * TILE_SIDE;
        for (let row = 0; row < TILE_SIDE; row++) {
            let p = (y0 + row) * place.width + x0;
            const b0 = t * TILE_NBYTES + row * 4;
            for (let i = 0; i < 4; i++) {
                const byte = b0 + i < data.length ? data[b0 + i] : 0;
                indices[p++] = (byte >> left) & 15;
                indices[p++] = (byte >> right) & 15;
            }
        }
    }
    return { ...place, columns: Math.max(1, Math.floor(columns)), tiles, indices, arrangement };
}

// RGBA pixels of a sheet of indices (as tilesToIndices gives it) in a
// palette of [r, g, b] colours; padding cells are transparent.
export function indicesToRgba(sheet, palette) {
    const { width, height, indices } = sheet;
    const rgba = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x += TILE_SIDE) {
            if (!cellAt(x, y, sheet)) continue;
            for (let p = y * width + x; p < y * width + x + TILE_SIDE; p++) {
                const colour = palette[indices[p]];
                rgba[4 * p] = colour[0];
                rgba[4 * p + 1] = colour[1];
                rgba[4 * p + 2] = colour[2];
                rgba[4 * p + 3] = 255;
            }
        }
    }
    return rgba;
}

export function tilesToRgba(data, palette, options = {}) {
    const sheet = tilesToIndices(data, options);
    return { ...sheet, rgba: indicesToRgba(sheet, palette) };
}

// The first `tiles` tiles of a picture of indices (width a multiple of 8,
// one index 0..15 per pixel, row by row), placed by `map` (else plain tiles
// width / 8 a row), as tile bytes.
export function indicesToTiles(indices, width, tiles, { nibbles = 'high', map = null } = {}) {
    const place = placement(tiles, width / TILE_SIDE, map);
    const data = new Uint8Array(tiles * TILE_NBYTES);
    const [left, right] = nibbleShifts(nibbles);
    for (let t = 0; t < tiles; t++) {
        if (place.cellOf[t] < 0) continue;
        const x0 = (place.cellOf[t] % place.across) * TILE_SIDE;
        const y0 = Math.floor(place.cellOf[t] / place.across) * TILE_SIDE;
        for (let row = 0; row < TILE_SIDE; row++) {
            let p = (y0 + row) * width + x0;
            const b0 = t * TILE_NBYTES + row * 4;
            for (let i = 0; i < 4; i++, p += 2)
                data[b0 + i] = ((indices[p] & 15) << left) | ((indices[p + 1] & 15) << right);
        }
    }
    return data;
}

// The one mapping between the sheet's pixels and the tiles' pixels: every
// pointer and key handler, and every drawing on the canvas, goes through
// these two, so that a layout of the tiles other than row by row changes
// them alone. cellAt gives the tile under a pixel of the sheet and the
// pixel's x and y in it (0..7), or null where no tile is; sheetPixelOf is its
// inverse.
// Both follow the sheet's cell map, so that tiles in sprites are drawn,
// pointed at and saved where the library places them.
export function cellAt(x, y, sheet) {
    if (x < 0 || y < 0 || x >= sheet.width || y >= sheet.height) return null;
    const tile = sheet.cells[Math.floor(y / TILE_SIDE) * sheet.across + Math.floor(x / TILE_SIDE)];
    if (tile < 0 || tile >= sheet.tiles) return null;
    return { tile, x: x % TILE_SIDE, y: y % TILE_SIDE };
}

export function sheetPixelOf(tile, x, y, sheet) {
    const cell = sheet.cellOf[tile];
    return {
        x: (cell % sheet.across) * TILE_SIDE + x,
        y: Math.floor(cell / sheet.across) * TILE_SIDE + y,
    };
}

// Which tile a pixel of the sheet belongs to, or -1 for none.
export function tileAt(x, y, sheet) {
    const cell = cellAt(x, y, sheet);
    return cell ? cell.tile : -1;
}

// The palette index of pixel (x, y) of a tile in tile bytes, and the bytes
// with it set; a pixel past the end of the data reads 0 and is not set.
export function tilePixel(data, tile, x, y, nibbles = 'high') {
    const at = tile * TILE_NBYTES + y * 4 + (x >> 1);
    if (at >= data.length) return 0;
    const [left, right] = nibbleShifts(nibbles);
    return (data[at] >> (x & 1 ? right : left)) & 15;
}

// Returns whether the byte changed.
export function setTilePixel(data, tile, x, y, index, nibbles = 'high') {
    const at = tile * TILE_NBYTES + y * 4 + (x >> 1);
    if (at >= data.length) return false;
    const [left, right] = nibbleShifts(nibbles);
    const shift = x & 1 ? right : left;
    const byte = (data[at] & ~(15 << shift)) | ((index & 15) << shift);
    if (byte === data[at]) return false;
    data[at] = byte;
    return true;
}

// Paints tiles of data again into a sheet that tilesToIndices and
// indicesToRgba made (its indices and its RGBA pixels), so that a change of
// a few tiles does not redraw them all. Returns the rectangle of the sheet
// the tiles painted cover, {x, y, width, height}, or null for none.
export function repaintTiles(sheet, rgba, data, tiles, palette, nibbles = 'high') {
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -1;
    let y1 = -1;
    for (const t of tiles) {
        if (t < 0 || t >= sheet.tiles) continue;
        for (let y = 0; y < TILE_SIDE; y++)
            for (let x = 0; x < TILE_SIDE; x++) {
                const index = tilePixel(data, t, x, y, nibbles);
                const at = sheetPixelOf(t, x, y, sheet);
                const p = at.y * sheet.width + at.x;
                sheet.indices[p] = index;
                rgba.set(palette[index], 4 * p);
                rgba[4 * p + 3] = 255;
                x0 = Math.min(x0, at.x);
                y0 = Math.min(y0, at.y);
                x1 = Math.max(x1, at.x);
                y1 = Math.max(y1, at.y);
            }
    }
    return x1 < 0 ? null : { x: x0, y: y0, width: x1 - x0 + 1, height: y1 - y0 + 1 };
}
