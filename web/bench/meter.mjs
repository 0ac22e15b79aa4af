// The room meter's update on a sheet of 4,096 tiles, through the worker's
// own code (web/page/meter_worker.mjs) and the WebAssembly modules under
// Node: one tile changed, and a stroke over 16 tiles, each measured again
// and the room taken from insert's fit check; beside them the whole-sheet
// measure, insert's full plan (a dry run) and the advice where the tiles do
// not fit. Medians of many runs, in microseconds.
//
//   node web/bench/meter.mjs [BUILD_DIR] [--tiles N] [--runs N]
//
// BUILD_DIR is the web build (build/web by default: its wasm/).
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { greys } from '../page/palette.mjs';
import { advice, changeTiles, newCosts, room, setTiles } from '../page/meter_worker.mjs';
import { instantiate, simdSupported } from '../js/zvk.mjs';
import { concat, random, tiles } from '../test/support_data.mjs';
import { medianSeconds } from './timing.mjs';

const { values: opts, positionals } = parseArgs({
    allowPositionals: true,
    options: { tiles: { type: 'string', default: '4096' }, runs: { type: 'string', default: '301' } },
});
const build = path.resolve(positionals[0] ?? 'build/web');
const count = Number(opts.tiles);
const runs = Number(opts.runs);

// Median microseconds of job(i) over the runs.
function timeIt(job) {
    return medianSeconds(job, runs) * 1e6;
}

function check(r, what) {
    if (!r.ok) throw new Error(`${what}: ${r.message}`);
    return r;
}

const sheet = tiles(count, 1);
const OFFSET = 0x100;
const zvkFor = async (name) => instantiate(fs.readFileSync(path.join(build, 'wasm', `zvk-${name}.wasm`)));
const mods = [await zvkFor('simd'), await zvkFor('plain')];
const packed = check(mods[0].pack(sheet), 'pack').data;
const game = concat(random(2).bytes(OFFSET), packed, random(3).bytes(4096));
const rng = random(4);
// A few edits to cycle through, made before the clock runs.
const edits = Array.from({ length: 64 }, () => {
    const first = rng.below(count - 16);
    return { first, bytes: rng.bytes(32 * 16) };
});

console.log(`node ${process.version}, WebAssembly SIMD ${simdSupported() ? 'supported' : 'not supported'}`);
console.log(`sheet: ${count} tiles (${sheet.length} bytes), packed ${packed.length - 1} bytes at ${OFFSET} in a game of ${game.length}; median of ${runs}`);
console.log('');
console.log('| job | SIMD module, us | plain module, us |');
console.log('|---|---|---|');

const rows = [
    {
        job: 'one tile changed: measured again, and the room',
        run: (zvk, costs) => (i) => {
            const e = edits[i % edits.length];
            check(changeTiles(zvk, costs, [e.first], e.bytes.subarray(0, 32)), 'change');
            check(room(zvk, costs, game, OFFSET), 'room');
        },
    },
    {
        job: 'a stroke over 16 tiles: measured again, and the room',
        run: (zvk, costs) => (i) => {
            const e = edits[i % edits.length];
            const list = Array.from({ length: 16 }, (_, k) => e.first + k);
            check(changeTiles(zvk, costs, list, e.bytes), 'change');
            check(room(zvk, costs, game, OFFSET), 'room');
        },
    },
    {
        job: 'the room alone (insert\'s fit check on the kept total)',
        run: (zvk, costs) => () => check(room(zvk, costs, game, OFFSET), 'room'),
    },
    {
        job: `every tile measured (${count})`,
        run: (zvk, costs) => () => check(setTiles(zvk, costs, sheet), 'set'),
    },
    {
        job: 'insert\'s whole plan, a dry run (for comparison)',
        run: (zvk) => () => check(zvk.insert(game, OFFSET, sheet, { dryRun: true, force: true }), 'insert'),
    },
    {
        job: 'the advice: the 5 costliest tiles and their simpler forms',
        run: (zvk, costs) => () => check(advice(zvk, costs, 100, greys()), 'advice'),
    },
];
for (const row of rows) {
    const times = mods.map((zvk) => {
        const costs = newCosts();
        check(setTiles(zvk, costs, sheet), 'set');
        return timeIt(row.run(zvk, costs));
    });
    console.log(`| ${row.job} | ${times[0].toFixed(1)} | ${times[1].toFixed(1)} |`);
}
