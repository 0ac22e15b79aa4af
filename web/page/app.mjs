// The page: files in, zvk's jobs through the worker, tiles drawn on the
// canvas, files out as downloads. Nothing leaves the machine. Every handler
// runs through act(), which turns any failure into the message shown, so no
// file, however broken, ends in an uncaught error.
import workerSource from 'zvk:worker-source';
import { colourToHex, greys, hexToColour, PALETTE_SIZE, parsePaletteFile, pickSixteen } from './palette.mjs';
import { wirePatches } from './patches_page.mjs';
import { makeMeter } from './meter.mjs';
import { encodeIndexedPng, isPng, MAX_PICTURE_PIXELS } from './png.mjs';
import { comparedTiles, tileDiffers, wireEditor } from './editor.mjs';
import { indicesToRgba, repaintTiles, tileCount, tilesToIndices, TILE_NBYTES, TILE_SIDE } from './tiles.mjs';

const $ = (id) => document.getElementById(id);

// A canvas this tall is drawn by every browser; longer sheets show their
// first tiles only.
const MAX_SHEET_ROWS = 2048;

const state = {
    gameName: '',
    hasGame: false,
    // {data, offset, blocks, offsets, extent, serial}; offsets null until the
    // worker's walk over the blocks answers (blockOffsets).
    unpacked: null,
    // Uint8Array, or null. Right after an unpack it is the unpacked data
    // themselves, copied on the first change (the editor's ownEdited()).
    edited: null,
    // A picture chosen before any tiles were unpacked, {name, bytes}: read
    // against them once they are.
    editedWaiting: null,
    // Edited bytes chosen before any tiles were unpacked, which unpacking
    // keeps (it drops edited data read against earlier tiles).
    editedBeforeTiles: false,
    // The picture the edited data were read from, {name, bytes}, read again
    // when "Read the picture's indices as they are" changes.
    editedPicture: null,
    palette: greys(),
    paletteColours: null, // every colour of the last palette file
    paletteName: '',
    sheet: null, // what the canvas shows: tilesToIndices() of it
    // The library's cell map of the sheet shown, {key, ok, cells, width,
    // height} or {key, ok: false, message}, and the key asked for.
    cellMap: null,
    cellMapAsked: null,
    image: null, // the canvas's ImageData
};

// The room meter and the costs overlay, measured in the worker.
const meter = makeMeter({
    ask,
    $,
    busy: (delta) => setPending(delta),
    edited: () => state.edited,
    // The edited tiles are the unpacked ones until the first change copies
    // them (editor.mjs's ownEdited()).
    unpackedSerial: (data) => (state.unpacked && data === state.unpacked.data ? state.unpacked.serial : null),
    sheet: () => state.sheet,
    zoom: () => wholeNumber('zoom', 1, 32, 4),
    where: () => ({
        offset: $('offset').value,
        oldBlocks: $('old-blocks').value.trim(),
        force: $('force').checked,
        palette: state.palette,
    }),
});

let editor = null;

// ---- messages ------------------------------------------------------------------

// The message bar sits in the page's flow, below every control, so it never
// covers one; each message is scrolled into view (no further than needed),
// and its live region reads it out.
function show(text, isError) {
    const m = $('message');
    m.textContent = text;
    m.classList.toggle('error', isError);
    $('message-box').scrollIntoView({ block: 'nearest' });
}

function say(text) {
    show(text, false);
}

function complain(text) {
    show(text, true);
}

function describe(error) {
    return error && error.message ? error.message : String(error);
}

function hexOffset(v) {
    return '0x' + v.toString(16).toUpperCase();
}

function plural(n, word) {
    return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// ---- the worker ----------------------------------------------------------------

let worker = null;
let nextId = 1;
const waiting = new Map();

function startWorker() {
    const url = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
    // The worker holds a lock of its own name for as long as it lives, so
    // that its end is seen where no error event tells of it.
    const name = `zvk-worker-${Date.now()}-${Math.random()}`;
    worker = new Worker(url, { name });
    URL.revokeObjectURL(url);
    worker.onmessage = (event) => {
        const { id, result, lockHeld } = event.data;
        if (lockHeld) return watchForEnd(worker, name);
        const resolve = waiting.get(id);
        waiting.delete(id);
        if (resolve) resolve(result);
    };
    worker.onerror = (event) => workerDied(event.message);
    // An answer that cannot be read would leave its job waiting for ever.
    worker.onmessageerror = () => workerDied('an answer of it could not be read');
}

// The lock the worker holds is granted here only once the worker has
// ended: closed, or stopped by the browser, without an error event.
function watchForEnd(watched, name) {
    navigator.locks.request(name, () => {
        if (worker === watched) workerDied('it ended without an error');
    }).catch(() => {}); // no lock to be had: only error events tell then
}

// The worker held the game, the changes made to it and the dump; a new one
// starts without them. The page's own data (the tiles, the edited data)
// stay.
function workerDied(reason) {
    worker.onerror = null;
    worker.onmessage = null;
    worker.onmessageerror = null;
    worker.terminate();
    const message = `internal error: the page's worker stopped (${reason || 'no reason given'}) and was ` +
        'started again without the game and the dump, and without the inserts not yet saved; ' +
        'open the game file again (the tiles and the edited data are kept)';
    startWorker();
    state.hasGame = false;
    // Kept for the game opened again, as data chosen before tiles are.
    state.editedBeforeTiles = state.edited !== null;
    $('game-info').textContent = '';
    for (const id of ['save-game', 'save-ips', 'save-bps']) $(id).disabled = true;
    for (const resolve of waiting.values()) resolve({ ok: false, message });
    waiting.clear();
    complain(message);
    // The new worker has none of the tiles' sizes either.
    meter.tilesChanged(null);
}

// Runs a job in the worker; the buffers listed in transfer move there.
function ask(op, args = {}, transfer = []) {
    return new Promise((resolve) => {
        const id = nextId++;
        waiting.set(id, resolve);
        worker.postMessage({ id, op, args }, transfer);
    });
}

// ---- handlers, one at a time -----------------------------------------------------

let chain = Promise.resolve();
let pending = 0;

function setPending(delta) {
    pending += delta;
    document.body.dataset.pending = String(pending);
    document.body.setAttribute('aria-busy', pending > 0 ? 'true' : 'false');
}

// Wraps a handler: handlers run one after the other, in the order of the
// events, and whatever goes wrong in one becomes the message.
function act(handler) {
    return (event) => {
        setPending(1);
        chain = chain.then(async () => {
            try {
                await handler(event);
            } catch (error) {
                complain(`internal error: ${describe(error)}`);
            } finally {
                setPending(-1);
            }
        });
    };
}

// The file chosen in an input, which is then cleared, so that choosing the
// same file again (saved again under its name, say) is read again.
function takeChosenFile(input) {
    const file = input.files && input.files[0];
    input.value = '';
    return file;
}

async function readFile(file) {
    try {
        return { ok: true, bytes: new Uint8Array(await file.arrayBuffer()) };
    } catch (error) {
        return { ok: false, message: `cannot read '${file.name}' (${describe(error)}); open it again` };
    }
}

function download(bytes, name) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.hidden = true;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function unpackedName(extension) {
    const offset = state.unpacked ? state.unpacked.offset : 0;
    return `data_${offset.toString(16).toUpperCase().padStart(6, '0')}_dec.${extension}`;
}

function baseName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
}

// ---- the tiles -------------------------------------------------------------------

// A whole number typed, held between low and high; fallback for anything else.
function wholeNumber(id, low, high, fallback) {
    const v = Number($(id).value);
    return $(id).value.trim() !== '' && Number.isInteger(v) ? Math.max(low, Math.min(high, v)) : fallback;
}

// The arrangement's select holds sprite sizes as the library read them
// ('16x16'), and 'custom' while one is typed.
function viewOptions() {
    const [width, height] = $('arrange').value.split('x').map(Number);
    return {
        columns: wholeNumber('columns', 1, 256, 16),
        nibbles: $('nibbles').value === 'low' ? 'low' : 'high',
        arrange: width > 0 && height > 0 ? { width, height } : { width: TILE_SIDE, height: TILE_SIDE },
        order: $('order').value === 'column' ? 'column' : 'row',
    };
}

function arrangementKey(tiles, options) {
    const { columns, arrange, order } = options;
    return `${tiles} ${columns} ${arrange.width}x${arrange.height} ${order}`;
}

// The cell map for `tiles` tiles in the view's arrangement, from the
// worker; draw() asks for it and draws again once it is there.
function askCellMap(tiles, options) {
    const key = arrangementKey(tiles, options);
    if (state.cellMapAsked === key) return;
    state.cellMapAsked = key;
    setPending(1);
    ask('cellMap', { tiles, columns: options.columns, arrange: options.arrange, order: options.order }).then((r) => {
        setPending(-1);
        if (state.cellMapAsked !== key) return;
        state.cellMap = { key, ...r };
        if (!r.ok) complain(r.message);
        draw();
    });
}

function shownData() {
    if (state.edited) return { data: state.edited, what: 'edited data' };
    if (state.unpacked) return { data: state.unpacked.data, what: 'unpacked data' };
    return { data: null, what: '' };
}

// The bytes the canvas shows: the edited tiles, or where "Compare" is
// ticked the unpacked ones in place of those that differ. Also says how
// many differ.
function shownTiles() {
    const { data } = shownData();
    if (!state.edited || !state.unpacked) {
        $('compare-info').textContent = '';
        return data;
    }
    // Tiles just unpacked are the edited ones themselves until the first
    // change copies them: none differs, and 64 MiB need not be compared.
    const c = state.edited === state.unpacked.data
        ? { shown: data, changed: 0, tiles: tileCount(data.length) }
        : comparedTiles(state.edited, state.unpacked.data, $('compare').checked);
    $('compare-info').textContent = c.changed === 0 ? `no tile of ${c.tiles} changed`
        : `${c.changed} of ${plural(c.tiles, 'tile')} changed` +
          ($('compare').checked ? '; the unpacked ones are shown in their place' : '');
    return c.shown;
}

// What the sheet shows: the tiles, how many of them, and whether the cell
// map it needs is at hand (else it is to be asked for).
function sheetPlan() {
    const { data, what } = shownData();
    const options = viewOptions();
    const all = data ? tileCount(data.length) : 0;
    // Whole rows of sprites.
    const spriteRows = Math.max(1, Math.floor((MAX_SHEET_ROWS * TILE_SIDE) / options.arrange.height));
    const shown = Math.min(all, spriteRows * (options.arrange.height / TILE_SIDE) * options.columns);
    const key = arrangementKey(shown, options);
    const mapReady = shown === 0 || (state.cellMap !== null && state.cellMap.key === key);
    return { data, what, options, all, shown, key, mapReady };
}

function draw() {
    const { data, what, options, all, shown, key, mapReady } = sheetPlan();
    const canvas = $('tiles');
    if (!mapReady) return askCellMap(shown, options);
    let map = null;
    if (shown > 0) map = state.cellMap.ok ? state.cellMap : { cells: new Int32Array(0), width: 0, height: 0 };
    const sheet = tilesToIndices(data ? shownTiles().subarray(0, shown * TILE_NBYTES) : new Uint8Array(0),
        { ...options, map, arrangement: key });
    state.sheet = sheet;
    canvas.width = sheet.width;
    canvas.height = sheet.height;
    state.image = null;
    if (sheet.width > 0) {
        state.image = new ImageData(indicesToRgba(sheet, state.palette), sheet.width, sheet.height);
        canvas.getContext('2d').putImageData(state.image, 0, 0);
    }
    canvas.setAttribute('aria-label', all === 0 ? 'No tiles unpacked yet'
        : `${plural(all, 'tile')} of the ${what}, ${options.columns} a row` +
          (key.endsWith(' 8x8 row') ? '' : ` in ${options.arrange.width}x${options.arrange.height} sprites, ` +
              `${options.order} order`) +
          (shown < all ? `; the first ${shown} shown` : ''));
    editor.sheetDrawn();
    layout();
    meter.redraw();
    $('tile-info').textContent = shown < all ? `The first ${shown} of ${all} tiles are shown.` : '';
}

// The CSS size of the sheet: zoom is whole pixels, the canvas itself stays
// one pixel per tile pixel.
function layout() {
    const zoom = wholeNumber('zoom', 1, 32, 4);
    const canvas = $('tiles');
    canvas.style.width = `${canvas.width * zoom}px`;
    canvas.style.height = `${canvas.height * zoom}px`;
    const grid = $('grid-overlay');
    grid.hidden = !$('grid').checked || canvas.width === 0;
    grid.style.backgroundSize = `${TILE_SIDE * zoom}px ${TILE_SIDE * zoom}px`;
    editor.layout();
    meter.resize();
}

// Whoever changes state.edited calls this with the indices of the tiles
// changed (null for all of them), so that whatever shows the edited tiles
// follows.
export function editedChanged(changedTiles) {
    // A change drawn where Compare shows the unpacked tiles would not be
    // seen: the edited tiles are shown again.
    if ($('compare').checked) {
        $('compare').checked = false;
        changedTiles = null;
    }
    if (!changedTiles || !state.image) {
        draw();
    } else {
        const shown = shownTiles();
        const dirty = repaintTiles(state.sheet, state.image.data, shown, changedTiles, state.palette, viewOptions().nibbles);
        if (dirty) $('tiles').getContext('2d').putImageData(state.image, 0, 0, dirty.x, dirty.y, dirty.width, dirty.height);
    }
    meter.tilesChanged(changedTiles);
}

function tileChanged(t) {
    if (!state.edited) return false;
    return tileDiffers(state.edited, state.unpacked ? state.unpacked.data : new Uint8Array(0), t);
}

// What the tile-info line says of tile t, and of the pixel cell ({x, y} in
// the tile) if one is given.
function showTile(t, cell) {
    const info = $('tile-info');
    if (t < 0) return;
    shownTile = { t, cell };
    const offsets = state.unpacked ? state.unpacked.offsets : null;
    const where = offsets && t < offsets.length ? `, its packed block at ${hexOffset(offsets[t])} in the game` : '';
    const edited = tileChanged(t) ? ' (changed)' : '';
    const pixel = cell ? `; pixel x ${cell.x}, y ${cell.y} of the tile` : '';
    info.textContent = `tile ${t}${edited}${where}${pixel}`;
    shownTile.line = info.textContent;
}

// The tile the tile-info line last told of, {t, cell, line}.
let shownTile = null;

// Asks where the unpacked tiles' packed blocks start, after the tiles
// themselves are shown; the tile-info line tells of them once they come.
function askBlockOffsets(unpacked) {
    setPending(1);
    ask('blockOffsets').then((r) => {
        setPending(-1);
        if (state.unpacked !== unpacked || !r.ok) return;
        unpacked.offsets = r.offsets;
        if (shownTile && $('tile-info').textContent === shownTile.line) showTile(shownTile.t, shownTile.cell);
    });
}

// ---- the palette -----------------------------------------------------------------

function buildColourInputs() {
    const box = $('colours');
    for (let k = 0; k < PALETTE_SIZE; k++) {
        const label = document.createElement('label');
        const input = document.createElement('input');
        input.type = 'color';
        input.id = `colour-${k}`;
        input.setAttribute('aria-label', `Colour ${k}`);
        input.addEventListener('input', () => {
            const colour = hexToColour(input.value.toUpperCase());
            if (!colour) return;
            state.palette[k] = colour;
            meter.roomChanged();
            draw();
        });
        label.append(`${k}`.padStart(2, '\u2007'), input);
        box.append(label);
    }
}

function showPalette() {
    meter.roomChanged();
    state.palette.forEach((colour, k) => {
        $(`colour-${k}`).value = colourToHex(colour).toLowerCase();
    });
    draw();
}

function applyPaletteFile(name) {
    const first = Number($('palette-first').value || '0');
    const picked = pickSixteen(state.paletteColours, first);
    if (!picked.ok) return complain(picked.message);
    state.palette = picked.colours;
    showPalette();
    say(`'${name}': colours ${first} to ${first + PALETTE_SIZE - 1} of ${state.paletteColours.length}`);
}

// ---- the jobs --------------------------------------------------------------------

// Tiles the page no longer shows go back to the worker, which copies a
// later large result into them rather than into fresh memory. Transferred,
// they leave the page, so nothing here can read them afterwards; the edited
// data never share them.
function handBack(unpacked) {
    const buffer = unpacked?.data.buffer;
    if (!buffer || buffer.byteLength === 0 || state.edited?.buffer === buffer) return;
    ask('recycle', { buffer }, [buffer]);
}

function resetAfterGame() {
    // Edited data chosen before any tiles stay for the new game's tiles.
    if (!state.editedBeforeTiles) state.edited = null;
    handBack(state.unpacked);
    state.unpacked = null;
    $('matches').replaceChildren();
    $('extent').textContent = '';
    $('insert-info').textContent = '';
    for (const id of ['save-bin', 'save-png', 'save-game', 'save-ips', 'save-bps']) $(id).disabled = true;
    draw();
}

async function loadGame(file) {
    if (!file) return;
    // A new game drops the tiles as a new unpack does (dropped anywhere on
    // the page, a file is taken as the game): ask first.
    if (editor.hasDrawnChanges() && !window.confirm(
        'The tiles drawn since the last insert are not in the game yet, and another game file drops them. ' +
        `Load '${file.name}' all the same?`))
        return say(`'${file.name}' was not loaded: the drawn tiles are kept (Insert puts them in the game)`);
    const read = await readFile(file);
    if (!read.ok) return complain(read.message);
    const nbytes = read.bytes.length;
    const r = await ask('setGame', { bytes: read.bytes.buffer, name: file.name }, [read.bytes.buffer]);
    if (!r.ok) return complain(r.message);
    state.gameName = file.name;
    state.hasGame = true;
    resetAfterGame();
    meter.roomChanged();
    $('game-info').textContent = `Loaded: '${file.name}', ${plural(nbytes, 'byte')}.`;
    say(`'${file.name}': ${plural(nbytes, 'byte')}`);
}

async function loadDump(file) {
    if (!file) return;
    const read = await readFile(file);
    if (!read.ok) return complain(read.message);
    const nbytes = read.bytes.length;
    const r = await ask('setDump', { bytes: read.bytes.buffer, name: file.name }, [read.bytes.buffer]);
    if (!r.ok) return complain(r.message);
    say(`dump '${file.name}': ${plural(nbytes, 'byte')}`);
}

async function find() {
    const r = await ask('find', { minBlocks: $('min-blocks').value, anyAlignment: $('any-alignment').checked });
    const list = $('matches');
    list.replaceChildren();
    if (!r.ok) return complain(r.message);
    for (const m of r.matches) {
        const item = document.createElement('li');
        // Zero tiles at a match's ends make two readings: a button for each.
        const readings = m.shorter.blocks === m.blocks ? [m] : [m, m.shorter];
        readings.forEach((reading, i) => {
            const button = document.createElement('button');
            button.type = 'button';
            const words = `${matchInWords(reading)}; unpack them`;
            button.textContent = i === 0 ? `${m.line}: ${words}` : `or ${words}`;
            button.addEventListener('click', act(() => {
                $('offset').value = hexOffset(reading.gameOffset);
                $('blocks').value = String(reading.blocks);
                return unpack();
            }));
            item.append(button);
        });
        list.append(item);
    }
    say(r.matches.map((m) => m.line).join('\n'));
}

// A match of find in words: "at 0x100: blocks 0-63 of the dump, 64 blocks".
function matchInWords(m) {
    const last = m.firstBlock + m.blocks - 1;
    const which = m.blocks === 1 ? `block ${m.firstBlock}` : `blocks ${m.firstBlock}-${last}`;
    const from = m.dumpOffset === 32 * m.firstBlock ? '' : ` (from byte ${hexOffset(m.dumpOffset)} of the dump)`;
    return `at ${hexOffset(m.gameOffset)}: ${which} of the dump${from}, ${plural(m.blocks, 'block')}`;
}

// The extent in words: "770 0x402: 770 packed bytes, from 0x100 up to 0x402".
function extentInWords(extent, offset) {
    return `${extent.line}: the packed blocks take ${plural(extent.packedNbytes, 'byte')} ` +
        `of the game, from ${hexOffset(offset)} up to ${hexOffset(extent.endOffset)}`;
}

async function unpack() {
    if (editor.hasDrawnChanges() && !window.confirm(
        'The tiles drawn since the last insert are not in the game yet, and unpacking again drops them. ' +
        'Unpack again all the same?'))
        return say('nothing was unpacked: the drawn tiles are kept (Insert puts them in the game)');
    const r = await ask('unpack', { offset: $('offset').value, blocks: $('blocks').value });
    if (!r.ok) return complain(r.message);
    const shown = state.unpacked;
    state.unpacked = {
        data: r.data, offset: r.offset, blocks: r.blocks, offsets: null, extent: r.extent, serial: r.serial,
    };
    askBlockOffsets(state.unpacked);
    $('extent').textContent = r.extent ? extentInWords(r.extent, r.offset) : '';
    $('save-bin').disabled = false;
    $('save-png').disabled = r.data.length === 0;
    const waiting = state.editedWaiting;
    state.editedWaiting = null;
    // The tiles unpacked are the edited data until something replaces them:
    // drawn on (then copied), they are what Insert puts back.
    if (!state.editedBeforeTiles) state.edited = r.data;
    state.editedBeforeTiles = false;
    editor.reset();
    handBack(shown);
    // The worker measures the new tiles while this thread draws them, after
    // the cell map the sheet waits for, if it needs another.
    const plan = sheetPlan();
    if (!plan.mapReady) askCellMap(plan.shown, plan.options);
    meter.tilesChanged(null);
    draw();
    say(r.report);
    // An edited file chosen before there were tiles is read now.
    if (waiting) await readEdited(waiting.name, waiting.bytes, r.report + '\n');
}

async function savePng() {
    const { data } = shownData();
    if (!data) return complain('unpack some tiles first');
    const options = viewOptions();
    if (tileCount(data.length) * TILE_SIDE * TILE_SIDE > MAX_PICTURE_PIXELS)
        return complain(`${plural(tileCount(data.length), 'tile')} are too many for one picture; unpack fewer blocks`);
    const tiles = tileCount(data.length);
    const map = await ask('cellMap', { tiles, columns: options.columns, arrange: options.arrange, order: options.order });
    if (!map.ok) return complain(map.message);
    const sheet = tilesToIndices(data, { ...options, map });
    const layout = await ask('layoutText', {
        offset: state.unpacked.offset, blocks: sheet.tiles, columns: sheet.columns, nibbles: options.nibbles,
        arrange: options.arrange, order: options.order,
    });
    if (!layout.ok) return complain(layout.message);
    download(encodeIndexedPng(sheet.indices, sheet.width, sheet.height, state.palette, layout.text), unpackedName('png'));
    say(`saved ${plural(sheet.tiles, 'tile')} as a ${sheet.width} x ${sheet.height} indexed PNG`);
}

// The arrangement a picture was read in (its chunk's) becomes the view's,
// with its columns where that differs.
function showArrangement(read, options) {
    if (read.columns !== options.columns) $('columns').value = String(read.columns);
    const same = read.arrange.width === options.arrange.width && read.arrange.height === options.arrange.height;
    if (!same) selectArrangement(`${read.arrange.width}x${read.arrange.height}`);
    $('order').value = read.order;
}

// Selects a sprite size, adding it to the select where it is not there.
function selectArrangement(size) {
    const select = $('arrange');
    if (![...select.options].some((o) => o.value === size)) {
        const option = document.createElement('option');
        option.value = size;
        option.textContent = size;
        select.insertBefore(option, select.querySelector('option[value="custom"]'));
    }
    select.value = size;
}

// "Custom" asks for a size in the box beside it, which the library reads in
// the page's words.
async function arrangementChosen() {
    if ($('arrange').value !== 'custom') return draw();
    $('arrange-custom').focus();
}

async function customArrangement() {
    const text = $('arrange-custom').value.trim();
    if (text === '') return;
    const r = await ask('parseArrangement', { text });
    if (!r.ok) return complain(r.message);
    selectArrangement(`${r.width}x${r.height}`);
    draw();
}

async function loadEdited(file) {
    if (!file) return;
    const read = await readFile(file);
    if (!read.ok) return complain(read.message);
    state.editedWaiting = null;
    state.editedBeforeTiles = !state.unpacked;
    $('insert-info').textContent = '';
    if (!state.unpacked && isPicture(file.name, read.bytes)) {
        // Kept until there are tiles to read it against.
        state.edited = null;
        state.editedWaiting = { name: file.name, bytes: read.bytes };
        draw();
        return say(`'${file.name}' is kept: the picture is read as the edited data once the tiles are unpacked (Unpack)`);
    }
    await readEdited(file.name, read.bytes, '');
}

function isPicture(name, bytes) {
    return isPng(bytes) || /\.png$/i.test(name);
}

async function readEdited(name, bytes, before) {
    if (isPicture(name, bytes)) {
        const tiles = tileCount(state.unpacked.data.length);
        const options = viewOptions();
        // The worker gets a copy: the page keeps the picture to read it again.
        const copy = bytes.slice();
        const r = await ask('picture', {
            bytes: copy.buffer,
            palette: state.palette,
            byIndex: $('by-index').checked,
            columns: options.columns,
            nibbles: options.nibbles,
            tiles,
            offset: state.unpacked.offset,
            arrange: options.arrange,
            order: options.order,
        }, [copy.buffer]);
        state.editedPicture = { name, bytes };
        if (!r.ok) {
            draw();
            return complain(before + r.message);
        }
        state.edited = new Uint8Array(r.tiles);
        showArrangement(r, options);
        draw();
        const how = r.reading === 'by_index' ? 'indices' : 'colours';
        return say([before + `'${name}': ${plural(tiles, 'tile')} read by their ${how}`, ...r.notes].join('\n'));
    }
    state.editedPicture = null;
    state.edited = bytes;
    draw();
    say(before + `'${name}': ${plural(bytes.length, 'byte')} of edited data`);
}

async function insert() {
    if (state.editedWaiting) return complain('unpack the tiles first: the edited data chosen are read against them');
    if (!state.edited) return complain('unpack the tiles to draw on, or give the edited data as a .bin or a .png');
    // The worker gets a copy: the page keeps its own until the insert has
    // answered, whatever becomes of the worker.
    const copy = state.edited.slice();
    const drawn = editor.mark();
    const dryRun = $('dry-run').checked;
    const r = await ask('insert', {
        offset: $('offset').value,
        data: copy.buffer,
        oldBlocks: $('old-blocks').value.trim(),
        fill: $('fill').value.trim(),
        force: $('force').checked,
        dryRun,
    }, [copy.buffer]);
    if (!r.ok) return complain(r.message);
    if (!dryRun) {
        editor.inserted(drawn);
        // The game changed: the old data the room is measured against too.
        meter.roomChanged();
    }
    $('save-game').disabled = !r.changed;
    $('save-ips').disabled = !r.changed;
    $('save-bps').disabled = !r.changed;
    $('insert-info').textContent = r.changed
        ? 'The game in this page is changed; nothing is written to disk until you save it ' +
          '(Save the changed game, or Save the change as a BPS or an IPS patch).'
        : '';
    say(r.report);
}

async function saveGame() {
    const r = await ask('game');
    if (!r.ok) return complain(r.message);
    download(r.bytes, r.name);
    say(`saved the changed game as '${r.name}'`);
}

async function saveIps() {
    const r = await ask('ips');
    if (!r.ok) return complain(r.message);
    const name = `${baseName(state.gameName)}.ips`;
    download(r.patch, name);
    say(`saved the change as '${name}': ${plural(r.records, 'record')}, ${plural(r.patch.length, 'byte')}`);
}

async function loadPalette(file) {
    if (!file) return;
    const read = await readFile(file);
    if (!read.ok) return complain(read.message);
    const r = parsePaletteFile(read.bytes);
    if (!r.ok) return complain(`palette '${file.name}': ${r.message}`);
    state.paletteColours = r.colours;
    state.paletteName = file.name;
    applyPaletteFile(file.name);
}

// ---- wiring ----------------------------------------------------------------------

const loaders = { game: loadGame, dump: loadDump, edited: loadEdited, palette: loadPalette };

function dropKind(target) {
    const section = target instanceof Element ? target.closest('[data-drop]') : null;
    return section ? section.dataset.drop : 'game';
}

function wire() {
    loaders.patch = wirePatches({
        ask, act, say, complain, download,
        gameName: () => state.gameName,
        changed: (isChanged) => {
            meter.roomChanged();
            for (const id of ['save-game', 'save-ips', 'save-bps']) $(id).disabled = !isChanged;
        },
    }, $('save-bps'));
    for (const [id, load] of Object.entries(loaders))
        $(id).addEventListener('change', act((event) => load(takeChosenFile(event.target))));
    $('find').addEventListener('click', act(find));
    $('unpack').addEventListener('click', act(unpack));
    for (const id of ['offset', 'blocks'])
        $(id).addEventListener('keydown', (event) => {
            if (event.key === 'Enter') act(unpack)(event);
        });
    $('save-bin').addEventListener('click', act(() => {
        if (!state.unpacked) return complain('unpack some tiles first');
        download(state.unpacked.data, unpackedName('bin'));
        say(`saved ${plural(state.unpacked.data.length, 'byte')} as '${unpackedName('bin')}'`);
    }));
    $('save-png').addEventListener('click', act(savePng));
    $('by-index').addEventListener('change', act(() => {
        const picture = state.editedPicture;
        if (picture && state.unpacked && !state.editedWaiting) return readEdited(picture.name, picture.bytes, '');
    }));
    $('insert').addEventListener('click', act(insert));
    $('save-game').addEventListener('click', act(saveGame));
    $('save-ips').addEventListener('click', act(saveIps));
    for (const id of ['columns', 'nibbles', 'compare', 'order']) $(id).addEventListener('change', act(draw));
    $('arrange').addEventListener('change', act(arrangementChosen));
    $('arrange-custom').addEventListener('change', act(customArrangement));
    $('zoom').addEventListener('input', () => layout());
    $('costs').addEventListener('change', () => meter.redraw());
    // change too: a field emptied or filled without typing sends no input.
    for (const id of ['offset', 'old-blocks']) {
        for (const type of ['input', 'change']) $(id).addEventListener(type, () => meter.roomChanged());
    }
    $('force').addEventListener('change', () => meter.roomChanged());
    $('grid').addEventListener('change', () => layout());
    $('palette-first').addEventListener('change', act(() => {
        if (state.paletteColours) applyPaletteFile(state.paletteName);
    }));
    $('palette-greys').addEventListener('click', act(() => {
        state.palette = greys();
        state.paletteColours = null;
        showPalette();
        say('palette: 16 greys');
    }));
    let dropSection = null;
    const mark = (section) => {
        if (dropSection) dropSection.classList.remove('drop-target');
        dropSection = section;
        if (dropSection) dropSection.classList.add('drop-target');
    };
    document.addEventListener('dragover', (event) => {
        event.preventDefault();
        const section = event.target instanceof Element ? event.target.closest('[data-drop]') : null;
        mark(section || document.querySelector('[data-drop="game"]'));
    });
    document.addEventListener('dragleave', (event) => {
        if (!event.relatedTarget) mark(null);
    });
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        mark(null);
        const file = event.dataTransfer && event.dataTransfer.files[0];
        const kind = dropKind(event.target);
        if (file) act(() => loaders[kind](file))();
    });
}

window.addEventListener('error', (event) => complain(`internal error: ${event.message}`));
window.addEventListener('unhandledrejection', (event) => complain(`internal error: ${describe(event.reason)}`));

setPending(0);
buildColourInputs();
editor = wireEditor({
    state, editedChanged, showTile,
    nibbles: () => viewOptions().nibbles,
    zoom: () => wholeNumber('zoom', 1, 32, 4),
});
showPalette();
wire();
startWorker();
