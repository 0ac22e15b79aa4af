import assert from 'node:assert/strict';
import { test } from 'node:test';
import { comparedTiles, tileDiffers } from '../../page/editor.mjs';

function tiles(...fills) {
    const out = new Uint8Array(32 * fills.length);
    fills.forEach((v, t) => out.fill(v, 32 * t, 32 * t + 32));
    return out;
}

test('compare counts the tiles that differ and shows the unpacked ones in their place', () => {
    const unpacked = tiles(1, 2, 3, 4);
    const oneByte = unpacked.slice();
    oneByte[32 + 31] ^= 0x10; // the last byte of tile 1
    const cases = [
        { edited: unpacked.slice(), changed: 0 },
        { edited: oneByte, changed: 1 },
        { edited: tiles(9, 2, 9, 9), changed: 3 },
        // Tiles past the unpacked ones are changed, and shown as they are.
        { edited: tiles(1, 2, 3, 4, 5), changed: 1, shownLast: 5 },
        // A last tile cut short is changed (it packs padded with zeros), as
        // the tile's line on the page says too.
        { edited: unpacked.slice(0, 32 * 3 + 16), changed: 1 },
    ];
    for (const { edited, changed, shownLast } of cases) {
        const before = edited.slice();
        const off = comparedTiles(edited, unpacked, false);
        assert.equal(off.changed, changed);
        assert.equal(off.shown, edited);
        const on = comparedTiles(edited, unpacked, true);
        assert.equal(on.changed, changed);
        assert.deepEqual(on.shown.subarray(0, unpacked.length), unpacked.subarray(0, on.shown.length));
        const differing = [...Array(Math.ceil(edited.length / 32)).keys()].filter((t) => tileDiffers(edited, unpacked, t));
        assert.equal(differing.length, changed);
        if (shownLast !== undefined) assert.equal(on.shown[on.shown.length - 1], shownLast);
        assert.deepEqual(edited, before, 'the edited tiles stay as they are');
    }
});
