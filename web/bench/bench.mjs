// The page's codec (the WebAssembly modules under Node) against the native
// tools, on the same files in one run: find in a game of 64 MiB, unpack and
// pack of 64 MiB of tile-like data. Medians of several runs, so that the
// modules run compiled by the engine's optimising tier (the first run of a
// job can take twice as long).
//
//   node web/bench/bench.mjs [BUILD_DIR] [--mib N] [--runs N] [--packed FILE]
//
// --packed FILE keeps the packed tiles unpacked here (zvk pack of them, the
// trailing byte included), for timing the same unpack elsewhere: native zvk
// under farm-bench, the page in a browser (web/bench/browser_unpack.py).
// BUILD_DIR is the web build (build/web by default: its wasm/ and zvk). The
// native figures are whole runs of zvk (reading and writing the files, to a
// scratch directory and /dev/null); the page's are jobs on bytes in memory,
// copies into and out of the module's memory included, as the page does them
// (the game held in the module's memory for unpack, holdGame()), each handing
// its result back (recycle()) as one done with it would; the last rows run
// the page's worker itself (in a worker thread), from the request to the
// result in hand, transferred to the page as in the browser.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { instantiate, simdSupported } from '../js/zvk.mjs';
import { startPageWorker } from '../test/page/worker_host.mjs';
import { concat, random, tiles } from '../test/support_data.mjs';
import { median, medianSeconds } from './timing.mjs';

const { values: opts, positionals } = parseArgs({
    allowPositionals: true,
    options: {
        mib: { type: 'string', default: '64' },
        runs: { type: 'string', default: '7' },
        packed: { type: 'string' },
    },
});
const build = path.resolve(positionals[0] ?? 'build/web');
const zvkExe = path.join(build, 'zvk');
const mib = Number(opts.mib);
const runs = Number(opts.runs);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zvkpack-bench-'));

function timeIt(job) {
    return medianSeconds(job, runs);
}

function native(args, stdoutTo = 'ignore') {
    return () => {
        const r = spawnSync(zvkExe, args, { cwd: dir, stdio: ['ignore', stdoutTo, 'pipe'] });
        if (r.status !== 0) throw new Error(`zvk ${args.join(' ')}: ${r.stderr}`);
    };
}

// 64 MiB of tiles, packed; a game of 64 MiB with a dump's tiles packed near
// its end.
const nbytes = mib << 20;
const data = tiles(nbytes / 32, 1);
fs.writeFileSync(path.join(dir, 'tiles.bin'), data);
native(['pack', 'tiles.bin', '-o', 'packed.bin'])();
const packed = new Uint8Array(fs.readFileSync(path.join(dir, 'packed.bin')));
if (opts.packed) fs.writeFileSync(opts.packed, packed);
const dump = tiles(256, 2);
fs.writeFileSync(path.join(dir, 'dump.bin'), dump);
fs.writeFileSync(path.join(dir, 'dump_only.bin'), dump);
native(['pack', 'dump_only.bin', '-o', 'dump_packed.bin'])();
const dumpPacked = new Uint8Array(fs.readFileSync(path.join(dir, 'dump_packed.bin'))).subarray(0, -1);
// Packed tiles, then unrelated bytes, then the dump's tiles: every part of
// the game is searched.
const rest = nbytes - packed.length - dumpPacked.length - 2048;
const game = concat(packed.subarray(0, -1), random(3).bytes(rest + 1), dumpPacked, random(4).bytes(2048));
fs.writeFileSync(path.join(dir, 'game.bin'), game);
const blocks = String(nbytes / 32);

const gb = (n, s) => (n / s / 1e9).toFixed(2);
console.log(`node ${process.version}, WebAssembly SIMD ${simdSupported() ? 'supported' : 'not supported'}`);
console.log(`data: ${nbytes} bytes of tiles, packed ${packed.length}; game ${game.length} bytes; dump ${dump.length} bytes; median of ${runs}`);
console.log('');
console.log('| job | native zvk (whole run) | page, SIMD module | page, plain module |');
console.log('|---|---|---|---|');

const mods = [];
for (const name of ['simd', 'plain'])
    mods.push(await instantiate(fs.readFileSync(path.join(build, 'wasm', `zvk-${name}.wasm`))));

const rows = [
    {
        job: `find (${mib} MiB game), seconds`,
        native: native(['find', 'game.bin', 'dump.bin']),
        hold: null,
        page: (z) => () => {
            const r = z.find(game, dump);
            if (!r.ok || r.matches.length === 0) throw new Error(`find: ${r.message}`);
        },
        show: (s) => s.toFixed(3),
    },
    {
        job: `unpack ${nbytes / 32} blocks (${mib} MiB), GB/s of unpacked data`,
        native: native(['unpack', 'packed.bin', '0', '--blocks', blocks, '-o', '-']),
        hold: packed,
        page: (z) => () => {
            const r = z.unpack(packed, 0, { blocks: nbytes / 32 });
            if (!r.ok) throw new Error(`unpack: ${r.message}`);
            z.recycle(r.data);
        },
        show: (s) => gb(nbytes, s),
    },
    {
        job: `unpack everything (${mib} MiB), GB/s of unpacked data`,
        native: native(['unpack', 'packed.bin', '0', '-o', '-']),
        hold: packed,
        page: (z) => () => {
            const r = z.unpack(packed, 0);
            if (!r.ok) throw new Error(`unpack: ${r.message}`);
            z.recycle(r.data);
        },
        show: (s) => gb(nbytes, s),
    },
    {
        job: `pack ${mib} MiB, GB/s of unpacked data`,
        native: native(['pack', 'tiles.bin', '-o', '-']),
        hold: null,
        page: (z) => () => {
            const r = z.pack(data);
            if (!r.ok) throw new Error(`pack: ${r.message}`);
            z.recycle(r.data);
        },
        show: (s) => gb(nbytes, s),
    },
];
for (const row of rows) {
    const n = timeIt(row.native);
    const p = mods.map((z) => {
        z.holdGame(row.hold);
        return timeIt(row.page(z));
    });
    console.log(`| ${row.job} | ${row.show(n)} | ${row.show(p[0])} | ${row.show(p[1])} |`);
}
// The page's own way: the job in its worker, from the request to the result
// in hand, transferred to the page; the page then asks where the blocks
// start (for the tile-info line) and hands the result it showed before back.
// The second row waits for the block offsets too, as the page's pending jobs
// do.
const pageWorker = startPageWorker(path.join(build, 'wasm'));
const gameCopy = packed.slice();
await pageWorker.ask('setGame', { bytes: gameCopy.buffer, name: 'packed.bin' }, [gameCopy.buffer]);
for (const withOffsets of [false, true]) {
    let shown = null;
    const times = [];
    // Two runs first, not counted, as for the native runs: the engine
    // compiles the module's hot code again, optimised, while the first
    // jobs run.
    for (let i = -2; i < runs; i++) {
        const t0 = process.hrtime.bigint();
        const r = await pageWorker.ask('unpack', { offset: '0', blocks: '' });
        if (!r.ok || r.data.length !== nbytes + 32) throw new Error(`unpack in the worker: ${r.message}`);
        const inHand = process.hrtime.bigint();
        const where = await pageWorker.ask('blockOffsets');
        if (!where.ok || where.offsets.length !== Math.min(r.blocks, 2048 * 256)) throw new Error(`block offsets: ${where.message}`);
        if (i >= 0) times.push(Number((withOffsets ? process.hrtime.bigint() : inHand) - t0) / 1e9);
        if (shown) await pageWorker.ask('recycle', { buffer: shown.buffer }, [shown.buffer]);
        shown = r.data;
    }
    const s = median(times);
    const n = timeIt(native(['unpack', 'packed.bin', '0', '-o', '-']));
    const how = withOffsets ? 'then the block offsets' : 'the result in hand';
    console.log(`| unpack everything (${mib} MiB) in the page's worker, ${how}, GB/s | ${gb(nbytes, n)} | ${gb(nbytes, s)} | - |`);
}
await pageWorker.stop();
// What every job's result costs on its own: a fresh copy of its size.
const copy = timeIt(() => data.slice());
console.log('');
console.log(`for comparison, a copy of ${mib} MiB into a new array under Node: ${gb(nbytes, copy)} GB/s`);
fs.rmSync(dir, { recursive: true, force: true });
