"""A large unpack in a real browser: the sheet's far tiles, scrolled to, show
their own pixels, and the room meter reads the tiles the worker unpacked."""
import random

from test_page import GREYS


def tile_rgba(data, t):
    """Tile t's 8x8 pixels as RGBA in the page's greys, high nibble left."""
    out = bytearray()
    for y in range(8):
        for i in range(4):
            byte = data[32 * t + 4 * y + i]
            for k in (byte >> 4, byte & 15):
                out += bytes((*GREYS[k], 255))
    return bytes(out)


def tiles_like_a_game(count, seed):
    """Blank tiles, runs of 0xFF, solid and framed ones, and noise."""
    rng = random.Random(seed)
    out = bytearray()
    for _ in range(count):
        kind = rng.randrange(5)
        c = 17 * rng.randrange(1, 16)
        if kind == 0:
            out += bytes(32)
        elif kind == 1:
            out += b"\xff" * 32
        elif kind == 2:
            out += bytes([c]) * 32
        elif kind == 3:
            out += bytes([c]) * 4 + bytes(24) + bytes([c]) * 4
        else:
            out += bytes(rng.randrange(256) for _ in range(32))
    return bytes(out)


def test_a_large_sheet_draws_its_far_tiles_and_measures_them(page, native, tmp_path):
    # More tiles than the page shows (2048 rows of 16).
    data = tiles_like_a_game(36000, 5)
    tiles = tmp_path / "tiles.bin"
    tiles.write_bytes(data)
    game = tmp_path / "game.bin"
    done = native.run("pack", tiles, "-o", game)
    assert done.returncode == 0, done.stderr
    page.choose("game", game)
    page.type("offset", "0")
    page.type("blocks", "36000")
    page.click("unpack")
    assert not page.is_error(), page.message()
    assert page.text("tile-info") == "The first 32768 of 36000 tiles are shown."

    # The sheet's scroll box at its end, then its last tile read back, and a
    # few others on the way.
    page.driver.execute_script("""
        const box = document.querySelector('.sheet-scroll');
        box.scrollTop = box.scrollHeight;
        box.scrollLeft = box.scrollWidth;""")
    page.driver.execute_script("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
    for t in (32767, 32766, 30001, 16384, 0):
        x, y = (t % 16) * 8, (t // 16) * 8
        shown = bytes(page.driver.execute_script(
            "return Array.from(document.getElementById('tiles').getContext('2d')"
            ".getImageData(arguments[0], arguments[1], 8, 8).data)", x, y))
        assert shown == tile_rgba(data, t), f"tile {t}"

    # The meter's room: the tiles as unpacked pack to what they were packed
    # from, the whole of the game but its trailing byte.
    packed_nbytes = game.stat().st_size - 1
    assert page.text("room") == f"{packed_nbytes} of {packed_nbytes} bytes, 0 left"
    assert page.el("room").get_attribute("data-new-nbytes") == str(packed_nbytes)
    assert page.uncaught_errors() == []
