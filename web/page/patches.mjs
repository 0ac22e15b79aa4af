// BPS patches made, and BPS and IPS patches applied, as the tools that apply
// them read them, with the checks zvk patch makes: a BPS patch names the
// size and CRC32 of the file it is for and of its result, and its own CRC32.
// CRC32 (the zlib polynomial) is npm's crc-32; SHA-1 is Web Crypto's. The
// messages are worded as the round-trip library words zvk's.
import CRC32 from 'crc-32';

const BPS_MAGIC = [0x42, 0x50, 0x53, 0x31]; // "BPS1"
const IPS_MAGIC = [0x50, 0x41, 0x54, 0x43, 0x48]; // "PATCH"
const BPS_TRAILER_NBYTES = 12; // three CRC32s
// The largest result a page can hold; a patch naming a larger one is damaged.
const MAX_RESULT_NBYTES = 2147483647;
// Equal bytes that end a run of changed ones: fewer are cheaper as part of
// the target read than as a source read of their own.
const SHORTEST_SOURCE_READ = 4;

const SOURCE_READ = 0;
const TARGET_READ = 1;
const SOURCE_COPY = 2;

export function crc32Of(bytes) {
    return CRC32.buf(bytes) >>> 0;
}

export function crcText(crc) {
    return '0x' + crc.toString(16).toUpperCase().padStart(8, '0');
}

export async function sha1Hex(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-1', bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// "base 'game.bin': 1024 bytes, CRC32 0x1A2B3C4D, SHA-1 <40 hex digits>", as
// zvk build reports its base and result.
export async function hashLine(what, name, bytes) {
    return `${what} '${name}': ${bytes.length} bytes, CRC32 ${crcText(crc32Of(bytes))}, ` +
        `SHA-1 ${await sha1Hex(bytes)}`;
}

// ---- making ----------------------------------------------------------------------

// A growing byte buffer.
class Bytes {
    constructor(nbytes) {
        this.data = new Uint8Array(Math.max(16, nbytes));
        this.length = 0;
    }

    room(nbytes) {
        if (this.length + nbytes <= this.data.length) return;
        const bigger = new Uint8Array(Math.max(this.data.length * 2, this.length + nbytes));
        bigger.set(this.data.subarray(0, this.length));
        this.data = bigger;
    }

    push(...values) {
        this.room(values.length);
        for (const v of values) this.data[this.length++] = v;
    }

    append(bytes) {
        this.room(bytes.length);
        this.data.set(bytes, this.length);
        this.length += bytes.length;
    }

    // The variable-length number: 7 bits a byte, lowest first, the last byte
    // marked by its top bit, one taken off what is left after each other byte.
    number(n) {
        for (;;) {
            const x = n % 128;
            n = Math.floor(n / 128);
            if (n === 0) return this.push(0x80 | x);
            this.push(x);
            n -= 1;
        }
    }

    crc(c) {
        this.push(c & 255, (c >>> 8) & 255, (c >>> 16) & 255, c >>> 24);
    }

    bytes() {
        return this.data.slice(0, this.length);
    }
}

function equalRun(original, changed, from, to) {
    let i = from;
    while (i < to && i < original.length && original[i] === changed[i]) i++;
    return i - from;
}

// The BPS patch that turns original into changed: the bytes that stay as
// source reads, the others as target reads.
export function makeBps(original, changed) {
    const out = new Bytes(changed.length / 16 + 64);
    out.push(...BPS_MAGIC);
    out.number(original.length);
    out.number(changed.length);
    out.number(0); // no metadata
    const action = (command, length) => out.number((length - 1) * 4 + command);
    let pos = 0;
    while (pos < changed.length) {
        const same = equalRun(original, changed, pos, changed.length);
        if (same > 0) {
            action(SOURCE_READ, same);
            pos += same;
            continue;
        }
        let end = pos + 1;
        while (end < changed.length &&
               equalRun(original, changed, end, Math.min(changed.length, end + SHORTEST_SOURCE_READ)) <
                   Math.min(SHORTEST_SOURCE_READ, changed.length - end))
            end++;
        action(TARGET_READ, end - pos);
        out.append(changed.subarray(pos, end));
        pos = end;
    }
    out.crc(crc32Of(original));
    out.crc(crc32Of(changed));
    out.crc(crc32Of(out.data.subarray(0, out.length)));
    return out.bytes();
}

// ---- applying --------------------------------------------------------------------

function startsWith(bytes, magic) {
    return bytes.length >= magic.length && magic.every((b, i) => bytes[i] === b);
}

// A patch cut inside its first bytes still names its format.
function isStartOf(bytes, magic) {
    return bytes.length > 0 && bytes.length < magic.length && bytes.every((b, i) => magic[i] === b);
}

function getCrc(bytes, at) {
    return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

// Reads the patch's numbers from pos up to end; null where one runs past
// end or past what a result could need.
class Reader {
    constructor(patch, pos, end) {
        this.patch = patch;
        this.pos = pos;
        this.end = end;
    }

    number() {
        let data = 0;
        let shift = 1;
        for (let i = 0; i < 10; i++) {
            if (this.pos >= this.end) return null;
            const x = this.patch[this.pos++];
            data += (x & 0x7f) * shift;
            if (x & 0x80) return data;
            shift *= 128;
            data += shift;
        }
        return null;
    }
}

// The actions, applied to target (or, with target null, only followed):
// 'ok', 'cut' where they run past their end or leave the target short,
// 'damaged' where they read or write outside the files.
function walkBps(r, source, sourceNbytes, target, targetNbytes) {
    let out = 0;
    let sourcePos = 0;
    let targetPos = 0;
    while (r.pos < r.end) {
        const action = r.number();
        if (action === null) return 'cut';
        const command = action % 4;
        const length = Math.floor(action / 4) + 1;
        if (length > targetNbytes - out) return 'damaged';
        if (command === SOURCE_READ) {
            if (out + length > sourceNbytes) return 'damaged';
            if (target) target.set(source.subarray(out, out + length), out);
        } else if (command === TARGET_READ) {
            if (r.end - r.pos < length) return 'cut';
            if (target) target.set(r.patch.subarray(r.pos, r.pos + length), out);
            r.pos += length;
        } else {
            const move = r.number();
            if (move === null) return 'cut';
            const fromSource = command === SOURCE_COPY;
            const distance = Math.floor(move / 2);
            let at = (fromSource ? sourcePos : targetPos) + (move % 2 ? -distance : distance);
            const limit = fromSource ? sourceNbytes : out;
            if (at < 0 || at >= limit || (fromSource && at + length > sourceNbytes)) return 'damaged';
            if (target) {
                // Byte by byte: a target copy may overlap what it writes.
                const from = fromSource ? source : target;
                for (let i = 0; i < length; i++) target[out + i] = from[at + i];
            }
            at += length;
            if (fromSource) sourcePos = at;
            else targetPos = at;
        }
        out += length;
    }
    return out === targetNbytes ? 'ok' : 'cut';
}

function fail(message) {
    return { ok: false, message };
}

function words(patchName, gameName) {
    const patch = `'${patchName}'`;
    const game = `'${gameName}'`;
    return {
        cut: `${patch} is cut short; it is not a whole patch`,
        damaged: `${patch} is damaged: it reads or writes outside the files`,
        tooLarge: (nbytes) => `${patch} gives a result of ${nbytes} bytes, more than ${MAX_RESULT_NBYTES}`,
        unknown: `${patch} is neither a BPS nor an IPS patch`,
        wrongSize: (named, actual) => `${patch} is for a file of ${named} bytes; ${game} has ${actual}`,
        wrongBase: (named, actual) => `${patch} is for a file with CRC32 ${crcText(named)}; ${game} has ` +
            `${crcText(actual)}: it is not the file the patch was made for`,
        wrongResult: (named, actual) => `the result of ${patch} has CRC32 ${crcText(actual)}, not ` +
            `${crcText(named)} as the patch says; nothing was written`,
        afterEnd: (nbytes) => `${patch} is damaged: it goes on for ${nbytes} byte${nbytes === 1 ? '' : 's'} ` +
            'after its end (EOF), where an IPS patch stops or gives the 3-byte size to cut the result to',
        badChecksum: (named, actual) => `${patch} is damaged: it has CRC32 ${crcText(actual)}, not ` +
            `${crcText(named)} as it says`,
    };
}

function applyBps(game, patch, say) {
    const r = new Reader(patch, 4, patch.length - BPS_TRAILER_NBYTES);
    const sourceNbytes = r.number();
    const targetNbytes = r.number();
    const metadataNbytes = r.number();
    if (sourceNbytes === null || targetNbytes === null || metadataNbytes === null ||
        metadataNbytes > r.end - r.pos)
        return fail(say.cut);
    // Sizes past any that a number here holds exactly are a lie of a damaged patch.
    if (targetNbytes > Number.MAX_SAFE_INTEGER || sourceNbytes > Number.MAX_SAFE_INTEGER)
        return fail(say.damaged);
    r.pos += metadataNbytes;
    const trailer = r.end;
    const own = crc32Of(patch.subarray(0, patch.length - 4));
    if (own !== getCrc(patch, trailer + 8)) {
        const walk = walkBps(new Reader(patch, r.pos, r.end), null, sourceNbytes, null, targetNbytes);
        if (walk !== 'ok') return fail(say.cut);
        return fail(say.badChecksum(getCrc(patch, trailer + 8), own));
    }
    if (sourceNbytes !== game.length) return fail(say.wrongSize(sourceNbytes, game.length));
    const gameCrc = crc32Of(game);
    if (gameCrc !== getCrc(patch, trailer)) return fail(say.wrongBase(getCrc(patch, trailer), gameCrc));
    // The actions are followed before the result is allocated: the header's
    // size is only a claim, which they must bear out byte for byte.
    const walk = walkBps(new Reader(patch, r.pos, r.end), null, sourceNbytes, null, targetNbytes);
    if (walk !== 'ok') return fail(say[walk]);
    if (targetNbytes > MAX_RESULT_NBYTES) return fail(say.tooLarge(targetNbytes));
    const target = new Uint8Array(targetNbytes);
    walkBps(r, game, game.length, target, targetNbytes); // as the walk above found
    const resultCrc = crc32Of(target);
    if (resultCrc !== getCrc(patch, trailer + 4))
        return fail(say.wrongResult(getCrc(patch, trailer + 4), resultCrc));
    return { ok: true, bytes: target, format: 'BPS' };
}

function applyIps(game, patch, say) {
    let target = game.slice();
    let pos = 5;
    const big = (n) => {
        let v = 0;
        for (let i = 0; i < n; i++) v = v * 256 + patch[pos + i];
        pos += n;
        return v;
    };
    for (;;) {
        if (patch.length - pos < 3) return fail(say.cut);
        if (patch[pos] === 0x45 && patch[pos + 1] === 0x4f && patch[pos + 2] === 0x46) {
            pos += 3;
            break;
        }
        const at = big(3);
        if (patch.length - pos < 2) return fail(say.cut);
        let n = big(2);
        const isRun = n === 0;
        if (isRun) {
            if (patch.length - pos < 3) return fail(say.cut);
            n = big(2);
        } else if (patch.length - pos < n) {
            return fail(say.cut);
        }
        if (target.length < at + n) {
            const longer = new Uint8Array(at + n);
            longer.set(target);
            target = longer;
        }
        if (isRun) {
            target.fill(patch[pos], at, at + n);
            pos += 1;
        } else {
            target.set(patch.subarray(pos, pos + n), at);
            pos += n;
        }
    }
    // Nothing more, or the size to cut the result to; anything else is not
    // a patch that appliers agree on.
    const afterEnd = patch.length - pos;
    if (afterEnd !== 0 && afterEnd !== 3) return fail(say.afterEnd(afterEnd));
    if (afterEnd === 3) {
        const nbytes = big(3);
        if (nbytes <= target.length) target = target.slice(0, nbytes);
        else {
            const longer = new Uint8Array(nbytes);
            longer.set(target);
            target = longer;
        }
    }
    return { ok: true, bytes: target, format: 'IPS' };
}

// The game with the patch applied, its format read from the patch's first
// bytes: {ok, bytes, format} or {ok: false, message}. The names are those the
// messages give the files.
export function applyPatch(game, gameName, patch, patchName) {
    const say = words(patchName, gameName);
    if (startsWith(patch, BPS_MAGIC)) {
        if (patch.length < 4 + 3 + BPS_TRAILER_NBYTES) return fail(say.cut);
        return applyBps(game, patch, say);
    }
    if (startsWith(patch, IPS_MAGIC)) return applyIps(game, patch, say);
    if (isStartOf(patch, BPS_MAGIC) || isStartOf(patch, IPS_MAGIC)) return fail(say.cut);
    return fail(say.unknown);
}
