// The page: files in, zvk's jobs through the worker, tiles drawn on the
// canvas, files out as downloads. Nothing leaves the machine. Every handler
// runs through act(), which turns any failure into the message shown, so no
// file, however broken, ends in an uncaught error.
import workerSource from 'zvk:worker-source';
import { colourToHex, greys, hexToColour, PALETTE_SIZE, parsePaletteFile, pickSixteen } from './palette.mjs';
import { encodeIndexedPng, isPng, MAX_PICTURE_PIXELS, readPicture } from './png.mjs';
import { indicesToRgba, indicesToTiles, tileAt, tileCount, tilesToIndices, TILE_NBYTES, TILE_SIDE } from './tiles.mjs';

const $ = (id) => document.getElementById(id);

// A canvas this tall is drawn by every browser; longer sheets show their
// first tiles only.
const MAX_SHEET_ROWS = 2048;

const state = {
    gameName: '',
    hasGame: false,
    unpacked: null, // {data, offset, blocks, offsets, extent}
    edited: null, // Uint8Array, or null
    editedAway: false, // with the worker during an insert
    palette: greys(),
    paletteColours: null, // every colour of the last palette file
    paletteName: '',
    sheet: null, // what the canvas shows: tilesToIndices() of it
    cursor: -1,
};

// ---- messages ------------------------------------------------------------------

function say(text) {
    const m = $('message');
    m.textContent = text;
    m.classList.remove('error');
}

function complain(text) {
    const m = $('message');
    m.textContent = text;
    m.classList.add('error');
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
    worker = new Worker(url);
    worker.onmessage = (event) => {
        const { id, result } = event.data;
        const resolve = waiting.get(id);
        waiting.delete(id);
        if (resolve) resolve(result);
    };
    worker.onerror = (event) => {
        const message = `internal error: the page's worker failed (${event.message || 'no reason given'}); reload the page`;
        for (const resolve of waiting.values()) resolve({ ok: false, message });
        waiting.clear();
        complain(message);
    };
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

function viewOptions() {
    return { columns: wholeNumber('columns', 1, 256, 16), nibbles: $('nibbles').value === 'low' ? 'low' : 'high' };
}

function shownData() {
    if (state.edited && !state.editedAway) return { data: state.edited, what: 'edited data' };
    if (state.unpacked) return { data: state.unpacked.data, what: 'unpacked data' };
    return { data: null, what: '' };
}

function draw() {
    if (state.editedAway) return;
    const { data, what } = shownData();
    const canvas = $('tiles');
    const options = viewOptions();
    const all = data ? tileCount(data.length) : 0;
    const shown = Math.min(all, MAX_SHEET_ROWS * options.columns);
    const sheet = tilesToIndices(data ? data.subarray(0, shown * TILE_NBYTES) : new Uint8Array(0), options);
    state.sheet = sheet;
    canvas.width = sheet.width;
    canvas.height = sheet.height;
    if (sheet.width > 0) {
        const image = new ImageData(indicesToRgba(sheet, state.palette), sheet.width, sheet.height);
        canvas.getContext('2d').putImageData(image, 0, 0);
    }
    canvas.setAttribute('aria-label', all === 0 ? 'No tiles unpacked yet'
        : `${plural(all, 'tile')} of the ${what}, ${options.columns} a row` +
          (shown < all ? `; the first ${shown} shown` : ''));
    if (state.cursor >= sheet.tiles) state.cursor = -1;
    layout();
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
    const cursor = $('cursor');
    cursor.hidden = state.cursor < 0 || !state.sheet;
    if (!cursor.hidden) {
        const side = TILE_SIDE * zoom;
        cursor.style.left = `${(state.cursor % state.sheet.columns) * side}px`;
        cursor.style.top = `${Math.floor(state.cursor / state.sheet.columns) * side}px`;
        cursor.style.width = `${side}px`;
        cursor.style.height = `${side}px`;
    }
}

function showTile(t) {
    const info = $('tile-info');
    if (t < 0) return;
    const offsets = state.unpacked ? state.unpacked.offsets : null;
    const where = offsets && t < offsets.length ? `, its packed block at ${hexOffset(offsets[t])} in the game` : '';
    const edited = state.edited ? ' (edited data)' : '';
    info.textContent = `tile ${t}${edited}${where}`;
}

function tileUnderPointer(event) {
    const canvas = $('tiles');
    const rect = canvas.getBoundingClientRect();
    if (!state.sheet || rect.width === 0 || rect.height === 0) return -1;
    const x = Math.floor(((event.clientX - rect.left) * canvas.width) / rect.width);
    const y = Math.floor(((event.clientY - rect.top) * canvas.height) / rect.height);
    return tileAt(x, y, state.sheet);
}

function moveCursor(event) {
    const sheet = state.sheet;
    if (!sheet || sheet.tiles === 0) return;
    const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -sheet.columns, ArrowDown: sheet.columns };
    let t = state.cursor < 0 ? 0 : state.cursor;
    if (event.key in steps) t += steps[event.key];
    else if (event.key === 'Home') t = 0;
    else if (event.key === 'End') t = sheet.tiles - 1;
    else return;
    event.preventDefault();
    state.cursor = Math.max(0, Math.min(sheet.tiles - 1, t));
    layout();
    showTile(state.cursor);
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
            draw();
        });
        label.append(`${k}`.padStart(2, '\u2007'), input);
        box.append(label);
    }
}

function showPalette() {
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

function resetAfterGame() {
    state.unpacked = null;
    state.edited = null;
    state.cursor = -1;
    $('matches').replaceChildren();
    $('extent').textContent = '';
    for (const id of ['save-bin', 'save-png', 'save-game', 'save-ips']) $(id).disabled = true;
    draw();
}

async function loadGame(file) {
    if (!file) return;
    const read = await readFile(file);
    if (!read.ok) return complain(read.message);
    const nbytes = read.bytes.length;
    const r = await ask('setGame', { bytes: read.bytes.buffer, name: file.name }, [read.bytes.buffer]);
    if (!r.ok) return complain(r.message);
    state.gameName = file.name;
    state.hasGame = true;
    resetAfterGame();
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
            const action = `unpack ${plural(reading.blocks, 'block')} at ${hexOffset(reading.gameOffset)}`;
            button.textContent = i === 0 ? `${m.line} \u2013 ${action}` : action;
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

async function unpack() {
    if ($('blocks').validity.badInput) return complain("the block count is not a decimal count; write it like 64");
    const r = await ask('unpack', { offset: $('offset').value, blocks: $('blocks').value });
    if (!r.ok) return complain(r.message);
    state.unpacked = { data: r.data, offset: r.offset, blocks: r.blocks, offsets: r.offsets, extent: r.extent };
    state.edited = null;
    state.cursor = -1;
    $('extent').textContent = r.extent ? r.extent.line : '';
    $('save-bin').disabled = false;
    $('save-png').disabled = r.data.length === 0;
    draw();
    say(`unpacked ${plural(r.data.length, 'byte')} (${plural(r.blocks, 'block')}) from ${hexOffset(r.offset)}` +
        (r.extent ? '' : ' to the end of the file'));
}

function savePng() {
    const { data } = shownData();
    if (!data) return complain('unpack some tiles first');
    const options = viewOptions();
    if (tileCount(data.length) * TILE_SIDE * TILE_SIDE > MAX_PICTURE_PIXELS)
        return complain(`${plural(tileCount(data.length), 'tile')} are too many for one picture; unpack fewer blocks`);
    const sheet = tilesToIndices(data, options);
    download(encodeIndexedPng(sheet.indices, sheet.width, sheet.height, state.palette), unpackedName('png'));
    say(`saved ${plural(sheet.tiles, 'tile')} as a ${sheet.width} x ${sheet.height} indexed PNG`);
}

async function loadEdited(file) {
    if (!file) return;
    const read = await readFile(file);
    if (!read.ok) return complain(read.message);
    state.edited = null;
    if (isPng(read.bytes) || /\.png$/i.test(file.name)) {
        if (!state.unpacked) {
            draw();
            return complain('unpack the tiles first: a picture gives back as many tiles as were unpacked');
        }
        const tiles = tileCount(state.unpacked.data.length);
        const picture = readPicture(read.bytes, state.palette, tiles);
        if (!picture.ok) {
            draw();
            return complain(picture.message);
        }
        state.edited = indicesToTiles(picture.indices, picture.width, tiles, viewOptions());
        draw();
        return say(`'${file.name}': ${plural(tiles, 'tile')} read by their ${picture.byIndex ? 'indices' : 'colours'}`);
    }
    state.edited = read.bytes;
    draw();
    say(`'${file.name}': ${plural(read.bytes.length, 'byte')} of edited data`);
}

async function insert() {
    if (!state.edited) return complain('give the edited data first, as a .bin or a .png');
    const edited = state.edited;
    state.editedAway = true;
    let r;
    try {
        r = await ask('insert', {
            offset: $('offset').value,
            data: edited.buffer,
            oldBlocks: $('old-blocks').value.trim(),
            fill: $('fill').value.trim(),
            force: $('force').checked,
            dryRun: $('dry-run').checked,
        }, [edited.buffer]);
    } finally {
        state.editedAway = false;
    }
    if (r.data) state.edited = new Uint8Array(r.data);
    draw();
    if (!r.ok) return complain(r.message);
    $('save-game').disabled = !r.changed;
    $('save-ips').disabled = !r.changed;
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
    for (const [id, load] of Object.entries(loaders))
        $(id).addEventListener('change', act((event) => load(event.target.files[0])));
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
    $('insert').addEventListener('click', act(insert));
    $('save-game').addEventListener('click', act(saveGame));
    $('save-ips').addEventListener('click', act(saveIps));
    for (const id of ['columns', 'nibbles']) $(id).addEventListener('change', act(draw));
    $('zoom').addEventListener('input', () => layout());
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
    const canvas = $('tiles');
    canvas.addEventListener('mousemove', (event) => showTile(tileUnderPointer(event)));
    canvas.addEventListener('keydown', moveCursor);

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
showPalette();
wire();
startWorker();
