// IPS patches, the format most patchers of this community read: "PATCH",
// then records of a 3-byte big-endian offset, a 2-byte big-endian length and
// that many bytes, then "EOF". Three offset bytes address the first 16 MiB
// only.

const IPS_LIMIT = 1 << 24;
const RECORD_MAX = 0xffff;
// A record cannot start at this offset: its bytes read "EOF".
const EOF_OFFSET = 0x454f46;
// A record costs 5 bytes of header, so unchanged runs shorter than that are
// cheaper carried inside one record than split into two.
const MERGE_GAP = 5;

function hexOffset(v) {
    return '0x' + v.toString(16).toUpperCase();
}

// The runs [start, end) where changed differs from original (or stands past
// its end), runs less than MERGE_GAP bytes apart joined; each run ends on a
// changed byte.
function changedRuns(original, changed) {
    const differs = (i) => i >= original.length || changed[i] !== original[i];
    const runs = [];
    for (let i = 0; i < changed.length; ) {
        if (!differs(i)) {
            i++;
            continue;
        }
        let last = i;
        for (let j = i + 1; j < changed.length && j - last <= MERGE_GAP; j++)
            if (differs(j)) last = j;
        runs.push([i, last + 1]);
        i = last + 1;
    }
    return runs;
}

// The IPS patch that turns original into changed: {ok, patch, records} or
// {ok: false, message}. Changed may be longer than the original (records
// past its end extend it), not shorter.
export function makeIps(original, changed) {
    if (changed.length < original.length)
        return { ok: false, message: `the changed game is ${changed.length} bytes, shorter than the ` +
                 `${original.length} bytes loaded; an IPS patch cannot shorten a file` };
    const records = [];
    for (let [start, end] of changedRuns(original, changed)) {
        if (end > IPS_LIMIT) {
            let past = Math.max(start, IPS_LIMIT);
            while (past < original.length && changed[past] === original[past]) past++;
            return { ok: false, message: `the change at ${hexOffset(past)} lies past the first 16 MiB ` +
                     '(0x1000000 bytes), which an IPS patch cannot address; save the changed game instead' };
        }
        if (start === EOF_OFFSET) start--;
        while (start < end) {
            let length = Math.min(RECORD_MAX, end - start);
            // The next record would start at the offset that reads "EOF".
            if (start + length === EOF_OFFSET && start + length < end) length--;
            records.push([start, length]);
            start += length;
        }
    }
    let nbytes = 5 + 3;
    for (const [, length] of records) nbytes += 5 + length;
    const patch = new Uint8Array(nbytes);
    patch.set([0x50, 0x41, 0x54, 0x43, 0x48]);
    let p = 5;
    for (const [at, length] of records) {
        patch.set([at >> 16, (at >> 8) & 255, at & 255, length >> 8, length & 255], p);
        patch.set(changed.subarray(at, at + length), p + 5);
        p += 5 + length;
    }
    patch.set([0x45, 0x4f, 0x46], p);
    return { ok: true, patch, records: records.length };
}
