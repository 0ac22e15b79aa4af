// The round trip in JavaScript: zvk's jobs (find, unpack, extent, pack,
// insert) on bytes in memory, done by the round-trip library compiled to
// WebAssembly (web/src/exports.cpp). Runs in Node, in a Web Worker and on a
// page; it needs nothing but the module's bytes.
//
// Every method returns {ok: true, ...} or {ok: false, message}, and never
// throws, whatever it is given. Messages are the round-trip library's, worded
// as zvk words them, without zvk's "zvk: " prefix, or with the page's names
// of its controls where the binding is made for the page (instantiate()).
// Offsets are numbers (file offsets); an offset typed past 2^53 (far past
// the end of any file) comes from parseOffset() as a BigInt, which every
// method takes as well, so that its message shows it exactly. Data are
// Uint8Arrays; results are copies that the caller owns (and may transfer):
// fresh ones, or for unpack and pack copies into the memory of a result the
// caller handed back with recycle().
//
// A job copies the part of the game it needs into the module's memory,
// unless the game is the one held there (holdGame()): then it reads the
// held copy where it lies.

const units = { everything: 0, blocks: 1, bytes: 2 };
const kinds = ['job', 'too_large', 'internal'];
// How the picture layer read a picture (zvk_picture_tiles' reading).
const readings = ['by_index', 'by_colour', 'reordered_by_colour'];
// The order of the tiles within a sprite (the module's order argument).
const orders = ['row', 'column'];
const orderArgument = (order) => (order === undefined || order === null ? -1 : orders.indexOf(order) === 1 ? 1 : 0);
// Whose names messages use (the module's front_end argument).
const frontEnds = { zvk: 0, page: 1 };
const int32Max = 2147483647;
const int64Max = (1n << 63n) - 1n;
// Find reads the game a window at a time, so that the module's memory stays
// small however large the game is; the matches do not depend on it.
const findWindowNbytes = 32 << 20;

const outOfMemory = 'not enough memory for this job';
// Results from this size on go into a handed-back buffer where one fits.
const recycledMinNbytes = 1 << 20;

class Failure extends Error {
    constructor(message, kind = 'job') {
        super(message);
        this.kind = kind;
    }
}

// The few WASI functions the C library links (its stdio, never used for
// output here): they write nowhere.
function wasiImports(machine) {
    return {
        fd_write(fd, iovs, iovsCount, nwrittenPtr) {
            const view = new DataView(machine.memory.buffer);
            let total = 0;
            for (let i = 0; i < iovsCount; i++) total += view.getUint32(iovs + 8 * i + 4, true);
            view.setUint32(nwrittenPtr, total, true);
            return 0;
        },
        fd_seek() {
            return 8; // EBADF
        },
        fd_close() {
            return 8;
        },
    };
}

// One instance of the module with its memory. After a trap (an allocation
// the library could not get, say) its memory may be in any state, so it is
// dropped for a fresh one.
class Machine {
    constructor(instance, frontEnd) {
        this.exports = instance.exports;
        this.memory = instance.exports.memory;
        this.frontEnd = frontEnd;
        this.exports._initialize();
    }

    bytes() {
        return new Uint8Array(this.memory.buffer);
    }

    // Copies bytes into the module's memory; returns their address, to be
    // given back to free().
    put(bytes) {
        // The module's memory holds at most a few GiB; its sizes are 32-bit.
        if (bytes.length > int32Max) throw new Failure(outOfMemory);
        const p = this.exports.zvk_alloc(bytes.length);
        if (p === 0) throw new Failure(outOfMemory);
        this.bytes().set(bytes, p);
        return p;
    }

    free(p) {
        if (p) this.exports.zvk_free(p);
    }

    // Reads and releases a result; a failure becomes a thrown Failure. Its
    // bytes go into recycler.buffer where that is large enough (see
    // Zvk.recycle()), which the result then owns. records are the result's
    // numbers as objects of BigInts, by field name.
    take(r, recycler = null) {
        if (r === 0) return null;
        try {
            const e = this.exports;
            const text = this.text(e.zvk_result_text(r), e.zvk_result_text_nbytes(r));
            if (!e.zvk_result_ok(r)) throw new Failure(text, kinds[e.zvk_result_kind(r)] ?? 'job');
            const notes = this.text(e.zvk_result_notes(r), e.zvk_result_notes_nbytes(r));
            const bp = e.zvk_result_bytes(r);
            const bytes = this.copyOut(bp, e.zvk_result_bytes_nbytes(r), recycler);
            return { text, notes: notes === '' ? [] : notes.split('\n'), bytes, records: this.records(r) };
        } finally {
            this.exports.zvk_result_free(r);
        }
    }

    // A fresh array's pages are zeroed and faulted in as the copy first writes
    // them, which took most of a large unpack's time; a buffer that held an
    // earlier result is already in memory.
    copyOut(p, nbytes, recycler) {
        const from = this.bytes().subarray(p, p + nbytes);
        const buffer = recycler?.buffer;
        if (!buffer || nbytes < recycledMinNbytes || buffer.byteLength < nbytes) return from.slice();
        recycler.buffer = null;
        const into = new Uint8Array(buffer, 0, nbytes);
        into.set(from);
        return into;
    }

    records(r) {
        const e = this.exports;
        const fieldsText = this.text(e.zvk_result_fields(r), e.zvk_result_fields_nbytes(r));
        const fields = fieldsText === '' ? [] : fieldsText.split(' ');
        const numbers = new BigInt64Array(this.memory.buffer, e.zvk_result_numbers(r), e.zvk_result_numbers_count(r));
        const records = [];
        for (let at = 0; fields.length > 0 && at < numbers.length; at += fields.length)
            records.push(Object.fromEntries(fields.map((name, i) => [name, numbers[at + i]])));
        return records;
    }

    text(p, nbytes) {
        return new TextDecoder().decode(this.bytes().subarray(p, p + nbytes));
    }

    // Copies text into the module's memory as UTF-8: [address, length].
    putText(text) {
        const bytes = new TextEncoder().encode(String(text));
        return [this.put(bytes), bytes.length];
    }
}

function newImports(holder) {
    const imports = {
        zvk: {
            // Copies a window of the game being searched into the module.
            read_game(offset, nbytes, into) {
                const game = holder.game;
                if (!game || offset < 0 || offset + nbytes > game.length) return 0;
                holder.machine.bytes().set(game.subarray(offset, offset + nbytes), into);
                return 1;
            },
        },
    };
    imports.wasi_snapshot_preview1 = wasiImports({
        get memory() {
            return holder.machine.memory;
        },
    });
    return imports;
}

async function newMachine(module, frontEnd) {
    const holder = { machine: null, game: null };
    const instance = await WebAssembly.instantiate(module, newImports(holder));
    holder.machine = new Machine(instance, frontEnd);
    return holder;
}

function newMachineNow(module, frontEnd) {
    const holder = { machine: null, game: null };
    holder.machine = new Machine(new WebAssembly.Instance(module, newImports(holder)), frontEnd);
    return holder;
}

// ---- arguments ---------------------------------------------------------------

function asBytes(value, name) {
    if (value instanceof Uint8Array) return value;
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    throw new Failure(`${name} must be bytes (a Uint8Array)`);
}

// An offset or count as the 64-bit integer the library takes. Values outside
// that range are held at its ends, where every check fails as it would for
// the value itself.
function asInt64(value, name) {
    if (typeof value === 'bigint') return value > int64Max ? int64Max : value < -int64Max ? -int64Max : value;
    if (typeof value === 'number' && Number.isInteger(value)) {
        if (value >= 2 ** 63) return int64Max;
        if (value <= -(2 ** 63)) return -int64Max;
        return BigInt(value);
    }
    throw new Failure(`${name} must be an integer`);
}

function toNumber(big) {
    const n = Number(big);
    return Number.isSafeInteger(n) ? n : big;
}

// ---- the binding ---------------------------------------------------------------

class Zvk {
    constructor(module, frontEnd, current, spare) {
        this.module = module;
        this.frontEnd = frontEnd;
        this.current = current;
        this.spare = spare;
        this.recycler = { buffer: null };
        // The game held in the module's memory: {bytes, machine, p}, p 0
        // where it did not fit there (its jobs then copy as for any game).
        this.held = null;
    }

    // Copies the game into the module's memory once, for every later job
    // given this same array to read it there rather than copy its part of
    // it in each time; the game held before is let go. The array must not
    // change while it is held: hold it again after a change in place (a
    // changed copy is simply another game). A game too large to hold as
    // well as the jobs' results is not held, and its jobs copy as they
    // would without holdGame(). holdGame(null) lets the game go. {ok, held}.
    holdGame(bytes) {
        return this.run((m) => {
            this.releaseGame();
            if (bytes === null || bytes === undefined) return { held: false };
            const g = asBytes(bytes, 'the game');
            this.held = { bytes: g, machine: m, p: 0 };
            this.held.p = tryPut(m, g);
            return { held: this.held.p !== 0 };
        });
    }

    // Whether these are the bytes held (holdGame()).
    holds(bytes) {
        return this.held !== null && this.held.bytes === bytes;
    }

    releaseGame() {
        if (this.held && this.held.machine === this.machine) this.machine.free(this.held.p);
        this.held = null;
    }

    // Where the game's bytes from `start` lie in the module's memory for a
    // job of `nbytes` of them: {p, release()}. The held game is read where
    // it lies (copied into a machine that took over after a trap); any other
    // game's part is copied, and released after the job.
    region(m, game, start, nbytes) {
        const h = this.held;
        if (h && h.bytes === game) {
            if (h.machine !== m) {
                h.machine = m;
                h.p = tryPut(m, game);
            }
            if (h.p !== 0) return { p: h.p + start, release() {} };
        }
        const p = m.put(game.subarray(start, start + nbytes));
        return { p, release: () => m.free(p) };
    }

    // Hands back a result of unpack or pack (or any Uint8Array or
    // ArrayBuffer) that the caller no longer uses: the next result of unpack
    // or pack of 1 MiB or more that fits in its buffer is copied there, and
    // the array returned is a view of its first bytes. The larger of two
    // buffers handed back is kept; one transferred away meanwhile is not used.
    recycle(bytes) {
        const buffer = bytes instanceof ArrayBuffer ? bytes : bytes?.buffer;
        if (!(buffer instanceof ArrayBuffer)) return;
        if (!this.recycler.buffer || buffer.byteLength > this.recycler.buffer.byteLength)
            this.recycler.buffer = buffer;
    }

    get machine() {
        return this.current.machine;
    }

    // Runs one job; turns every failure into {ok: false, message}. A trap
    // replaces the instance by the spare one.
    run(job) {
        try {
            return { ok: true, ...job(this.machine) };
        } catch (e) {
            if (e instanceof Failure) return { ok: false, message: e.message, kind: e.kind };
            if (e instanceof WebAssembly.RuntimeError) this.replaceMachine();
            if (e instanceof RangeError || e instanceof WebAssembly.RuntimeError)
                return { ok: false, message: outOfMemory, kind: 'job' };
            return { ok: false, message: `internal error: ${e && e.message}`, kind: 'internal' };
        } finally {
            this.current.game = null;
        }
    }

    replaceMachine() {
        if (this.spare) {
            this.current = this.spare;
            this.spare = null;
        } else {
            // Two traps before a new spare came: make one at once where the
            // engine allows it (a page's main thread may refuse).
            try {
                this.current = newMachineNow(this.module, this.frontEnd);
            } catch {
                // The old instance goes on; the spare follows.
            }
        }
        newMachine(this.module, this.frontEnd).then(
            (m) => {
                if (this.spare === null) this.spare = m;
            },
            () => {},
        );
    }

    // Parses text as zvk reads an OFFSET: hex digits, optionally after 0x, 0X
    // or $, nothing else. {ok, value}.
    parseOffset(text) {
        return this.run((m) => ({ value: toNumber(parseOffset(m, text)) }));
    }

    // {ok, matches: [{gameOffset, firstBlock, blocks, dumpOffset, packedNbytes,
    // shorter: {gameOffset, firstBlock, blocks, dumpOffset}, line}]}, sorted by
    // offset, or with best as zvk find --best lists them; shorter is the
    // reading without the all-zero blocks at its ends (the same fields when it
    // has none); line is zvk find's line for the match. Finding
    // nothing fails, with zvk's message naming the dump and the game by
    // dumpName and gameName. minBlocks is a count or the text of zvk's
    // --min-blocks (the page's Least blocks in a match). windowNbytes (for
    // tests) sets how much of the game is searched at a time; the matches do
    // not depend on it.
    find(game, dump, options) {
        return this.run((m) => {
            const {
                minBlocks = 4,
                anyAlignment = false,
                best = false,
                gameName = 'game',
                dumpName = 'dump',
                windowNbytes = findWindowNbytes,
            } = options ?? {};
            const g = asBytes(game, 'the game');
            const d = asBytes(dump, 'the dump');
            const k = countOf(m, minBlocks, counts.minBlocks);
            const window = asInt64(windowNbytes, 'the window size');
            const names = [];
            const dp = m.put(d);
            try {
                names.push(m.putText(dumpName));
                names.push(m.putText(gameName));
                this.current.game = g;
                const r = m.take(
                    m.exports.zvk_find(BigInt(g.length), dp, BigInt(d.length), k, anyAlignment ? 1 : 0, best ? 1 : 0, window,
                        ...names[0], ...names[1], m.frontEnd),
                );
                const lines = r.text === '' ? [] : r.text.split('\n');
                const matches = r.records.map((match, i) => ({
                    gameOffset: Number(match.game_offset),
                    firstBlock: Number(match.first_block),
                    dumpOffset: Number(match.dump_offset),
                    blocks: Number(match.blocks),
                    packedNbytes: Number(match.packed_nbytes),
                    shorter: {
                        gameOffset: Number(match.short_game_offset),
                        firstBlock: Number(match.short_first_block),
                        dumpOffset: Number(match.short_dump_offset),
                        blocks: Number(match.short_blocks),
                    },
                    line: lines[i],
                }));
                return { matches };
            } finally {
                m.free(dp);
                for (const [p] of names) m.free(p);
            }
        });
    }

    // Unpacks at the offset: {blocks: N} exactly N blocks, {bytes: N} the
    // first N bytes, {} everything to the end of the game. {ok, data, extent,
    // report} with extent {packedNbytes, endOffset, line} (zvk extent's line)
    // for a count, null for everything; report says what was unpacked from
    // where ("unpacked 2048 bytes (64 blocks) from 0x100").
    unpack(game, offset, amount = {}) {
        return this.run((m) => {
            const g = asBytes(game, 'the game');
            const a = amountOf(m, amount);
            const off = asInt64(offset, 'the offset');
            const r = withRegion(this, m, g, off, a, (p, n) =>
                m.take(m.exports.zvk_unpack(p, n, off, BigInt(g.length), a.unit, a.count, m.frontEnd), this.recycler),
            );
            return { data: r.bytes, extent: a.unit === units.everything ? null : extentOf(r), report: r.notes[0] };
        });
    }

    // Measures the first blocks at the offset ({blocks: N} or {bytes: N}):
    // {ok, packedNbytes, endOffset, line}.
    extent(game, offset, amount = {}) {
        return this.run((m) => {
            const g = asBytes(game, 'the game');
            const a = amountOf(m, amount);
            const off = asInt64(offset, 'the offset');
            const r = withRegion(this, m, g, off, a, (p, n) =>
                m.take(m.exports.zvk_extent(p, n, off, BigInt(g.length), a.unit, a.count, m.frontEnd)),
            );
            return extentOf(r);
        });
    }

    // Where the packed form of each of the first `blocks` blocks at the
    // offset begins in the game (fewer where the game ends first):
    // {ok, offsets: Float64Array}. For showing where a tile lies.
    blockOffsets(game, offset, blocks) {
        return this.run((m) => {
            const g = asBytes(game, 'the game');
            const off = asInt64(offset, 'the offset');
            const a = { unit: units.blocks, count: asInt64(blocks, 'the block count') };
            const r = withRegion(this, m, g, off, a, (p, n) =>
                m.take(m.exports.zvk_block_offsets(p, n, off, Number(a.count))),
            );
            // A fresh copy, so its buffer starts aligned.
            return { offsets: new Float64Array(r.bytes.buffer, 0, r.bytes.length / 8) };
        });
    }

    // The codec variants this module runs: {pack, unpack}, e.g. 'simd128'
    // or 'portable'.
    codecVariants() {
        return this.run((m) => {
            const [pack, unpack] = m.take(m.exports.zvk_codec_variants()).text.split(' ');
            return { pack, unpack };
        });
    }

    // Packs as zvk pack does (the trailing byte 7D included): {ok, data}.
    pack(data) {
        return this.run((m) => {
            const d = asBytes(data, 'the data');
            // Too large to copy: the library words the failure from the size.
            if (d.length > int32Max) return { data: m.take(m.exports.zvk_pack(0, BigInt(d.length), m.frontEnd)).bytes };
            const p = m.put(d);
            try {
                return { data: m.take(m.exports.zvk_pack(p, BigInt(d.length), m.frontEnd), this.recycler).bytes };
            } finally {
                m.free(p);
            }
        });
    }

    // Packs data and plans writing its blocks into the game at the offset, as
    // zvk insert does: fit check (skipped with force), fill byte (a number or
    // zvk's text for --fill, '' for none), verification by unpacking.
    // {ok, game, report, warnings, patch, offset, blocks, oldBlocks, newNbytes,
    // oldNbytes, leftOver, changedBlocks}: game is the changed copy (the
    // argument stays as it was; null for a dry run), report zvk insert's
    // line, warnings the lines zvk prints beside it on standard error (how
    // many blocks change, a warning when none stays, and for a dry run that
    // the game, named by gameName, was not changed). oldBlocks is a count or
    // the text of zvk's --old-blocks (the page's Old blocks).
    insert(game, offset, data, options) {
        return this.run((m) => {
            const { oldBlocks, fill, force = false, dryRun = false, gameName = 'game' } = options ?? {};
            const g = asBytes(game, 'the game');
            const d = asBytes(data, 'the data');
            const off = asInt64(offset, 'the offset');
            const old = oldBlocks === undefined || oldBlocks === null || oldBlocks === ''
                ? -1n : countOf(m, oldBlocks, counts.oldBlocks);
            const f = fillOf(m, fill);
            const len = BigInt(g.length);
            m.take(m.exports.zvk_check_offset(off, len, m.frontEnd));
            const n = clampRegion(m.exports.zvk_insert_region_nbytes(BigInt(d.length), old, off, len), g, off);
            const region = this.region(m, g, Number(off), n);
            const rp = region.p;
            let dp = 0;
            let name = [0, 0];
            try {
                dp = m.put(d);
                name = m.putText(gameName);
                const r = m.take(
                    m.exports.zvk_insert(rp, n, off, len, dp, BigInt(d.length), old, f, force ? 1 : 0,
                        dryRun ? 1 : 0, ...name, m.frontEnd),
                );
                const plan = r.records[0];
                const at = Number(plan.offset);
                let changed = null;
                if (!dryRun) {
                    changed = g.slice();
                    changed.set(r.bytes, at);
                }
                return {
                    game: changed,
                    report: r.text,
                    warnings: r.notes,
                    patch: r.bytes,
                    offset: at,
                    blocks: Number(plan.blocks),
                    oldBlocks: Number(plan.old_blocks),
                    newNbytes: Number(plan.new_nbytes),
                    oldNbytes: Number(plan.old_nbytes),
                    leftOver: Number(plan.left_over),
                    changedBlocks: Number(plan.changed_blocks),
                };
            } finally {
                region.release();
                m.free(dp);
                m.free(name[0]);
            }
        });
    }

    // Whether a picture of width x height pixels may be decoded at all (a
    // header may claim any size): {ok} or {ok: false, message}.
    checkPictureSize(width, height) {
        return this.run((m) => {
            m.take(m.exports.zvk_check_picture_size(asInt64(width, 'the width'), asInt64(height, 'the height'), m.frontEnd));
            return {};
        });
    }

    // The tiles of a decoded picture ({width, height, indexed, indices,
    // entries, rgba, layoutText}, as the page's PNG reader gives it), by the
    // picture layer's rules against `palette` (16 [r, g, b]): its size must
    // be the sheet of `tiles` tiles, the columns its zvkpack chunk's or else
    // `columns`; an indexed picture is read by index, by colour where its
    // palette is in another order, or refused (byIndex reads its indices as
    // they are). {ok, tiles, tileCount, columns, reading ('by_index',
    // 'by_colour' or 'reordered_by_colour'), notes}: notes are what to tell
    // about the reading and where the picture's chunk disagrees with
    // `nibbles` ('high' or 'low') or `offset`. `arrange` ({width, height} of
    // a sprite, in pixels) and `order` ('row' or 'column') are the chunk's,
    // else 8 x 8 tiles in rows, where they are not given; the result's
    // `arrange` and `order` are those it was read with.
    pictureTiles(picture, options) {
        return this.run((m) => {
            const { palette, byIndex = false, columns = 16, nibbles = 'high', tiles, offset = 0, arrange = null, order = null } = options ?? {};
            const pixels = picture.width * picture.height;
            const colours = new Uint8Array(48);
            palette.slice(0, 16).forEach(([r, g, b], k) => colours.set([r, g, b], 3 * k));
            const held = [];
            const put = (bytes) => {
                const p = m.put(bytes);
                held.push(p);
                return p;
            };
            try {
                const cp = put(colours);
                const ip = picture.indexed ? put(picture.indices.subarray(0, pixels)) : 0;
                const ep = picture.indexed ? put(picture.entries) : 0;
                const rp = picture.indexed ? 0 : put(new Uint8Array(picture.rgba.buffer, picture.rgba.byteOffset, 8 * pixels));
                let layout = [0, -1];
                if (picture.layoutText !== null && picture.layoutText !== undefined) {
                    layout = m.putText(picture.layoutText);
                    held.push(layout[0]);
                }
                const r = m.take(m.exports.zvk_picture_tiles(picture.width, picture.height, picture.indexed ? 1 : 0,
                    ip, ep, picture.indexed ? picture.entries.length / 3 : 0, rp, ...layout, cp, byIndex ? 1 : 0,
                    columns, nibbles === 'low' ? 1 : 0, asInt64(tiles, 'the tile count'), asInt64(offset, 'the offset'),
                    arrange ? arrange.width : 0, arrange ? arrange.height : 0, orderArgument(order), m.frontEnd));
                const read = r.records[0];
                return {
                    tiles: r.bytes,
                    tileCount: Number(read.tile_count),
                    columns: Number(read.columns),
                    arrange: { width: Number(read.sprite_width), height: Number(read.sprite_height) },
                    order: orders[Number(read.order)],
                    reading: readings[Number(read.reading)],
                    notes: r.notes,
                };
            } finally {
                for (const p of held) m.free(p);
            }
        });
    }

    // The packed size of each 32-byte block of the data, the last one
    // zero-padded as the packer pads it: {ok, sizes: Uint8Array}. Their sum
    // is the packed size of the data without the packer's trailing byte.
    blockPackedNbytes(data) {
        return this.run((m) => {
            const d = asBytes(data, 'the data');
            const p = m.put(d);
            try {
                return { sizes: m.take(m.exports.zvk_block_packed_nbytes(p, d.length)).bytes };
            } finally {
                m.free(p);
            }
        });
    }

    // Insert's fit check, as insert() makes it, for new data of dataNbytes
    // bytes whose blocks pack to newNbytes in all (the sum of
    // blockPackedNbytes()), lastBlock its last block's bytes:
    // {ok, blocks, oldBlocks, newNbytes, oldNbytes, line, refusal, tooLong}, line the
    // room in words ("762 of 770 bytes, 8 left", "64 bytes too many"),
    // refusal insert's message when it would refuse the data (null when it
    // would not), tooLong whether it refuses them as longer than the old
    // data. Fails as insert() does before it packs anything.
    insertFit(game, offset, { dataNbytes, newNbytes, lastBlock, oldBlocks, force = false }) {
        return this.run((m) => {
            const g = asBytes(game, 'the game');
            const last = asBytes(lastBlock, 'the last block');
            const off = asInt64(offset, 'the offset');
            const old = oldBlocks === undefined || oldBlocks === null || oldBlocks === ''
                ? -1n : countOf(m, oldBlocks, counts.oldBlocks);
            const len = BigInt(g.length);
            const nbytes = asInt64(dataNbytes, 'the data size');
            m.take(m.exports.zvk_check_offset(off, len, m.frontEnd));
            const n = clampRegion(m.exports.zvk_insert_region_nbytes(nbytes, old, off, len), g, off);
            const region = this.region(m, g, Number(off), n);
            const rp = region.p;
            let lp = 0;
            try {
                lp = m.put(last);
                const r = m.take(m.exports.zvk_insert_fit(rp, n, off, len, nbytes,
                    asInt64(newNbytes, 'the packed size'), lp, old, force ? 1 : 0, m.frontEnd));
                const f = r.records[0];
                return {
                    blocks: Number(f.blocks),
                    oldBlocks: Number(f.old_blocks),
                    newNbytes: Number(f.new_nbytes),
                    oldNbytes: Number(f.old_nbytes),
                    line: r.text,
                    refusal: f.refused ? r.notes.join('\n') : null,
                    tooLong: f.refused === 1n,
                };
            } finally {
                region.release();
                m.free(lp);
            }
        });
    }

    // The `count` tiles of the data that pack largest, for a sheet
    // overNbytes bytes over its room, each with the same tile in fewer
    // colours (merged by the 16 [r, g, b] colours of `palette`) to suggest:
    // {ok, tiles: [{tile, packedNbytes, colours, simpler: {colours,
    // packedNbytes, tile (its 32 bytes)} or null, line}]}, line e.g. "tile 17:
    // 36 bytes; the same tile in 3 colours: 12". sizes: the packed size of
    // each tile as blockPackedNbytes() gave it, kept by the caller, or null
    // to pack every tile.
    costliestTiles(data, { count = 5, overNbytes = 0, palette, sizes = null }) {
        return this.run((m) => {
            const d = asBytes(data, 'the data');
            const s = sizes === null ? null : asBytes(sizes, 'the sizes');
            if (s !== null && s.length !== Math.ceil(d.length / 32)) throw new Failure('the sizes must be one a tile');
            const colours = new Uint8Array(48);
            palette.slice(0, 16).forEach(([r, g, b], k) => colours.set([r, g, b], 3 * k));
            const dp = m.put(d);
            let cp = 0;
            let sp = 0;
            try {
                cp = m.put(colours);
                if (s !== null && s.length > 0) sp = m.put(s);
                const r = m.take(m.exports.zvk_costliest_tiles(dp, d.length, count, asInt64(overNbytes, 'the bytes over'), cp, sp));
                const lines = r.text === '' ? [] : r.text.split('\n');
                return {
                    tiles: r.records.map((t, i) => ({
                        tile: Number(t.tile),
                        packedNbytes: Number(t.packed_nbytes),
                        colours: Number(t.colours),
                        simpler: Number(t.simpler_colours) > 0
                            ? {
                                colours: Number(t.simpler_colours),
                                packedNbytes: Number(t.simpler_nbytes),
                                tile: r.bytes.slice(32 * i, 32 * i + 32),
                            }
                            : null,
                        line: lines[i],
                    })),
                };
            } finally {
                m.free(dp);
                m.free(cp);
                m.free(sp);
            }
        });
    }

    // The text of the zvkpack chunk of a sheet saved from `blocks` tiles
    // unpacked at `offset`, `columns` a row, nibble order `nibbles`, in
    // sprites of `arrange` ({width, height}, 8 x 8 by default) in `order`:
    // {ok, text}, e.g. 'offset=0x100;blocks=64;columns=16;nibbles=high'.
    layoutText({ offset, blocks, columns, nibbles, arrange = { width: 8, height: 8 }, order = 'row' }) {
        return this.run((m) => ({
            text: m.take(m.exports.zvk_layout_text(asInt64(offset, 'the offset'), asInt64(blocks, 'the block count'),
                columns, nibbles === 'low' ? 1 : 0, arrange.width, arrange.height, orderArgument(order) === 1 ? 1 : 0)).text,
        }));
    }

    // Which tile each cell of the sheet of `tiles` tiles, `columns` a row,
    // in sprites of `arrange` ({width, height}) in `order` shows, by the
    // picture layer's rule: {ok, cells: Int32Array (row by row, -1 for
    // padding), width, height (in cells)}; fails where the columns do not
    // hold whole sprites.
    cellMap({ tiles, columns, arrange = { width: 8, height: 8 }, order = 'row' }) {
        return this.run((m) => {
            const r = m.take(m.exports.zvk_cell_map(asInt64(tiles, 'the tile count'), columns, arrange.width,
                arrange.height, orderArgument(order) === 1 ? 1 : 0, m.frontEnd));
            const { width, height } = r.records[0];
            const b = r.bytes;
            return {
                cells: new Int32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)),
                width: Number(width),
                height: Number(height),
            };
        });
    }

    // A sprite's size as typed ('16x16'): {ok, width, height}, or the
    // refusal in the front end's words.
    parseArrangement(text) {
        return this.run((m) => {
            const [p, n] = m.putText(text);
            try {
                const { width, height } = m.take(m.exports.zvk_parse_arrangement(p, n, m.frontEnd)).records[0];
                return { width: Number(width), height: Number(height) };
            } finally {
                m.free(p);
            }
        });
    }
}

function parseOffset(m, text) {
    const [p, n] = m.putText(text);
    try {
        return m.take(m.exports.zvk_parse_offset(p, n, m.frontEnd)).records[0].value;
    } finally {
        m.free(p);
    }
}

// The counts a caller may type, as the module knows them (zvk_parse_count).
const counts = { blocks: 0, bytes: 1, minBlocks: 2, oldBlocks: 3 };

// A count, as zvk reads and checks the option it stands for (decimal digits
// only, within the format's limits; the message names it as the front end
// does). A number is read as its decimal text, so that any value fails as
// that text would in zvk.
function countOf(m, value, option) {
    const [p, n] = m.putText(typeof value === 'string' ? value : String(value));
    try {
        return m.take(m.exports.zvk_parse_count(option, p, n, m.frontEnd)).records[0].value;
    } finally {
        m.free(p);
    }
}

// A fill byte: -1 for none ('' or not given), a number 0..255, or text read
// as zvk reads --fill (decimal, or hex after 0x or $).
function fillOf(m, value) {
    if (value === undefined || value === null || value === '') return -1;
    if (typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 255) return value;
    const [p, n] = m.putText(String(value));
    try {
        return Number(m.take(m.exports.zvk_parse_fill(p, n, m.frontEnd)).records[0].value);
    } finally {
        m.free(p);
    }
}

function amountOf(m, amount) {
    const a = amount ?? {};
    if (a.blocks !== undefined && a.blocks !== null)
        return { unit: units.blocks, count: countOf(m, a.blocks, counts.blocks) };
    if (a.bytes !== undefined && a.bytes !== null)
        return { unit: units.bytes, count: countOf(m, a.bytes, counts.bytes) };
    return { unit: units.everything, count: 0n };
}

// The region's length, held inside the game (the library asks for no more
// than the game holds, but says so in 64 bits).
function clampRegion(nbytes, game, offset) {
    const left = BigInt(game.length) - offset;
    const n = nbytes < 0n ? 0n : nbytes > left ? left : nbytes;
    return Number(n < 0n ? 0n : n);
}

// Checks the sizes as zvk does before it reads anything, then copies the
// part of the game from the offset that the job needs and runs it.
function withRegion(zvk, m, game, offset, a, job) {
    const len = BigInt(game.length);
    m.take(m.exports.zvk_check_sizes(a.unit, a.count, offset, len, m.frontEnd));
    const n = clampRegion(m.exports.zvk_unpack_region_nbytes(a.unit, a.count, offset, len), game, offset);
    const region = zvk.region(m, game, Number(offset), n);
    try {
        return job(region.p, n);
    } finally {
        region.release();
    }
}

// Copies bytes into the module's memory where they fit: their address, or
// 0 where they do not.
function tryPut(m, bytes) {
    try {
        return m.put(bytes);
    } catch (e) {
        if (e instanceof Failure) return 0;
        throw e;
    }
}

function extentOf(r) {
    const e = r.records[0];
    return { packedNbytes: Number(e.packed_nbytes), endOffset: Number(e.end_offset), line: r.text };
}

// Compiles the module and makes two instances of it: one at work, one to
// take over after a trap (a new spare is made in the background then).
// words: 'zvk' (messages name zvk's options, as zvk prints them) or 'page'
// (they name the page's controls).
export async function instantiate(wasmBytes, { words = 'zvk' } = {}) {
    if (!Object.hasOwn(frontEnds, words)) throw new TypeError(`no words for '${words}': give 'zvk' or 'page'`);
    const frontEnd = frontEnds[words];
    const module = wasmBytes instanceof WebAssembly.Module ? wasmBytes : await WebAssembly.compile(wasmBytes);
    const [current, spare] = await Promise.all([newMachine(module, frontEnd), newMachine(module, frontEnd)]);
    return new Zvk(module, frontEnd, current, spare);
}

// Whether this engine runs WebAssembly SIMD: validates a tiny module that
// uses a v128 instruction.
export function simdSupported() {
    try {
        // (func i32.const 0 i8x16.splat drop)
        return WebAssembly.validate(
            new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 4, 1, 96, 0, 0, 3, 2, 1, 0, 10, 9, 1, 7, 0, 65,
                0, 253, 15, 26, 11]),
        );
    } catch {
        return false;
    }
}
