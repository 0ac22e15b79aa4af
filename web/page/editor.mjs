// Drawing on the tiles: pencil, fill within a tile, colour pick, a selection
// of tiles to copy, paste, flip and mirror, and undo and redo, from the
// pointer and from the keyboard alike. The edited tiles (state.edited) are
// changed in place; every change ends in page.editedChanged(tiles). Undo
// keeps, for each step, the bytes before and after of the tiles it changed
// only.
import { cellAt, setTilePixel, sheetPixelOf, tilePixel, TILE_NBYTES, TILE_SIDE } from './tiles.mjs';
import { PALETTE_SIZE } from './palette.mjs';

const $ = (id) => document.getElementById(id);

const MAX_UNDO_STEPS = 500;
// The inserted state once no undo or redo leads back to it.
const UNREACHABLE = Object.freeze({});
const NO_PIXEL = 255; // in a copied block, a cell without a tile
const TOOLS = ['pencil', 'fill', 'pick', 'select'];
const TOOL_KEYS = { p: 'pencil', f: 'fill', i: 'pick', s: 'select' };
const TOOL_NAMES = { pencil: 'pencil', fill: 'fill within a tile', pick: 'colour pick', select: 'select tiles' };

function plural(n, word) {
    return `${n} ${word}${n === 1 ? '' : 's'}`;
}

// Tiles in words: "tile 5", "tiles 2 and 3", "4 tiles".
function tilesInWords(tiles) {
    if (tiles.length === 1) return `tile ${tiles[0]}`;
    if (tiles.length === 2) return `tiles ${tiles[0]} and ${tiles[1]}`;
    return plural(tiles.length, 'tile');
}

// ---- undo and redo -------------------------------------------------------------

// A step: the tiles it changed, in order, and their bytes before and after,
// 32 a tile.
function makeStep(what, tiles, data, before) {
    const after = new Uint8Array(tiles.length * TILE_NBYTES);
    tiles.forEach((t, i) => after.set(data.subarray(t * TILE_NBYTES, (t + 1) * TILE_NBYTES), i * TILE_NBYTES));
    return { what, tiles, before, after };
}

function putStepBytes(data, step, bytes) {
    step.tiles.forEach((t, i) => data.set(bytes.subarray(i * TILE_NBYTES, (i + 1) * TILE_NBYTES), t * TILE_NBYTES));
}

// The tiles a step touches, with their bytes from before it: the step is
// made at the end of a stroke from those whose bytes then differ, and named
// by what(tiles) of them.
function beginChange() {
    return new Map();
}

function touchTile(change, data, tile) {
    if (!change.has(tile)) change.set(tile, data.slice(tile * TILE_NBYTES, (tile + 1) * TILE_NBYTES));
}

function finishChange(change, data, what) {
    const tiles = [];
    const befores = [];
    for (const [t, before] of change) {
        const now = data.subarray(t * TILE_NBYTES, (t + 1) * TILE_NBYTES);
        if (before.some((v, i) => v !== now[i])) {
            tiles.push(t);
            befores.push(before);
        }
    }
    if (tiles.length === 0) return null;
    const before = new Uint8Array(tiles.length * TILE_NBYTES);
    befores.forEach((b, i) => before.set(b, i * TILE_NBYTES));
    return makeStep(what(tiles), tiles, data, before);
}

// ---- pixels ------------------------------------------------------------------

// The pixels of a line from (x0, y0) to (x1, y1), both ends included, so
// that a quick stroke leaves no gaps.
function linePixels(x0, y0, x1, y1) {
    const out = [];
    const dx = Math.abs(x1 - x0);
    const dy = -Math.abs(y1 - y0);
    const sx = x0 < x1 ? 1 : -1;
    const sy = y0 < y1 ? 1 : -1;
    let err = dx + dy;
    for (;;) {
        out.push([x0, y0]);
        if (x0 === x1 && y0 === y1) return out;
        const e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Flood fill of the pixels of one tile joined to (x, y) side by side that
// have its index; returns whether any changed.
function fillInTile(data, tile, x, y, index, nibbles) {
    const target = tilePixel(data, tile, x, y, nibbles);
    if (target === index) return false;
    const todo = [[x, y]];
    let changed = false;
    while (todo.length > 0) {
        const [px, py] = todo.pop();
        if (px < 0 || py < 0 || px >= TILE_SIDE || py >= TILE_SIDE) continue;
        if (tilePixel(data, tile, px, py, nibbles) !== target) continue;
        if (!setTilePixel(data, tile, px, py, index, nibbles)) continue; // past the end of the data
        changed = true;
        todo.push([px + 1, py], [px - 1, py], [px, py + 1], [px, py - 1]);
    }
    return changed;
}

// The pixels of a rectangle of the sheet, row by row; NO_PIXEL where no tile is.
function readBlock(data, sheet, x0, y0, width, height, nibbles) {
    const block = new Uint8Array(width * height).fill(NO_PIXEL);
    for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) {
            const cell = cellAt(x0 + x, y0 + y, sheet);
            if (cell) block[y * width + x] = tilePixel(data, cell.tile, cell.x, cell.y, nibbles);
        }
    return { width, height, pixels: block };
}

function writeBlock(data, sheet, x0, y0, block, change, nibbles) {
    for (let y = 0; y < block.height; y++)
        for (let x = 0; x < block.width; x++) {
            const v = block.pixels[y * block.width + x];
            const cell = v === NO_PIXEL ? null : cellAt(x0 + x, y0 + y, sheet);
            if (!cell) continue;
            touchTile(change, data, cell.tile);
            setTilePixel(data, cell.tile, cell.x, cell.y, v, nibbles);
        }
}

function flipBlock(block, vertical) {
    const { width, height, pixels } = block;
    const out = new Uint8Array(pixels.length);
    for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) {
            const from = vertical ? (height - 1 - y) * width + x : y * width + (width - 1 - x);
            out[y * width + x] = pixels[from];
        }
    return { width, height, pixels: out };
}

// ---- the editor --------------------------------------------------------------

// page: { state, editedChanged(tiles), nibbles(), zoom(), showTile(t, cell) }.
export function wireEditor(page) {
    const { state } = page;
    const canvas = $('tiles');
    const ed = {
        data: null, // the edited data the history belongs to
        tool: 'pencil',
        colour: 1,
        cursor: null, // {x, y}, a pixel of the sheet
        undo: [],
        redo: [],
        clean: null, // the last step done when the tiles were last inserted or replaced
        stroke: null, // {change, last: [x, y]} while the pointer paints
        selection: null, // {c0, r0, c1, r1}, cells of 8x8 pixels, inclusive
        anchor: null, // the cell a selection from the keyboard grows from
        dragging: false,
        clipboard: null,
    };

    function tell(text) {
        $('editor-info').textContent = text;
    }

    function usable() {
        return state.edited !== null && state.sheet !== null && state.sheet.tiles > 0;
    }

    // The edited data to change in place. Right after an unpack they are
    // the unpacked data themselves, which Compare and the changed tiles
    // are told against: the first change makes them a copy of their own.
    function ownEdited() {
        if (state.unpacked && state.edited === state.unpacked.data) {
            const copy = state.edited.slice();
            if (ed.data === state.edited) ed.data = copy;
            state.edited = copy;
        }
        return state.edited;
    }

    // ---- steps ----

    function done(step) {
        if (!step) return;
        if (ed.redo.includes(ed.clean)) ed.clean = UNREACHABLE;
        ed.undo.push(step);
        ed.redo = [];
        if (ed.undo.length > MAX_UNDO_STEPS) {
            const oldest = ed.undo.shift();
            if (ed.clean === null || ed.clean === oldest) ed.clean = UNREACHABLE;
        }
        showHistory();
    }

    // Moves the last step of one list to the other, with its tiles' bytes
    // from before (undo) or after (redo) it.
    function replay(from, to, bytesOf, words) {
        const step = from.pop();
        if (!step) return tell(`nothing to ${words.none}`);
        putStepBytes(ownEdited(), step, bytesOf(step));
        to.push(step);
        showHistory();
        page.editedChanged(step.tiles);
        tell(`${words.done}: the ${step.what}`);
    }

    function undoStep() {
        replay(ed.undo, ed.redo, (step) => step.before, { none: 'undo', done: 'undone' });
    }

    function redoStep() {
        replay(ed.redo, ed.undo, (step) => step.after, { none: 'redo', done: 'redone' });
    }

    function showHistory() {
        $('undo').disabled = ed.undo.length === 0;
        $('redo').disabled = ed.redo.length === 0;
    }

    function lastStep() {
        return ed.undo.length > 0 ? ed.undo[ed.undo.length - 1] : null;
    }

    // ---- tools ----

    function chooseTool(tool) {
        ed.tool = tool;
        for (const t of TOOLS) $(`tool-${t}`).setAttribute('aria-pressed', String(t === tool));
        ed.anchor = null;
        tell(`tool: ${TOOL_NAMES[tool]}`);
    }

    function chooseColour(k) {
        ed.colour = ((k % PALETTE_SIZE) + PALETTE_SIZE) % PALETTE_SIZE;
        const radio = $(`paint-colour-${ed.colour}`);
        if (radio) radio.checked = true;
        showColour();
    }

    function showColour() {
        const [r, g, b] = state.palette[ed.colour];
        $('colour-swatch').style.background = `rgb(${r}, ${g}, ${b})`;
        $('colour-current').textContent = `colour ${ed.colour}`;
    }

    function paintPixel(change, x, y) {
        const cell = cellAt(x, y, state.sheet);
        if (!cell) return null;
        touchTile(change, ownEdited(), cell.tile);
        return setTilePixel(state.edited, cell.tile, cell.x, cell.y, ed.colour, page.nibbles()) ? cell.tile : null;
    }

    function paintLine(change, from, to) {
        const changed = new Set();
        for (const [x, y] of linePixels(from[0], from[1], to[0], to[1])) {
            const t = paintPixel(change, x, y);
            if (t !== null) changed.add(t);
        }
        if (changed.size > 0) page.editedChanged([...changed]);
    }

    function fillAt(x, y) {
        const cell = cellAt(x, y, state.sheet);
        if (!cell) return;
        const change = beginChange();
        touchTile(change, ownEdited(), cell.tile);
        fillInTile(state.edited, cell.tile, cell.x, cell.y, ed.colour, page.nibbles());
        const step = finishChange(change, state.edited, () => `fill of tile ${cell.tile}`);
        done(step);
        if (step) page.editedChanged(step.tiles);
    }

    function pickAt(x, y) {
        const cell = cellAt(x, y, state.sheet);
        if (!cell) return;
        chooseColour(tilePixel(state.edited, cell.tile, cell.x, cell.y, page.nibbles()));
        tell(`picked colour ${ed.colour} from tile ${cell.tile}`);
    }

    function pixelStroke(x, y) {
        const change = beginChange();
        paintLine(change, [x, y], [x, y]);
        done(finishChange(change, state.edited, (tiles) => `pencil stroke in ${tilesInWords(tiles)}`));
    }

    // ---- selection, copy and paste ----

    function cellOf(p) {
        return { c: Math.floor(p.x / TILE_SIDE), r: Math.floor(p.y / TILE_SIDE) };
    }

    function select(a, b) {
        ed.selection = {
            c0: Math.min(a.c, b.c), r0: Math.min(a.r, b.r), c1: Math.max(a.c, b.c), r1: Math.max(a.r, b.r),
        };
        layout();
    }

    function selectionInWords() {
        const s = ed.selection;
        return `${s.c1 - s.c0 + 1} x ${s.r1 - s.r0 + 1} tiles`;
    }

    // The selection, or else the tile under the cursor.
    function targetRect() {
        if (ed.selection) return ed.selection;
        if (!ed.cursor) return null;
        const { c, r } = cellOf(ed.cursor);
        return { c0: c, r0: r, c1: c, r1: r };
    }

    function blockOf(rect) {
        return readBlock(state.edited, state.sheet, rect.c0 * TILE_SIDE, rect.r0 * TILE_SIDE,
            (rect.c1 - rect.c0 + 1) * TILE_SIDE, (rect.r1 - rect.r0 + 1) * TILE_SIDE, page.nibbles());
    }

    function copy() {
        if (!usable()) return;
        const rect = targetRect();
        if (!rect) return tell('select some tiles first (the select tool, or S and Space)');
        ed.clipboard = blockOf(rect);
        tell(`copied ${rect.c1 - rect.c0 + 1} x ${rect.r1 - rect.r0 + 1} tiles`);
    }

    function putBlock(block, x0, y0, what) {
        const change = beginChange();
        writeBlock(ownEdited(), state.sheet, x0, y0, block, change, page.nibbles());
        const step = finishChange(change, state.edited, (tiles) => what(tiles.length));
        done(step);
        if (step) page.editedChanged(step.tiles);
        return step;
    }

    function paste() {
        if (!usable()) return;
        if (!ed.clipboard) return tell('copy some tiles first');
        if (!ed.cursor) return tell('choose where to paste first: point at a tile or move the cursor there');
        const { c, r } = cellOf(ed.cursor);
        const cols = ed.clipboard.width / TILE_SIDE;
        const rows = ed.clipboard.height / TILE_SIDE;
        putBlock(ed.clipboard, c * TILE_SIDE, r * TILE_SIDE, (n) => `paste into ${plural(n, 'tile')}`);
        select({ c, r }, { c: c + cols - 1, r: r + rows - 1 });
        tell(`pasted ${cols} x ${rows} tiles; they are selected`);
    }

    function flip(vertical) {
        if (!usable()) return;
        const rect = targetRect();
        if (!rect) return tell('select some tiles first (the select tool, or S and Space)');
        const word = vertical ? 'flip' : 'mirror';
        putBlock(flipBlock(blockOf(rect), vertical), rect.c0 * TILE_SIDE, rect.r0 * TILE_SIDE,
            (n) => `${word} of ${plural(n, 'tile')}`);
        tell(`${vertical ? 'flipped' : 'mirrored'} ${rect.c1 - rect.c0 + 1} x ${rect.r1 - rect.r0 + 1} tiles`);
    }

    // ---- the cursor ----

    function setCursor(x, y) {
        const sheet = state.sheet;
        ed.cursor = { x: Math.max(0, Math.min(sheet.width - 1, x)), y: Math.max(0, Math.min(sheet.height - 1, y)) };
        layout();
        const cell = cellAt(ed.cursor.x, ed.cursor.y, sheet);
        page.showTile(cell ? cell.tile : -1, cell);
    }

    function layout() {
        const zoom = page.zoom();
        const cursor = $('cursor');
        cursor.hidden = !ed.cursor || !usable();
        if (!cursor.hidden) {
            cursor.style.left = `${ed.cursor.x * zoom}px`;
            cursor.style.top = `${ed.cursor.y * zoom}px`;
            cursor.style.width = `${zoom}px`;
            cursor.style.height = `${zoom}px`;
        }
        const box = $('selection');
        const s = ed.selection;
        box.hidden = !s || !usable();
        if (!box.hidden) {
            const side = TILE_SIDE * zoom;
            box.style.left = `${s.c0 * side}px`;
            box.style.top = `${s.r0 * side}px`;
            box.style.width = `${(s.c1 - s.c0 + 1) * side}px`;
            box.style.height = `${(s.r1 - s.r0 + 1) * side}px`;
        }
    }

    // ---- the tool at a pixel, from the pointer or the keyboard ----

    function useToolAt(x, y) {
        if (ed.tool === 'fill') return fillAt(x, y);
        if (ed.tool === 'pick') return pickAt(x, y);
        if (ed.tool === 'pencil') return pixelStroke(x, y);
        // The select tool from the keyboard: Space starts a selection at the
        // cursor, which then grows with it, and Space again ends it.
        const cell = cellOf({ x, y });
        if (ed.anchor) {
            ed.anchor = null;
            tell(`selected ${selectionInWords()}`);
        } else {
            ed.anchor = cell;
            select(cell, cell);
            tell('selecting: move the cursor to the opposite corner, then press Space');
        }
    }

    function sheetPixel(event) {
        const rect = canvas.getBoundingClientRect();
        if (rect.width === 0 || rect.height === 0) return null;
        return {
            x: Math.floor(((event.clientX - rect.left) * canvas.width) / rect.width),
            y: Math.floor(((event.clientY - rect.top) * canvas.height) / rect.height),
        };
    }

    function pointerDown(event) {
        if (event.button !== 0 || !usable()) return;
        const p = sheetPixel(event);
        if (!p || !cellAt(p.x, p.y, state.sheet)) return;
        event.preventDefault();
        canvas.focus({ preventScroll: true });
        canvas.setPointerCapture(event.pointerId);
        setCursor(p.x, p.y);
        if (ed.tool === 'pencil') {
            ed.stroke = { change: beginChange(), last: [p.x, p.y] };
            paintLine(ed.stroke.change, ed.stroke.last, ed.stroke.last);
        } else if (ed.tool === 'select') {
            ed.anchor = null;
            ed.dragging = cellOf(p);
            select(ed.dragging, ed.dragging);
        } else {
            useToolAt(p.x, p.y);
        }
    }

    function pointerMove(event) {
        const p = sheetPixel(event);
        if (!p || !state.sheet) return;
        const cell = cellAt(p.x, p.y, state.sheet);
        if (ed.stroke) {
            paintLine(ed.stroke.change, ed.stroke.last, [p.x, p.y]);
            ed.stroke.last = [p.x, p.y];
        } else if (ed.dragging) {
            select(ed.dragging, cellOf(p));
        }
        page.showTile(cell ? cell.tile : -1, cell);
    }

    function pointerUp() {
        if (ed.stroke) {
            done(finishChange(ed.stroke.change, state.edited, (tiles) => `pencil stroke in ${tilesInWords(tiles)}`));
            ed.stroke = null;
        }
        if (ed.dragging) {
            ed.dragging = false;
            tell(`selected ${selectionInWords()}`);
        }
    }

    function keyDown(event) {
        if (!usable() || event.altKey || event.ctrlKey || event.metaKey) return;
        const sheet = state.sheet;
        const step = event.shiftKey ? TILE_SIDE : 1;
        const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
        const at = ed.cursor || { x: 0, y: 0 };
        const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
        if (key in moves) {
            setCursor(ed.cursor ? at.x + moves[key][0] : 0, ed.cursor ? at.y + moves[key][1] : 0);
            if (ed.anchor) select(ed.anchor, cellOf(ed.cursor));
        } else if (key === 'Home') {
            setCursor(0, 0);
        } else if (key === 'End') {
            const last = sheetPixelOf(sheet.tiles - 1, TILE_SIDE - 1, TILE_SIDE - 1, sheet);
            setCursor(last.x, last.y);
        } else if (key === ' ') {
            if (!ed.cursor) setCursor(0, 0);
            useToolAt(ed.cursor.x, ed.cursor.y);
        } else if (key in TOOL_KEYS) {
            chooseTool(TOOL_KEYS[key]);
        } else if (key === '[' || key === ']') {
            chooseColour(ed.colour + (key === ']' ? 1 : -1));
            tell(`painting with colour ${ed.colour}`);
        } else if (key === 'v' || key === 'h') {
            flip(key === 'v');
        } else if (key === 'Escape') {
            ed.selection = null;
            ed.anchor = null;
            layout();
            tell('no tiles selected');
        } else {
            return;
        }
        event.preventDefault();
    }

    // Undo, redo, copy and paste anywhere but in a field of text, where
    // those keys are the field's own.
    function shortcut(event) {
        if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
        const t = event.target;
        if (t instanceof Element && t.closest('input:not([type="checkbox"]):not([type="radio"]), textarea, select'))
            return;
        const key = event.key.toLowerCase();
        let handled = true;
        if (key === 'z' && !event.shiftKey) undoStep();
        else if ((key === 'z' && event.shiftKey) || key === 'y') redoStep();
        else if (key === 'c' && t === canvas) copy();
        else if (key === 'v' && t === canvas) paste();
        else handled = false;
        if (handled) event.preventDefault();
    }

    function wireColours() {
        for (let k = 0; k < PALETTE_SIZE; k++) {
            const input = $(`colour-${k}`);
            const radio = document.createElement('input');
            radio.type = 'radio';
            radio.name = 'paint-colour';
            radio.id = `paint-colour-${k}`;
            radio.setAttribute('aria-label', `Paint with colour ${k}`);
            radio.addEventListener('change', () => chooseColour(k));
            input.closest('label').prepend(radio);
            // Choosing a colour to change it chooses it to paint with too.
            input.addEventListener('click', () => chooseColour(k));
            input.addEventListener('input', () => showColour());
        }
    }

    for (const t of TOOLS) $(`tool-${t}`).addEventListener('click', () => chooseTool(t));
    $('undo').addEventListener('click', undoStep);
    $('redo').addEventListener('click', redoStep);
    $('copy').addEventListener('click', copy);
    $('paste').addEventListener('click', paste);
    $('flip').addEventListener('click', () => flip(true));
    $('mirror').addEventListener('click', () => flip(false));
    canvas.addEventListener('pointerdown', pointerDown);
    canvas.addEventListener('pointermove', pointerMove);
    canvas.addEventListener('pointerup', pointerUp);
    canvas.addEventListener('pointercancel', pointerUp);
    canvas.addEventListener('keydown', keyDown);
    document.addEventListener('keydown', shortcut);
    wireColours();
    chooseTool('pencil');
    chooseColour(ed.colour);
    showHistory();
    tell('');

    // Forgets the history: the edited tiles were replaced (unpacked,
    // read from a file), and undo must not reach past that.
    function reset() {
        ed.data = state.edited;
        ed.undo = [];
        ed.redo = [];
        ed.clean = null;
        ed.stroke = null;
        showHistory();
    }

    return {
        reset,
        // After every drawing of the whole sheet: new edited data start a
        // new history; the cursor and selection stay inside the sheet.
        sheetDrawn() {
            if (state.edited !== ed.data) reset();
            const sheet = state.sheet;
            if (ed.cursor && !cellAt(ed.cursor.x, ed.cursor.y, sheet)) ed.cursor = null;
            if (ed.selection && (ed.selection.c1 * TILE_SIDE >= sheet.width || ed.selection.r1 * TILE_SIDE >= sheet.height))
                ed.selection = null;
            layout();
            showColour();
        },
        layout,
        // What the history stands at, to mark as inserted once the insert
        // of the tiles as they were then has answered.
        mark: () => lastStep(),
        inserted(mark) {
            ed.clean = mark;
        },
        hasDrawnChanges: () => state.edited === ed.data && lastStep() !== ed.clean,
    };
}

// Whether tile t of the edited data differs from the unpacked one: in a
// byte, or in how much of the tile either holds (a tile only one of them
// has differs).
export function tileDiffers(edited, unpacked, t) {
    const begin = t * TILE_NBYTES;
    const end = begin + TILE_NBYTES;
    const held = Math.min(end, unpacked.length);
    if (held !== Math.min(end, edited.length)) return true;
    for (let i = begin; i < held; i++) if (edited[i] !== unpacked[i]) return true;
    return false;
}

// The tiles to show: with "compare" ticked, the unpacked tiles stand where
// the edited ones differ. Also the count of tiles that differ.
export function comparedTiles(edited, unpacked, showOld) {
    const tiles = Math.ceil(edited.length / TILE_NBYTES);
    let changed = 0;
    let shown = edited;
    for (let t = 0; t < tiles; t++) {
        if (!tileDiffers(edited, unpacked, t)) continue;
        changed++;
        const begin = t * TILE_NBYTES;
        const end = Math.min(begin + TILE_NBYTES, edited.length);
        if (showOld && end <= unpacked.length) {
            if (shown === edited) shown = edited.slice();
            shown.set(unpacked.subarray(begin, end), begin);
        }
    }
    return { shown, changed, tiles };
}
