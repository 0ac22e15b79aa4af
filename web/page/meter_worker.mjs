// The meter's side in the worker: the edited tiles' packed sizes, kept per
// tile and measured again only for the tiles that change, and the room the
// insert has for their total, from the insert's own fit check
// (zvk.insertFit, the check zvk.insert makes). Every 32-byte tile packs on
// its own, so the total of the kept sizes is the packed size of the data.
import { tileCount, TILE_NBYTES } from './tiles.mjs';

// The sizes of no tiles yet.
export function newCosts() {
    return { data: new Uint8Array(0), sizes: new Uint8Array(0), total: 0 };
}

// Takes all of data as the edited tiles (a copy is kept) and measures every
// tile: {ok, sizes}.
export function setTiles(zvk, costs, data) {
    return takeTiles(zvk, costs, data.slice());
}

// As setTiles, keeping data itself, which no one else may change. The
// tiles they replace are handed to zvk.recycle(): the next large result is
// copied into memory already in use.
export function takeTiles(zvk, costs, data) {
    const r = zvk.blockPackedNbytes(data);
    if (!r.ok) return r;
    if (costs.data.byteLength > 0) zvk.recycle(costs.data.buffer);
    costs.data = data;
    costs.sizes = r.sizes;
    costs.total = r.sizes.reduce((sum, n) => sum + n, 0);
    return { ok: true, sizes: r.sizes };
}

// Takes the new bytes of the tiles listed (tiles[i]'s bytes at 32 * i of
// bytes; a tile past the data's end is ignored) and measures those tiles
// alone: {ok, tiles, sizes} with their new sizes in the order listed.
export function changeTiles(zvk, costs, tiles, bytes) {
    const count = tileCount(costs.data.length);
    const listed = tiles.filter((t) => Number.isInteger(t) && t >= 0 && t < count);
    const changed = [...new Set(listed)];
    // Each tile whole, a last tile cut short padded with zero bytes as the
    // packer pads it.
    const padded = new Uint8Array(TILE_NBYTES * changed.length);
    const at = new Map(tiles.map((t, i) => [t, i]));
    changed.forEach((t, i) => {
        const from = TILE_NBYTES * t;
        const to = Math.min(from + TILE_NBYTES, costs.data.length);
        const source = TILE_NBYTES * at.get(t);
        costs.data.set(bytes.subarray(source, source + (to - from)), from);
        padded.set(costs.data.subarray(from, to), TILE_NBYTES * i);
    });
    const r = zvk.blockPackedNbytes(padded);
    if (!r.ok) return r;
    changed.forEach((t, i) => {
        costs.total += r.sizes[i] - costs.sizes[t];
        costs.sizes[t] = r.sizes[i];
    });
    return { ok: true, tiles: changed, sizes: r.sizes };
}

// The room of an insert of the edited tiles into the game at the offset, as
// Insert's fit check measures it: {ok, line, refusal, newNbytes, oldNbytes,
// ...} (see zvk.insertFit), or the failure insert gives before it packs.
export function room(zvk, costs, game, offset, { oldBlocks, force = false } = {}) {
    const n = costs.data.length;
    const lastBlock = n > 0 ? costs.data.subarray(TILE_NBYTES * (tileCount(n) - 1)) : costs.data;
    return zvk.insertFit(game, offset, { dataNbytes: n, newNbytes: costs.total, lastBlock, oldBlocks, force });
}

// The tiles that cost most and what simplifying each would save, for tiles
// overNbytes bytes over their room: {ok, tiles} (see zvk.costliestTiles),
// from the sizes kept rather than every tile packed again.
export function advice(zvk, costs, overNbytes, palette, count = 5) {
    return zvk.costliestTiles(costs.data, { count, overNbytes, palette, sizes: costs.sizes });
}
