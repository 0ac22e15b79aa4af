import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { applyPatch, crc32Of, hashLine, makeBps } from '../../page/patches.mjs';
import { examples, messageOf, scratchDir, zvk } from '../support.mjs';

// A BPS applier written from the format's public description, with Node's
// zlib for the CRC32s: it checks the sizes and the three checksums and
// follows all four actions.
function independentBps(source, patch) {
    assert.equal(Buffer.from(patch.subarray(0, 4)).toString('latin1'), 'BPS1');
    let p = 4;
    const number = () => {
        let data = 0;
        let shift = 1;
        for (;;) {
            const x = patch[p++];
            data += (x & 0x7f) * shift;
            if (x & 0x80) return data;
            shift *= 128;
            data += shift;
        }
    };
    const le32 = (at) => patch.readUInt32LE(at);
    patch = Buffer.from(patch);
    const sourceSize = number();
    const targetSize = number();
    const metadataSize = number();
    p += metadataSize;
    assert.equal(sourceSize, source.length, 'source size');
    assert.equal(zlib.crc32(source), le32(patch.length - 12), 'source CRC32');
    assert.equal(zlib.crc32(patch.subarray(0, patch.length - 4)), le32(patch.length - 4), 'patch CRC32');
    const target = new Uint8Array(targetSize);
    let out = 0;
    let sourceRel = 0;
    let targetRel = 0;
    while (p < patch.length - 12) {
        const n = number();
        const length = Math.floor(n / 4) + 1;
        switch (n % 4) {
        case 0:
            for (let i = 0; i < length; i++, out++) target[out] = source[out];
            break;
        case 1:
            for (let i = 0; i < length; i++, out++) target[out] = patch[p++];
            break;
        case 2: {
            const d = number();
            sourceRel += (d & 1 ? -1 : 1) * Math.floor(d / 2);
            for (let i = 0; i < length; i++, out++) target[out] = source[sourceRel++];
            break;
        }
        default: {
            const d = number();
            targetRel += (d & 1 ? -1 : 1) * Math.floor(d / 2);
            for (let i = 0; i < length; i++, out++) target[out] = target[targetRel++];
        }
        }
    }
    assert.equal(out, targetSize, 'the actions fill the target');
    assert.equal(zlib.crc32(target), le32(patch.length - 8), 'target CRC32');
    return target;
}

const game = new Uint8Array(fs.readFileSync(path.join(examples, 'game_like.bin')));

// Edits of the kinds an insert makes: a tile changed, a left-over filled
// with 0xFF, the game grown and cut, a change at the first and last byte.
function edits() {
    const tile = game.slice();
    tile.fill(0xbb, 0x140, 0x160);
    const leftOver = game.slice();
    leftOver.fill(0xff, 0x3f0, 0x402);
    leftOver[0x100] ^= 1;
    const grown = new Uint8Array(game.length + 300);
    grown.set(game);
    grown.fill(0xff, game.length);
    const ends = game.slice();
    ends[0] ^= 0x80;
    ends[ends.length - 1] ^= 0x80;
    return { tile, leftOver, grown, cut: game.slice(0, 700), ends, same: game.slice() };
}


test('every BPS patch made is turned back into the changed game by an independent applier', () => {
    for (const [name, changed] of Object.entries(edits())) {
        const patch = makeBps(game, changed);
        assert.deepEqual(independentBps(game, patch), changed, name);
        const applied = applyPatch(game, 'game.bin', patch, 'p.bps');
        assert.ok(applied.ok, `${name}: ${applied.message}`);
        assert.deepEqual(applied.bytes, changed, name);
    }
});

test("the page's BPS patch is applied by zvk patch, and zvk diff's patches by the page", () => {
    const dir = scratchDir('patches');
    const { tile, grown } = edits();
    fs.writeFileSync(path.join(dir, 'game.bin'), game);
    fs.writeFileSync(path.join(dir, 'new.bin'), grown);
    fs.writeFileSync(path.join(dir, 'page.bps'), makeBps(game, tile));
    const r = zvk(dir, ['patch', 'game.bin', 'page.bps', '-o', 'out.bin']);
    assert.equal(r.status, 0, r.stderr.toString());
    assert.deepEqual(new Uint8Array(fs.readFileSync(path.join(dir, 'out.bin'))), tile);
    for (const name of ['zvk.bps', 'zvk.ips']) {
        const made = zvk(dir, ['diff', 'game.bin', 'new.bin', '-o', name]);
        assert.equal(made.status, 0, made.stderr.toString());
        const applied = applyPatch(game, 'game.bin', new Uint8Array(fs.readFileSync(path.join(dir, name))), name);
        assert.ok(applied.ok, applied.message);
        assert.deepEqual(applied.bytes, grown, name);
    }
});

// Broken patches and wrong games, each refused with the words zvk patch
// uses for the same files.
test('a wrong base, a cut patch and a damaged one are refused as zvk patch refuses them', () => {
    const dir = scratchDir('refused');
    const { tile } = edits();
    const patch = makeBps(game, tile);
    const otherGame = game.slice();
    otherGame[5] ^= 1;
    const damaged = patch.slice();
    damaged[damaged.length - 1] ^= 0x40;
    const damagedBody = patch.slice();
    damagedBody[damagedBody.length - 20] ^= 0x01; // in the bytes of its target read
    const lyingResult = patch.slice();
    lyingResult[lyingResult.length - 8] ^= 1;
    // Whole, with the right checksums, but writing past the result it names.
    const small = new Uint8Array([1, 2, 3, 4]);
    const overrun = new Uint8Array([...Buffer.from('BPS1'), 0x84, 0x84, 0x80, 0x80 | (7 << 2) | 1,
                                    ...Buffer.from('12345678'), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    Buffer.from(overrun.buffer).writeUInt32LE(crc32Of(small), overrun.length - 12);
    Buffer.from(overrun.buffer).writeUInt32LE(crc32Of(overrun.subarray(0, overrun.length - 4)), overrun.length - 4);
    // Whole, with the right checksums, from an empty game: a header claiming
    // a result its actions do not write (nothing may be allocated for it
    // first), and one past the format's limit that they do write.
    const empty = new Uint8Array(0);
    const bpsNumber = (n) => {
        const out = [];
        for (;;) {
            const low = n % 128;
            n = Math.floor(n / 128);
            if (n === 0) return [...out, 0x80 | low];
            out.push(low);
            n -= 1;
        }
    };
    const claiming = (targetNbytes, copyNbytes) => {
        const actions = [...bpsNumber(1), 0x41]; // a target read of 'A'
        if (copyNbytes > 0) actions.push(...bpsNumber((copyNbytes - 1) * 4 + 3), ...bpsNumber(0));
        const p = new Uint8Array([...Buffer.from('BPS1'), ...bpsNumber(0), ...bpsNumber(targetNbytes),
                                  ...bpsNumber(0), ...actions, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
        Buffer.from(p.buffer).writeUInt32LE(crc32Of(p.subarray(0, p.length - 4)), p.length - 4);
        return p;
    };
    const cases = [
        { name: 'claims the most, writes a byte', game: empty, patch: claiming(2147483647, 0), words: /is cut short/ },
        { name: 'claims 2^40, writes it', game: empty, patch: claiming(2 ** 40, 2 ** 40 - 1),
          words: /gives a result of 1099511627776 bytes, more than 2147483647$/ },
        { name: 'writes past the result', game: small, patch: overrun, words: /is damaged: it reads or writes outside/ },
        { name: 'wrong base', game: otherGame, patch, words: /is for a file with CRC32 0x[0-9A-F]{8}; 'game.bin' has/ },
        { name: 'wrong size', game: game.slice(0, 999), patch, words: /is for a file of 1091 bytes; 'game.bin' has 999/ },
        { name: 'cut', game, patch: patch.slice(0, patch.length - 20), words: /is cut short/ },
        { name: 'cut in its name', game, patch: patch.slice(0, 3), words: /is cut short/ },
        { name: 'own checksum', game, patch: damaged, words: /is damaged: it has CRC32/ },
        { name: 'damaged body', game, patch: damagedBody, words: /is damaged: it has CRC32/ },
        { name: 'not a patch', game, patch: new Uint8Array([1, 2, 3, 4, 5, 6]), words: /neither a BPS nor an IPS/ },
    ];
    for (const c of cases) {
        const r = applyPatch(c.game, 'game.bin', c.patch, 'p.bps');
        assert.equal(r.ok, false, c.name);
        assert.match(r.message, c.words, c.name);
        assert.ok(!r.message.includes('--'), c.name);
        fs.writeFileSync(path.join(dir, 'game.bin'), c.game);
        fs.writeFileSync(path.join(dir, 'p.bps'), c.patch);
        const native = zvk(dir, ['patch', 'game.bin', 'p.bps', '-o', 'out.bin']);
        assert.notEqual(native.status, 0, c.name);
        assert.equal(r.message, messageOf(native.stderr), c.name);
    }
    // A result whose CRC32 is not the one named: the patch's own CRC32
    // made to match, so that only the result's check can catch it.
    const own = crc32Of(lyingResult.subarray(0, lyingResult.length - 4));
    Buffer.from(lyingResult.buffer).writeUInt32LE(own, lyingResult.length - 4);
    const r = applyPatch(game, 'game.bin', lyingResult, 'p.bps');
    assert.match(r.message ?? '', /^the result of 'p.bps' has CRC32 0x[0-9A-F]{8}, not 0x[0-9A-F]{8} as the patch says/);
});

test('IPS patches: runs, the size after EOF, and a record cut short', () => {
    const ips = (...parts) => new Uint8Array([...Buffer.from('PATCH'), ...parts.flat(), ...Buffer.from('EOF')]);
    const base = new Uint8Array(8);
    const run = applyPatch(base, 'g', ips([0, 0, 2], [0, 0], [0, 3], [0xff]), 'p.ips');
    assert.deepEqual([...run.bytes], [0, 0, 0xff, 0xff, 0xff, 0, 0, 0]);
    const grown = applyPatch(base, 'g', ips([0, 0, 9], [0, 1], [7]), 'p.ips');
    assert.deepEqual([...grown.bytes], [0, 0, 0, 0, 0, 0, 0, 0, 0, 7]);
    const truncated = applyPatch(base, 'g', new Uint8Array([...ips([0, 0, 1], [0, 1], [7]), 0, 0, 4]), 'p.ips');
    assert.deepEqual([...truncated.bytes], [0, 7, 0, 0]);
    const cut = applyPatch(base, 'g', ips([0, 0, 1], [0, 9], [7]).slice(0, -3), 'p.ips');
    assert.equal(cut.message, "'p.ips' is cut short; it is not a whole patch");
});

// After EOF an IPS patch may give, in 3 bytes, the size to cut the result
// to (grown with zero bytes where it is larger); other bytes there are no
// patch. The page and zvk patch agree on each.
test('IPS patches: the size after EOF is taken and other bytes there refused, as zvk patch does', () => {
    const dir = scratchDir('after-eof');
    const base = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);
    const body = [...Buffer.from('PATCH'), 0, 0, 1, 0, 1, 0xaa, ...Buffer.from('EOF')];
    const cases = [
        { after: [], bytes: [1, 0xaa, 3, 4, 5, 6, 7, 8] },
        { after: [0, 0, 3], bytes: [1, 0xaa, 3] },
        { after: [0, 0, 10], bytes: [1, 0xaa, 3, 4, 5, 6, 7, 8, 0, 0] },
        { after: [0], refused: '1 byte' },
        { after: [0, 3], refused: '2 bytes' },
        { after: [0, 0, 0, 3], refused: '4 bytes' },
        { after: [0, 0, 2, 0, 1, 0xbb], refused: '6 bytes' },
    ];
    fs.writeFileSync(path.join(dir, 'game.bin'), base);
    for (const c of cases) {
        const name = `after ${c.after.length}`;
        const patch = new Uint8Array([...body, ...c.after]);
        const r = applyPatch(base, 'game.bin', patch, 'p.ips');
        fs.writeFileSync(path.join(dir, 'p.ips'), patch);
        fs.rmSync(path.join(dir, 'out.bin'), { force: true });
        const native = zvk(dir, ['patch', 'game.bin', 'p.ips', '-o', 'out.bin']);
        if (c.refused) {
            assert.equal(r.ok, false, name);
            assert.equal(r.message, `'p.ips' is damaged: it goes on for ${c.refused} after its end (EOF), ` +
                         'where an IPS patch stops or gives the 3-byte size to cut the result to', name);
            assert.equal(native.status, 1, name);
            assert.equal(messageOf(native.stderr), r.message, name);
            assert.ok(!fs.existsSync(path.join(dir, 'out.bin')), name);
        } else {
            assert.ok(r.ok, `${name}: ${r.message}`);
            assert.deepEqual([...r.bytes], c.bytes, name);
            assert.equal(native.status, 0, `${name}: ${native.stderr}`);
            assert.deepEqual([...fs.readFileSync(path.join(dir, 'out.bin'))], c.bytes, name);
        }
    }
});

test('the hash line is that of zvk build, with Node\'s own hashes', async () => {
    const crypto = await import('node:crypto');
    const sha1 = crypto.createHash('sha1').update(game).digest('hex');
    const crc = zlib.crc32(game).toString(16).toUpperCase().padStart(8, '0');
    assert.equal(await hashLine('base', 'game.bin', game), `base 'game.bin': ${game.length} bytes, CRC32 0x${crc}, SHA-1 ${sha1}`);
});
