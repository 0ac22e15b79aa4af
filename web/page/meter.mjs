// The room meter and the costs overlay: what the edited tiles pack to, and
// the room the insert has for them, while they change. The worker keeps the
// packed size of every tile and measures again only the tiles that change
// (web/page/meter_worker.mjs); the room comes from Insert's own fit check,
// so the meter says what Insert would.
import { sheetPixelOf, TILE_NBYTES, TILE_SIDE } from './tiles.mjs';

// The smallest and largest packed tile.
const MIN_TILE_NBYTES = 4;
const MAX_TILE_NBYTES = 36;
// Overlay canvases stay below what every browser draws.
const MAX_OVERLAY_SIDE = 16384;
const MAX_OVERLAY_PIXELS = 1 << 26;

// page: {ask, $, busy(delta) (the page's count of jobs at work), edited()
// (the edited tiles or null), unpackedSerial(data) (the worker's number of
// the unpack whose result data are, untouched, else null), sheet() (what
// the canvas shows), zoom(),
// where() ({offset, oldBlocks, force, palette} as Insert reads them)}.
export function makeMeter(page) {
    const { ask, $ } = page;
    let sizes = new Uint8Array(0); // the packed size of each edited tile
    // What is still to be sent: 'all', a Set of tiles (empty: the room
    // alone), or null.
    let pending = null;
    let busy = false;
    // The edited tiles as last measured: others in their place (unpacked,
    // read from a file) are measured whole.
    let seen = null;

    function tilesChanged(changedTiles) {
        if (changedTiles === null || pending === 'all' || page.edited() !== seen) pending = 'all';
        else {
            pending = pending ?? new Set();
            for (const t of changedTiles) pending.add(t);
        }
        if (!busy) send();
    }

    // The game, the offset, Old blocks, Force or the palette changed: the
    // room again for the same tiles.
    function roomChanged() {
        tilesChanged([]);
    }

    // One request at a time; changes made meanwhile go together in the next.
    async function send() {
        busy = true;
        page.busy(1);
        try {
            while (pending !== null) {
                const asked = pending;
                pending = null;
                await measure(asked);
            }
        } finally {
            busy = false;
            page.busy(-1);
        }
    }

    async function measure(asked) {
        const data = page.edited();
        seen = data;
        if (!data) {
            sizes = new Uint8Array(0);
            showRoom(null);
            drawCosts(null);
            return;
        }
        const where = page.where();
        if (asked === 'all' || sizes.length !== Math.ceil(data.length / TILE_NBYTES)) {
            const r = await measureAll(data, where);
            if (!r.ok) return showRoom(r);
            sizes = new Uint8Array(r.sizes);
            showRoom(r.room);
            return drawCosts(null);
        }
        if (asked.size === 0) {
            const r = await ask('meterRoom', where);
            return showRoom(r.ok ? r.room : r);
        }
        const tiles = [...asked].filter((t) => t >= 0 && t < sizes.length);
        const bytes = new Uint8Array(TILE_NBYTES * tiles.length);
        tiles.forEach((t, i) => bytes.set(data.subarray(TILE_NBYTES * t, TILE_NBYTES * t + TILE_NBYTES), TILE_NBYTES * i));
        const r = await ask('meter', { ...where, tiles, bytes: bytes.buffer }, [bytes.buffer]);
        if (!r.ok) return showRoom(r);
        r.tiles.forEach((t, i) => {
            sizes[t] = r.sizes[i];
        });
        showRoom(r.room);
        drawCosts(r.tiles);
    }

    // Tiles just unpacked are there in the worker already: it takes them
    // from its own unpack, so that no copy of them is made on this thread
    // nor sent; other tiles go there as a copy.
    async function measureAll(data, where) {
        const serial = page.unpackedSerial(data);
        if (serial !== null) {
            const r = await ask('meterUnpacked', { ...where, serial });
            if (r.ok || !r.stale) return r;
        }
        const copy = data.slice();
        return ask('meter', { ...where, tiles: null, bytes: copy.buffer }, [copy.buffer]);
    }

    // room: as the worker's roomNow() gives it, or null for no edited tiles.
    function showRoom(room) {
        const out = $('room');
        const list = $('room-advice');
        const advice = room && room.ok ? room.advice : [];
        list.replaceChildren(...advice.map((line) => {
            const item = document.createElement('li');
            item.textContent = line;
            return item;
        }));
        $('room-advice-box').hidden = advice.length === 0;
        if (!room) {
            out.textContent = '';
            out.dataset.fits = '';
            return;
        }
        if (!room.ok) {
            out.textContent = room.message;
            out.dataset.fits = '';
            return;
        }
        // "Too many" says why Insert refuses, unless it refuses for another reason.
        out.textContent = room.refusal && !room.tooLong ? `${room.line}; Insert refuses: ${room.refusal}` : room.line;
        out.dataset.fits = room.refusal ? 'no' : 'yes';
        out.dataset.newNbytes = String(room.newNbytes);
        out.dataset.oldNbytes = String(room.oldNbytes);
    }

    // ---- the overlay ------------------------------------------------------------

    // The overlay's pixels a tile pixel: the zoom, held below the canvas limits.
    function overlayScale(sheet) {
        const zoom = page.zoom();
        const side = Math.max(sheet.width, sheet.height, 1);
        const byArea = Math.floor(Math.sqrt(MAX_OVERLAY_PIXELS / Math.max(sheet.width * sheet.height, 1)));
        return Math.max(1, Math.min(zoom, Math.floor(MAX_OVERLAY_SIDE / side), byArea));
    }

    // The overlay as drawn whole last: its sheet's shape and scale.
    let drawnShape = null;

    function shapeOf(sheet, scale) {
        return `${sheet.columns} ${sheet.tiles} ${sheet.width} ${sheet.height} ${scale} ${sheet.arrangement}`;
    }

    // Redraws the tiles listed, or all of them for null.
    function drawCosts(tiles) {
        const canvas = $('costs-overlay');
        const sheet = page.sheet();
        const on = $('costs').checked && sheet && sheet.tiles > 0 && sizes.length > 0;
        canvas.hidden = !on;
        if (!on) {
            drawnShape = null;
            return;
        }
        const scale = overlayScale(sheet);
        const zoom = page.zoom();
        canvas.style.width = `${sheet.width * zoom}px`;
        canvas.style.height = `${sheet.height * zoom}px`;
        const g = canvas.getContext('2d');
        if (tiles === null || canvas.width !== sheet.width * scale || canvas.height !== sheet.height * scale) {
            canvas.width = sheet.width * scale;
            canvas.height = sheet.height * scale;
            tiles = null;
        }
        if (tiles === null) drawnShape = shapeOf(sheet, scale);
        const side = TILE_SIDE * scale;
        const showNumbers = side >= 16;
        g.font = `bold ${Math.floor(side * 0.45)}px sans-serif`;
        g.textAlign = 'center';
        g.textBaseline = 'middle';
        g.lineWidth = Math.max(2, side / 10);
        const count = Math.min(sheet.tiles, sizes.length);
        const each = tiles === null ? Array.from({ length: count }, (_, t) => t) : tiles.filter((t) => t < count);
        for (const t of each) {
            const { x, y } = sheetPixelOf(t, 0, 0, sheet);
            const [left, top] = [x * scale, y * scale];
            g.clearRect(left, top, side, side);
            // The costliest tiles the most visible: the tint grows with the
            // bytes above the smallest packed tile.
            const weight = (sizes[t] - MIN_TILE_NBYTES) / (MAX_TILE_NBYTES - MIN_TILE_NBYTES);
            g.fillStyle = `rgba(255, 0, 0, ${(0.05 + 0.6 * weight).toFixed(3)})`;
            g.fillRect(left, top, side, side);
            if (!showNumbers) continue;
            g.strokeStyle = 'rgba(0, 0, 0, 0.8)';
            g.fillStyle = weight > 0.5 ? '#ff0' : '#fff';
            g.strokeText(String(sizes[t]), left + side / 2, top + side / 2);
            g.fillText(String(sizes[t]), left + side / 2, top + side / 2);
        }
    }

    // The sheet at another zoom: the overlay's size follows, and its tiles
    // are drawn again only where its own pixels change.
    function resize() {
        const canvas = $('costs-overlay');
        const sheet = page.sheet();
        if (canvas.hidden || !sheet) return drawCosts(null);
        const scale = overlayScale(sheet);
        if (canvas.width !== sheet.width * scale || canvas.height !== sheet.height * scale) return drawCosts(null);
        const zoom = page.zoom();
        canvas.style.width = `${sheet.width * zoom}px`;
        canvas.style.height = `${sheet.height * zoom}px`;
    }

    return {
        tilesChanged,
        roomChanged,
        // The canvas was drawn again: tiles that replaced the edited ones
        // are measured, and the overlay is drawn whole where the sheet took
        // another shape (the tiles that change are drawn as measured).
        redraw: () => {
            if (page.edited() !== seen) return tilesChanged(null);
            const sheet = page.sheet();
            if (!sheet || drawnShape !== shapeOf(sheet, overlayScale(sheet))) drawCosts(null);
        },
        resize,
    };
}
