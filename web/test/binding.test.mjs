// The WebAssembly binding against the native zvk of the same build: for the
// same files and arguments, the same bytes, lines and messages, on the
// shipped examples and on generated games. Both modules (SIMD and plain).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { concat, examples, hex, lines, messageOf, modules, random, scratchDir, tiles, zvk } from './support.mjs';

const mods = await modules();
const dir = scratchDir('binding');

const exampleGame = new Uint8Array(fs.readFileSync(path.join(examples, 'game_like.bin')));
const exampleTiles = new Uint8Array(fs.readFileSync(path.join(examples, 'tiles.bin')));

function writeFile(name, bytes) {
    fs.writeFileSync(path.join(dir, name), bytes);
    return name;
}

// What zvk packs a file to (the trailing byte included).
function nativePack(bytes) {
    const r = zvk(dir, ['pack', '-', '-o', '-'], bytes);
    assert.equal(r.status, 0, r.stderr.toString());
    return new Uint8Array(r.stdout);
}

// Generated games: tiles packed at an offset between unrelated bytes, cut in
// several ways at the end. Each with the tiles and the offset.
function generatedGames() {
    const games = [];
    for (const [seed, count, before, after] of [
        [1, 40, 0x100, 0x40],
        [2, 300, 0x1235, 7],
        [3, 9, 0, 1],
        [4, 64, 0x33, 0], // the packed data runs to the end, trailing byte included
    ]) {
        const t = tiles(count, seed);
        const rng = random(seed + 100);
        const packed = nativePack(t);
        games.push({ name: `gen${seed}`, tiles: t, offset: before, game: concat(rng.bytes(before), packed, rng.bytes(after)) });
        // Without the trailing byte: the last block may not be whole.
        games.push({ name: `gen${seed}-cut`, tiles: t, offset: before, game: concat(rng.bytes(before), packed.subarray(0, -1)) });
    }
    games.push({ name: 'example', tiles: exampleTiles, offset: 0x100, game: exampleGame });
    return games;
}
const games = generatedGames();

// The offset as the page takes it: typed text, read by parseOffset.
function withOffset(z, text, job) {
    const o = z.parseOffset(text);
    return o.ok ? job(o.value) : o;
}

function amountArgs(amount) {
    if (amount.blocks !== undefined) return ['--blocks', amount.blocks];
    if (amount.bytes !== undefined) return ['--bytes', amount.bytes];
    return [];
}

function expectFailureAsZvk(r, native, what) {
    assert.equal(r.ok, false, `${what}: zvk failed (${native.stderr}), the binding did not`);
    assert.equal(r.message, messageOf(native.stderr), what);
}

// Runs the check on every module, naming it in what fails.
function eachModule(what, check) {
    for (const { name, zvk: z } of mods) check(z, `${name}: ${what}`);
}

// eachModule(), once with the game copied in for each job and once with it
// held in the module's memory (holdGame()).
function eachModuleHolding(game, what, check) {
    for (const held of [false, true])
        eachModule(`${held ? 'game held' : 'game copied'}, ${what}`, (z, what) => {
            z.holdGame(held ? game : null);
            try {
                check(z, what);
            } finally {
                z.holdGame(null);
            }
        });
}

test('unpack and extent as zvk, for counts that fit, do not fit and are not counts', () => {
    for (const g of games) {
        const file = writeFile(`${g.name}.bin`, g.game);
        const n = g.tiles.length / 32;
        const amounts = [
            { blocks: String(n) },
            { blocks: String(n - 1) },
            { blocks: String(n + 1) },
            { blocks: '1' },
            { blocks: '0' },
            { bytes: String(32 * n - 5) },
            { bytes: String(32 * n + 1) },
            {},
        ];
        const offsets = [hex(g.offset), `0x${hex(g.offset + 1)}`, `$${hex(g.game.length)}`, hex(g.game.length + 1)];
        // Texts that are not offsets or counts, and counts past the
        // limits, once.
        if (g.name === 'example') {
            amounts.push({ blocks: '67108864' }, { bytes: '2147483648' }, { blocks: '-3' }, { blocks: '' }, { bytes: '1e3' });
            offsets.push('', 'zz', '-1', '1 ', '0x', '$', '8000000000000000', 'FFFFFFFFFFFFFFF');
        }
        for (const amount of amounts) {
            for (const off of offsets) {
                const what = `${g.name} ${off} ${JSON.stringify(amount)}`;
                const native = zvk(dir, ['unpack', file, off, ...amountArgs(amount), '-o', '-']);
                const counted = amount.blocks !== undefined || amount.bytes !== undefined;
                const e = counted ? zvk(dir, ['extent', file, off, ...amountArgs(amount)]) : null;
                eachModuleHolding(g.game, what, (z, what) => {
                    const r = withOffset(z, off, (o) => z.unpack(g.game, o, amount));
                    if (native.status !== 0) {
                        expectFailureAsZvk(r, native, `unpack ${what}`);
                    } else {
                        assert.ok(r.ok, `unpack ${what}: ${r.message}`);
                        assert.deepEqual(r.data, new Uint8Array(native.stdout), `unpack ${what}`);
                        if (!counted) assert.equal(r.extent, null);
                    }
                    if (!counted) return;
                    const x = withOffset(z, off, (o) => z.extent(g.game, o, amount));
                    if (e.status !== 0) {
                        expectFailureAsZvk(x, e, `extent ${what}`);
                    } else {
                        assert.ok(x.ok, `extent ${what}: ${x.message}`);
                        assert.equal(x.line, lines(e.stdout)[0], `extent ${what}`);
                        // unpack gives the same extent along with the data.
                        assert.deepEqual(r.extent, { packedNbytes: x.packedNbytes, endOffset: x.endOffset, line: x.line });
                    }
                });
            }
        }
    }
});

test('the walk-through of zvk\'s manual', () => {
    eachModule('walk-through', (z, what) => {
        const found = z.find(exampleGame, exampleTiles, { gameName: 'game_like.bin', dumpName: 'tiles.bin' });
        assert.deepEqual(found.matches, [
            {
                gameOffset: 0x100, firstBlock: 0, dumpOffset: 0, blocks: 64, packedNbytes: 770,
                shorter: { gameOffset: 0x104, firstBlock: 1, dumpOffset: 32, blocks: 63 },
                line: '0x100 0 64 or 0x104 1 63',
            },
        ], what);
        const u = z.unpack(exampleGame, z.parseOffset('0x100').value, { blocks: '64' });
        assert.deepEqual(u.data, exampleTiles, what);
        assert.equal(u.extent.line, '770 0x402', what);
        const edited = exampleTiles.slice();
        edited.fill(0xbb, 64, 96);
        const ins = z.insert(exampleGame, 0x100, edited, { fill: '0' });
        assert.equal(ins.report, 'inserted at 0x100: new 762 bytes, old 770 bytes, 8 bytes left over, filled with 0x00', what);
        assert.deepEqual(z.unpack(ins.game, 0x100, { blocks: 64 }).data, edited, what);
        assert.deepEqual(exampleGame, new Uint8Array(fs.readFileSync(path.join(examples, 'game_like.bin'))), 'the game given stays as it was');
    });
});

test('pack as zvk', () => {
    for (const data of [new Uint8Array(0), new Uint8Array(1), exampleTiles, tiles(1000, 9), random(5).bytes(12345)]) {
        const native = nativePack(data);
        eachModule(`${data.length} bytes`, (z, what) => assert.deepEqual(z.pack(data).data, native, what));
    }
});

// A result handed back with recycle() holds the next large result, which is
// the same bytes as a fresh one; a buffer too small, or transferred away
// meanwhile, is left alone, and each buffer serves one result at a time.
test('results into handed-back buffers', () => {
    const data = tiles(40000, 12); // 1.25 MiB
    const packed = nativePack(data);
    const everything = zvk(dir, ['unpack', writeFile('recycle.bin', packed), '0', '-o', '-']).stdout;
    eachModule('recycle', (z, what) => {
        const first = z.unpack(packed, 0);
        assert.deepEqual(first.data, new Uint8Array(everything), what);
        const handed = new Uint8Array(first.data.length + 4096).fill(0xa5);
        z.recycle(handed);
        const second = z.unpack(packed, 0);
        assert.equal(second.data.buffer, handed.buffer, what);
        assert.deepEqual(second.data, new Uint8Array(everything), what);
        // Taken: the next result is a fresh array again.
        const third = z.unpack(packed, 0);
        assert.notEqual(third.data.buffer, handed.buffer, what);
        assert.deepEqual(third.data, new Uint8Array(everything), what);
        assert.deepEqual(z.pack(data).data, packed, what);

        z.recycle(new Uint8Array(1024)); // too small
        assert.equal(z.unpack(packed, 0).data.buffer.byteLength, everything.length, what);
        const gone = new ArrayBuffer(4 << 20);
        z.recycle(gone);
        structuredClone(gone, { transfer: [gone] }); // detaches it, as postMessage does
        const fourth = z.unpack(packed, 0);
        assert.deepEqual(fourth.data, new Uint8Array(everything), what);
    });
});

test('insert as zvk: the changed game, the report, and every refusal', () => {
    const cases = [];
    for (const g of games) {
        const n = g.tiles.length / 32;
        const edited = g.tiles.slice();
        edited.fill(0x11, 0, 32); // packs longer than a blank or solid tile
        const smaller = g.tiles.slice();
        smaller.fill(0, 32, 96);
        const off = hex(g.offset);
        cases.push(
            [g, off, g.tiles, []],
            [g, off, smaller, ['--fill', '0']],
            [g, off, smaller, ['--fill', '$ff', '--dry-run']],
            [g, off, edited, []],
            [g, off, edited, ['--force']],
            [g, off, edited, ['--force', '--fill', '255']],
            [g, off, g.tiles.subarray(0, 32 * n - 7), []],
            [g, off, g.tiles.subarray(0, 32), ['--old-blocks', String(n)]],
            [g, off, g.tiles, ['--old-blocks', String(n + 5)]],
            [g, hex(g.offset + 1), g.tiles, []],
            [g, hex(g.game.length - 3), g.tiles, ['--force']],
            [g, hex(g.game.length), g.tiles.subarray(0, 32), ['--force']],
            [g, hex(g.game.length + 1), g.tiles, []],
        );
        if (g.name === 'example')
            cases.push(
                [g, off, g.tiles, ['--old-blocks', '0']],
                [g, off, g.tiles, ['--old-blocks', '67108864']],
                [g, off, g.tiles, ['--old-blocks', 'x']],
                [g, off, g.tiles, ['--fill', '256']],
                [g, off, g.tiles, ['--fill', '0x1G']],
                [g, off, new Uint8Array(0), []],
                [g, 'g', g.tiles, []],
            );
    }
    for (const [g, off, data, opts] of cases) {
        const what = `${g.name} ${off} ${data.length} ${opts.join(' ')}`;
        const file = writeFile('game.bin', g.game);
        writeFile('new.bin', data);
        const native = zvk(dir, ['insert', file, off, 'new.bin', ...opts]);
        const after = new Uint8Array(fs.readFileSync(path.join(dir, file)));
        const opt = (flag) => (opts.includes(flag) ? opts[opts.indexOf(flag) + 1] : undefined);
        eachModuleHolding(g.game, what, (z, what) => {
            const r = withOffset(z, off, (o) =>
                z.insert(g.game, o, data, {
                    oldBlocks: opt('--old-blocks'),
                    fill: opt('--fill'),
                    force: opts.includes('--force'),
                    dryRun: opts.includes('--dry-run'),
                    gameName: file,
                }),
            );
            if (native.status !== 0) {
                expectFailureAsZvk(r, native, `insert ${what}`);
                return;
            }
            assert.ok(r.ok, `insert ${what}: ${r.message}`);
            assert.equal(r.report, lines(native.stdout)[0], what);
            assert.deepEqual(r.warnings, lines(native.stderr).map((l) => l.replace(/^zvk: /, '')), what);
            if (opts.includes('--dry-run')) {
                assert.equal(r.game, null);
                assert.deepEqual(after, g.game);
            } else {
                assert.deepEqual(r.game, after, `insert ${what}: the changed game`);
            }
        });
    }
});

test('find as zvk, in one window and in many', () => {
    const cases = [];
    for (const g of games) {
        cases.push([g.game, g.tiles, []], [g.game, g.tiles, ['--min-blocks', '1']], [g.game, g.tiles.subarray(5), ['--any-alignment']]);
        cases.push([g.game, g.tiles, ['--min-blocks', '1000']], [g.game, g.tiles.subarray(0, 31), []]);
    }
    // Several copies of the tiles, one of them changed, in one game.
    const t = tiles(200, 77);
    const p = nativePack(t).subarray(0, -1);
    const changed = t.slice();
    changed[32 * 50 + 3] ^= 0x40;
    const q = nativePack(changed).subarray(0, -1);
    const big = concat(random(1).bytes(999), p, random(2).bytes(50), q, p.subarray(0, 1000), random(3).bytes(77));
    cases.push([big, t, []], [big, t, ['--min-blocks', '2']], [big, t.subarray(32 * 60 + 8), ['--any-alignment', '--min-blocks', '3']]);
    cases.push([big, t, ['--min-blocks', '0']], [big, t, ['--min-blocks', 'many']], [big, t, ['--min-blocks', '67108864']]);
    cases.push([big, t, ['--best']], [big, t.subarray(32 * 60 + 8), ['--any-alignment', '--min-blocks', '3', '--best']]);
    for (const [game, dump, opts] of cases) {
        writeFile('game.bin', game);
        writeFile('dump.bin', dump);
        const native = zvk(dir, ['find', 'game.bin', 'dump.bin', ...opts]);
        const options = {
            minBlocks: opts.includes('--min-blocks') ? opts[opts.indexOf('--min-blocks') + 1] : undefined,
            anyAlignment: opts.includes('--any-alignment'),
            best: opts.includes('--best'),
            gameName: 'game.bin',
            dumpName: 'dump.bin',
        };
        for (const windowNbytes of [undefined, 64, 1000]) {
            eachModule(`find ${game.length} ${dump.length} ${opts.join(' ')} window ${windowNbytes}`, (z, what) => {
                const r = z.find(game, dump, { ...options, windowNbytes });
                if (native.status === 0) {
                    assert.ok(r.ok, `${what}: ${r.message}`);
                    assert.deepEqual(r.matches.map((m) => m.line), lines(native.stdout), what);
                } else {
                    expectFailureAsZvk(r, native, what);
                }
            });
        }
    }
});

// A job reads the game it is given: the held one where it is that very
// array, held again after a change in place, in whatever instance of the
// module runs the job; any other array as it is.
test('the game held in the module\'s memory is the game as it is now', () => {
    const [a, b] = [games[0], games[4]];
    const blocksOf = (g) => ({ blocks: g.tiles.length / 32 });
    for (const { name, zvk: z } of mods) {
        const game = a.game.slice();
        assert.deepEqual(z.holdGame(game), { ok: true, held: true }, name);
        assert.ok(z.holds(game) && !z.holds(a.game), name);
        assert.deepEqual(z.unpack(game, a.offset, blocksOf(a)).data, a.tiles, `${name}: held`);
        // Another game, of another length, is read as given.
        assert.deepEqual(z.unpack(b.game, b.offset, blocksOf(b)).data, b.tiles, `${name}: another game`);
        assert.deepEqual(z.unpack(game, a.offset, blocksOf(a)).data, a.tiles, `${name}: held, after another`);

        // Changed in place and held again: b's packed tiles over a's.
        const bPacked = b.game.subarray(b.offset, b.offset + z.extent(b.game, b.offset, blocksOf(b)).packedNbytes);
        game.set(bPacked, a.offset);
        z.holdGame(game);
        assert.deepEqual(z.unpack(game, a.offset, blocksOf(b)).data, b.tiles, `${name}: held again after a change`);

        // An insert gives a changed copy, which held in turn is read so.
        const edited = b.tiles.slice().fill(0x5a, 0, 64);
        const inserted = z.insert(game, a.offset, edited, { force: true });
        assert.ok(inserted.ok, `${name}: ${inserted.message}`);
        z.holdGame(inserted.game);
        assert.deepEqual(z.unpack(inserted.game, a.offset, blocksOf(b)).data, edited, `${name}: the inserted game held`);
        assert.deepEqual(z.unpack(game, a.offset, blocksOf(b)).data, b.tiles, `${name}: the game before the insert`);

        // A trap replaces the instance: the new one reads the held game too.
        const before = z.machine;
        z.run(() => {
            throw new WebAssembly.RuntimeError('unreachable');
        });
        assert.notEqual(z.machine, before, name);
        assert.deepEqual(z.unpack(inserted.game, a.offset, blocksOf(b)).data, edited, `${name}: held, after a trap`);
        assert.equal(z.extent(inserted.game, a.offset, blocksOf(b)).packedNbytes,
            z.extent(inserted.game.slice(), a.offset, blocksOf(b)).packedNbytes, `${name}: extent, held and not`);

        z.holdGame(null);
        assert.ok(!z.holds(inserted.game), name);
        assert.deepEqual(z.unpack(inserted.game, a.offset, blocksOf(b)).data, edited, `${name}: let go`);
    }
});

// A game the module's memory cannot hold beside the jobs is not held, and
// its jobs copy what they need as before.
test('a game too large to hold is read by copies', () => {
    const g = games[0];
    for (const { name, zvk: z } of mods) {
        z.holdGame(null);
        const e = z.machine.exports;
        const taken = [];
        for (let size = 1 << 28; size >= 16; size >>= 1)
            for (let p = e.zvk_alloc(size); p !== 0; p = e.zvk_alloc(size)) taken.push(p);
        let r;
        try {
            r = z.holdGame(g.game);
        } finally {
            for (const p of taken) e.zvk_free(p);
        }
        assert.deepEqual(r, { ok: true, held: false }, name);
        assert.deepEqual(z.unpack(g.game, g.offset, { blocks: g.tiles.length / 32 }).data, g.tiles, name);
        z.holdGame(null);
    }
});

test('where each packed block begins', () => {
    const g = games[0];
    eachModuleHolding(g.game, 'block offsets', (z, what) => {
        const r = z.blockOffsets(g.game, g.offset, g.tiles.length / 32);
        assert.equal(r.offsets.length, g.tiles.length / 32, what);
        for (let i = 0; i < r.offsets.length; i++) {
            // The packed form of block i starts there: it unpacks to the tile.
            const u = z.unpack(g.game, r.offsets[i], { blocks: 1 });
            assert.deepEqual(u.data, g.tiles.subarray(32 * i, 32 * i + 32), `${what}: block ${i}`);
        }
        assert.equal(z.blockOffsets(g.game, g.offset, 3).offsets.length, 3, what);
    });
});
