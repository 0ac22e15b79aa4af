// The round trip off the page's thread: this worker holds the game as loaded,
// the game as changed by inserts, and the dump, and runs zvk's jobs on them
// through the WebAssembly module. Buffers come and go transferred, never
// copied on the way; what the worker must keep, it copies itself.
//
// A request is {id, op, args}; the answer {id, result}, where result is
// {ok: true, ...} or {ok: false, message}.
import { wasmPlain, wasmSimd } from 'zvk:wasm';
import { instantiate, simdSupported } from '../js/zvk.mjs';
import { makeIps } from './ips.mjs';
import { advice, changeTiles, newCosts, room, setTiles, takeTiles } from './meter_worker.mjs';
import { patchJobs } from './patches_worker.mjs';
import { decodePng, pictureOf } from './png.mjs';

// The page shows at most 2048 rows of at most 256 tiles; where the other
// tiles' blocks start is never asked.
const MAX_SHOWN_TILES = 2048 * 256;
// Unpacked bytes of a packed block (and of a tile of the page).
const BLOCK_NBYTES = 32;

// Messages name the page's controls, not zvk's options.
const ready = instantiate(simdSupported() ? wasmSimd : wasmPlain, { words: 'page' });

// Numbers of unpacks differ from one worker to the next, so that a number
// the page kept from a worker that ended names no unpack of a new one.
const UNPACKS_NAMED = Math.random().toString(36).slice(2);

const state = {
    original: null, // the game as loaded
    game: null, // the game with the inserts made since
    gameName: '',
    dump: null,
    dumpName: '',
    costs: newCosts(), // the edited tiles and the packed size of each
    // What the last unpack read, {game, offset, blocks}, for the offsets
    // of its blocks asked afterwards.
    unpacked: null,
    // What the last unpack read and its number, {serial, game, offset,
    // amount}, so that the meter can take the same tiles here
    // (meterUnpacked) rather than from the page.
    lastUnpack: null,
    unpacks: 0,
};

// The game stays in the module's memory from job to job, so that a job
// reads it there instead of copying its part in; a game changed (loaded,
// inserted into, patched) is another array, held in its place before the
// next job reads it.
function holdTheGame(zvk) {
    if (!zvk.holds(state.game)) zvk.holdGame(state.game);
}

function fail(message) {
    return { ok: false, message };
}

function needGame() {
    return state.game ? null : fail('open a game file first');
}

// The offset as typed, read as zvk reads it.
function offsetOf(zvk, text) {
    return zvk.parseOffset(String(text ?? ''));
}

// What to unpack: a count of blocks as typed, or everything when empty.
function amountOf(blocksText) {
    const text = String(blocksText ?? '').trim();
    return text === '' ? {} : { blocks: text };
}

// The room the insert has for the edited tiles, worded, and where they are
// too many the tiles that cost most: {ok, line, refusal, newNbytes,
// oldNbytes, advice} or, without a game or a good offset, {ok: false,
// message}.
function roomNow(zvk, { offset: offsetText, oldBlocks, force, palette }) {
    if (!state.game) return needGame();
    if (state.costs.data.length === 0) return fail('give the edited data first, as a .bin or a .png');
    const offset = offsetOf(zvk, offsetText);
    if (!offset.ok) return offset;
    const r = room(zvk, state.costs, state.game, offset.value, { oldBlocks: oldBlocks || undefined, force: Boolean(force) });
    if (!r.ok || r.newNbytes <= r.oldNbytes) return { ...r, advice: [] };
    const a = advice(zvk, state.costs, r.newNbytes - r.oldNbytes, palette);
    return { ...r, advice: a.ok ? a.tiles.map((t) => t.line) : [a.message] };
}

const jobs = {
    setGame(zvk, { bytes, name }) {
        state.original = new Uint8Array(bytes);
        state.game = state.original;
        state.gameName = name;
        return [{ ok: true, nbytes: state.game.length }];
    },

    setDump(zvk, { bytes, name }) {
        state.dump = new Uint8Array(bytes);
        state.dumpName = name;
        return [{ ok: true, nbytes: state.dump.length }];
    },

    find(zvk, { minBlocks, anyAlignment }) {
        if (!state.game) return [needGame()];
        if (!state.dump) return [fail('open a dump to look for first')];
        const r = zvk.find(state.game, state.dump, {
            minBlocks: String(minBlocks ?? '4').trim() || '4',
            anyAlignment: Boolean(anyAlignment),
            best: true,
            gameName: state.gameName,
            dumpName: state.dumpName,
        });
        return [r];
    },

    unpack(zvk, { offset: offsetText, blocks: blocksText }) {
        if (!state.game) return [needGame()];
        const offset = offsetOf(zvk, offsetText);
        if (!offset.ok) return [offset];
        const r = zvk.unpack(state.game, offset.value, amountOf(blocksText));
        if (!r.ok) return [r];
        const blocks = r.data.length / BLOCK_NBYTES;
        state.unpacked = { game: state.game, offset: offset.value, blocks };
        const serial = `${UNPACKS_NAMED} ${++state.unpacks}`;
        state.lastUnpack = { serial, game: state.game, offset: offset.value, amount: amountOf(blocksText) };
        return [
            { ok: true, data: r.data, extent: r.extent, report: r.report, offset: offset.value, blocks, serial },
            [r.data.buffer],
        ];
    },

    // Where the packed block of each tile the page shows of the last unpack
    // starts in the game as it was unpacked: {ok, offsets}. A job of its
    // own, asked once the tiles are in hand, so that the unpack does not
    // wait for a second walk over the blocks.
    blockOffsets(zvk) {
        const u = state.unpacked;
        if (!u) return [fail('unpack some tiles first')];
        // Asked once: the game as it was need not stay after an insert.
        state.unpacked = null;
        const where = zvk.blockOffsets(u.game, u.offset, Math.min(u.blocks, MAX_SHOWN_TILES));
        return where.ok ? [where, [where.offsets.buffer]] : [where];
    },

    insert(zvk, { offset: offsetText, data, oldBlocks, fill, force, dryRun }) {
        const edited = new Uint8Array(data);
        if (!state.game) return [needGame()];
        const offset = offsetOf(zvk, offsetText);
        if (!offset.ok) return [offset];
        const r = zvk.insert(state.game, offset.value, edited, {
            oldBlocks: oldBlocks || undefined,
            fill,
            force: Boolean(force),
            dryRun: Boolean(dryRun),
            gameName: state.gameName,
        });
        if (!r.ok) return [r];
        if (!dryRun) state.game = r.game;
        // What zvk says on standard error, then its report.
        const lines = [...(r.warnings ?? []), r.report];
        return [{ ok: true, report: lines.join('\n'), changed: state.game !== state.original }];
    },

    // The edited tiles for the meter: all of them (tiles null) or the tiles
    // listed, their bytes 32 each; then the room. {ok, tiles, sizes, room}:
    // the new packed sizes of the tiles listed (of all for null), the room as
    // roomNow() gives it.
    meter(zvk, { tiles = null, bytes, ...where }) {
        const data = new Uint8Array(bytes);
        const measured = tiles === null ? setTiles(zvk, state.costs, data) : changeTiles(zvk, state.costs, tiles, data);
        if (!measured.ok) return [measured];
        // A copy: the sizes of all tiles stay here.
        const sizes = measured.sizes.slice();
        return [{ ok: true, tiles: tiles === null ? null : measured.tiles, sizes, room: roomNow(zvk, where) }, [sizes.buffer]];
    },

    // The tiles of the unpack numbered `serial` as the edited tiles, all
    // measured, then the room: as meter() for all tiles, without the page
    // copying them here. The worker unpacks them again from the game it
    // holds, which yields the very tiles the page has; {ok: false, stale:
    // true} where that unpack is not the last one any more.
    meterUnpacked(zvk, { serial, ...where }) {
        const u = state.lastUnpack;
        if (!u || u.serial !== serial) return [{ ...fail('the unpack measured is not the last one'), stale: true }];
        const r = zvk.unpack(u.game, u.offset, u.amount);
        if (!r.ok) return [r];
        const measured = takeTiles(zvk, state.costs, r.data);
        if (!measured.ok) return [measured];
        const sizes = measured.sizes.slice();
        return [{ ok: true, tiles: null, sizes, room: roomNow(zvk, where) }, [sizes.buffer]];
    },

    // The room again, for the same tiles (the game, the offset, Old blocks
    // or Force changed): {ok, room}.
    meterRoom(zvk, where) {
        return [{ ok: true, room: roomNow(zvk, where) }];
    },

    // A PNG picture decoded and read back into tiles by the picture
    // layer's rules.
    // The page's arrangement (arrange, order) is taken where the picture has
    // no zvkpack chunk; a chunk's is read instead, and said in the answer.
    picture(zvk, { bytes, palette, byIndex, columns, nibbles, tiles, offset, arrange, order }) {
        const decoded = decodePng(new Uint8Array(bytes), (width, height) => zvk.checkPictureSize(width, height));
        if (!decoded.ok) return [decoded];
        const picture = pictureOf(decoded.png);
        const own = picture.layoutText === null ? { arrange, order } : {};
        const r = zvk.pictureTiles(picture, { palette, byIndex, columns, nibbles, tiles, offset, ...own });
        if (!r.ok) return [r];
        return [{
            ok: true, tiles: r.tiles, reading: r.reading, notes: r.notes, columns: r.columns, arrange: r.arrange,
            order: r.order,
        }, [r.tiles.buffer]];
    },

    // Where the tiles stand in the sheet: the library's cell map.
    cellMap(zvk, sheet) {
        const r = zvk.cellMap(sheet);
        return r.ok ? [r, [r.cells.buffer]] : [r];
    },

    parseArrangement(zvk, { text }) {
        return [zvk.parseArrangement(text)];
    },

    layoutText(zvk, layout) {
        return [zvk.layoutText(layout)];
    },

    // A result of unpack that the page no longer holds, handed back: the
    // next large result is copied into it, whose pages are in memory
    // already, instead of into fresh memory (Zvk.recycle()).
    recycle(zvk, { buffer }) {
        if (buffer instanceof ArrayBuffer) zvk.recycle(buffer);
        return [{ ok: true }];
    },

    // A copy of the changed game, to save.
    game() {
        if (!state.game) return [needGame()];
        const copy = state.game.slice();
        return [{ ok: true, bytes: copy, name: state.gameName }, [copy.buffer]];
    },

    ips() {
        if (!state.game) return [needGame()];
        const r = makeIps(state.original, state.game);
        return r.ok ? [r, [r.patch.buffer]] : [r];
    },

    ...patchJobs(state, needGame),
};

async function answer({ id, op, args }) {
    let result = fail(`internal error: no job '${op}'`);
    let transfer = [];
    try {
        const zvk = await ready;
        holdTheGame(zvk);
        if (Object.hasOwn(jobs, op)) [result, transfer = []] = await jobs[op](zvk, args ?? {});
        holdTheGame(zvk);
    } catch (error) {
        result = fail(`internal error: ${error && error.message ? error.message : String(error)}`);
        transfer = [];
    }
    try {
        self.postMessage({ id, result }, transfer);
    } catch (error) {
        self.postMessage({ id, result: fail(`internal error: ${error && error.message}`) });
    }
}

self.onmessage = (event) => {
    answer(event.data ?? {});
};

// Held until this worker ends, however it ends: the page waits for the same
// lock to learn of an end that no error event tells of (app.mjs).
if (self.navigator?.locks && self.name) {
    self.navigator.locks.request(self.name, () => {
        self.postMessage({ lockHeld: true });
        return new Promise(() => {});
    }).catch(() => {}); // then the page is told of an end by error events alone
}
