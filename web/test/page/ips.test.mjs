import assert from 'node:assert/strict';
import { test } from 'node:test';
import { makeIps } from '../../page/ips.mjs';

// Applies an IPS patch as a patcher does, checking its framing on the way.
function applyIps(original, patch) {
    assert.equal(new TextDecoder().decode(patch.subarray(0, 5)), 'PATCH');
    let out = Uint8Array.from(original);
    let p = 5;
    for (;;) {
        const offset = (patch[p] << 16) | (patch[p + 1] << 8) | patch[p + 2];
        if (offset === 0x454f46) break;
        const length = (patch[p + 3] << 8) | patch[p + 4];
        assert.ok(length > 0, 'no RLE records are written');
        if (offset + length > out.length) {
            const grown = new Uint8Array(offset + length);
            grown.set(out);
            out = grown;
        }
        out.set(patch.subarray(p + 5, p + 5 + length), offset);
        p += 5 + length;
    }
    assert.equal(p + 3, patch.length, 'EOF ends the patch');
    return out;
}

test('a one-byte change is one record', () => {
    const original = new Uint8Array(10);
    const changed = original.slice();
    changed[3] = 0xbb;
    assert.deepEqual([...makeIps(original, changed).patch],
                     [...'PATCH'].map((c) => c.charCodeAt(0)).concat([0, 0, 3, 0, 1, 0xbb], [0x45, 0x4f, 0x46]));
    assert.deepEqual([...makeIps(original, original).patch], [...'PATCHEOF'].map((c) => c.charCodeAt(0)));
});

test('changes a few bytes apart share a record; farther apart they do not', () => {
    const original = new Uint8Array(100);
    const changed = original.slice();
    changed[10] = 1;
    changed[15] = 1; // 4 unchanged bytes between: one record
    changed[21] = 1; // 5 between: a record of its own
    const r = makeIps(original, changed);
    assert.equal(r.records, 2);
    assert.deepEqual(applyIps(original, r.patch), changed);
});

test('patches give the changed game back: long runs, the offset that reads EOF, a grown file', () => {
    const original = new Uint8Array(0x460000);
    for (let i = 0; i < original.length; i++) original[i] = (i * 7) >> 3;
    const cases = {
        'a run longer than a record': (c) => c.fill(0xee, 0x1000, 0x1000 + 70000),
        'a change at 0x454F46': (c) => { c[0x454f46] ^= 1; },
        'a run across 0x454F46': (c) => c.fill(0, 0x454f40, 0x454f50),
        'a run whose second record would start at 0x454F46': (c) => {
            for (let i = 0x454f46 - 0xffff; i < 0x454f48; i++) c[i] ^= 0xff;
        },
        'scattered bytes': (c) => { for (let i = 3; i < c.length; i += 100003) c[i] ^= 0xff; },
    };
    for (const [name, change] of Object.entries(cases)) {
        const changed = original.slice();
        change(changed);
        const r = makeIps(original, changed);
        assert.equal(r.ok, true, name);
        const patch = r.patch;
        for (let p = 5; p + 3 < patch.length; p += 5 + ((patch[p + 3] << 8) | patch[p + 4]))
            assert.notEqual((patch[p] << 16) | (patch[p + 1] << 8) | patch[p + 2], 0x454f46, `${name}: a record at EOF`);
        assert.deepEqual(applyIps(original, patch), changed, name);
    }
    const grown = new Uint8Array(original.length + 3);
    grown.set(original);
    grown.set([1, 2, 3], original.length);
    assert.deepEqual(applyIps(original, makeIps(original, grown).patch), grown);
});

test('a change past 16 MiB is refused, one just below is written', () => {
    const original = new Uint8Array((16 << 20) + 64);
    const below = original.slice();
    below[0xffffff] = 1;
    assert.deepEqual(applyIps(original, makeIps(original, below).patch), below);
    const past = original.slice();
    past[0xfffffc] = 1;
    past[0x1000002] = 1;
    assert.deepEqual(makeIps(original, past), { ok: false, message:
        'the change at 0x1000002 lies past the first 16 MiB (0x1000000 bytes), which an IPS patch cannot address; ' +
        'save the changed game instead' });
    assert.equal(makeIps(original, original.slice(0, 10)).ok, false);
});
