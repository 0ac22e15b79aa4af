"""The page in a real browser, driven by its control ids as a user would:
the walk-through of zvk's manual on the shipped examples, with the files the page
saves compared byte for byte with what the native zvk makes, and the ways
the page must refuse its inputs without ever throwing."""

import os
import random
import struct
import zlib

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.select import Select

GREYS = [(17 * k, 17 * k, 17 * k) for k in range(16)]


# ---- what the page should show, worked out here --------------------------------

def sheet_indices(data, columns=16, low=False):
    """The tile sheet as rows of palette indices: 8x8 tiles of 4 bytes a row."""
    tiles = len(data) // 32
    width = min(tiles, columns) * 8
    rows = [[0] * width for _ in range(-(-tiles // columns) * 8)]
    for t in range(tiles):
        x0, y0 = (t % columns) * 8, (t // columns) * 8
        for y in range(8):
            for i in range(4):
                byte = data[32 * t + 4 * y + i]
                left, right = (byte & 15, byte >> 4) if low else (byte >> 4, byte & 15)
                rows[y0 + y][x0 + 2 * i:x0 + 2 * i + 2] = [left, right]
    return rows


def sheet_rgba(rows, palette):
    return bytes(v for row in rows for k in row for v in (*palette[k], 255))


def png(width, height, colour_type, rows, palette=None):
    """A PNG with 8 bits a sample: rows are the samples of each row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    if palette:
        out += chunk(b"PLTE", bytes(v for colour in palette for v in colour))
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def indexed_png(rows, palette):
    return png(len(rows[0]), len(rows), 3, rows, palette)


def rgb_png(rows, palette):
    return png(len(rows[0]), len(rows), 2, [[v for k in row for v in palette[k]] for row in rows])


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, p = {}, 8
    while p < len(data):
        (n,) = struct.unpack(">I", data[p:p + 4])
        chunks.setdefault(data[p + 4:p + 8], data[p + 8:p + 8 + n])
        p += 12 + n
    return chunks


def apply_ips(original, patch):
    assert patch[:5] == b"PATCH" and patch[-3:] == b"EOF"
    out, p = bytearray(original), 5
    while patch[p:p + 3] != b"EOF":
        offset = int.from_bytes(patch[p:p + 3], "big")
        n = int.from_bytes(patch[p + 3:p + 5], "big")
        assert n > 0
        out[offset:offset + n] = patch[p + 5:p + 5 + n]
        p += 5 + n
    assert p + 3 == len(patch)
    return bytes(out)


def solid_tile_2(data):
    """Walk-through step 3: tile 2, a frame of colour B, becomes a solid tile of it."""
    edited = bytearray(data)
    edited[64:96] = b"\xbb" * 32
    return bytes(edited)


def unpack_to_the_page(page, examples, offset="0x100", blocks="64"):
    page.choose("game", examples / "game_like.bin")
    page.type("offset", offset)
    page.type("blocks", blocks)
    page.click("unpack")
    assert not page.is_error(), page.message()


# ---- the walk-through --------------------------------------------------------------

def test_readme_walk_through(page, examples, native, tmp_path):
    game = examples / "game_like.bin"
    page.choose("game", game)
    assert page.message() == f"'game_like.bin': {game.stat().st_size} bytes"
    page.choose("dump", examples / "tiles.bin")
    page.click("find")
    assert page.message() == "0x100 0 64 or 0x104 1 63"
    matches = page.driver.find_elements("css selector", "#matches li")
    assert len(matches) == 1 and matches[0].text.startswith("0x100 0 64")

    page.into_view(matches[0].find_element("tag name", "button")).click()
    page.wait_idle()
    assert page.el("offset").get_attribute("value") == "0x100"
    assert page.el("blocks").get_attribute("value") == "64"
    assert page.text("extent") == "770 0x402: the packed blocks take 770 bytes of the game, from 0x100 up to 0x402"
    assert page.message() == "unpacked 2048 bytes (64 blocks) from 0x100"
    unpacked = native.unpack(game, "0x100", 64)
    assert unpacked == (examples / "tiles.bin").read_bytes()

    # The canvas holds one pixel per tile pixel, 16 tiles a row, 16 greys.
    for nibbles in ("low", "high"):
        Select(page.el("nibbles")).select_by_value(nibbles)
        page.wait_idle()
        rows = sheet_indices(unpacked, low=nibbles == "low")
        assert page.canvas_rgba() == (128, 32, sheet_rgba(rows, GREYS)), nibbles

    assert page.download("save-bin", "data_000100_dec.bin") == unpacked
    saved = page.download("save-png", "data_000100_dec.png")
    chunks = png_chunks(saved)
    # 128 x 32 pixels, 4 bits a pixel, indexed, with the 16 greys as its palette.
    assert chunks[b"IHDR"][:10] == struct.pack(">IIBB", 128, 32, 4, 3)
    assert chunks[b"PLTE"] == bytes(v for c in GREYS for v in c)

    # The saved picture taken back as it is gives the same tiles.
    page.choose("edited", page.downloads / "data_000100_dec.png")
    assert page.message() == "'data_000100_dec.png': 64 tiles read by their indices"

    # The saved picture carries its layout.
    assert chunks[b"tEXt"] == b"zvkpack\0offset=0x100;blocks=64;columns=16;nibbles=high"

    # An indexed picture whose palette holds one colour sixteen times is
    # matched by colour, and read by its indices only when asked to.
    edited = solid_tile_2(unpacked)
    picture = tmp_path / "tiles_edited.png"
    picture.write_bytes(indexed_png(sheet_indices(edited), [(0, 0, 0)] * 16))
    page.choose("edited", picture)
    assert page.message() == ("'tiles_edited.png': 64 tiles read by their colours\n"
                              "the picture's palette is in another order; its colours were matched to the page's palette")
    page.click("by-index")
    assert page.message() == "'tiles_edited.png': 64 tiles read by their indices"
    assert page.canvas_rgba() == (128, 32, sheet_rgba(sheet_indices(edited), GREYS))

    page.type("fill", "0")
    page.click("insert")
    assert page.message() == ("1 of 64 blocks changes\n"
                              "inserted at 0x100: new 762 bytes, old 770 bytes, 8 bytes left over, filled with 0x00")
    page.click("grid")
    page.type("zoom", "6")
    screenshot = os.environ.get("ZVKPACK_SCREENSHOT")
    if screenshot:
        size = page.driver.get_window_size()
        # The whole page from its top, the message bar at its foot: a
        # viewport as tall as the page, which no window can be.
        page.driver.set_window_size(1280, 1600)
        height = page.driver.execute_script("return document.documentElement.scrollHeight")
        page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": min(height, 6000), "deviceScaleFactor": 1, "mobile": False})
        page.driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
        page.driver.save_screenshot(screenshot)
        page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        page.driver.set_window_size(size["width"], size["height"])

    expected = native.insert(game, "0x100", edited, fill="0")
    assert page.download("save-game", "game_like.bin") == expected
    assert apply_ips(game.read_bytes(), page.download("save-ips", "game_like.ips")) == expected

    # Unpacking again reads the changed game.
    page.click("unpack")
    assert page.text("extent").startswith("762 0x3FA: ")
    assert page.canvas_rgba() == (128, 32, sheet_rgba(sheet_indices(edited), GREYS))


def test_a_picture_by_colour_with_palettes_from_files(page, examples, native, tmp_path):
    unpack_to_the_page(page, examples, offset="100")
    unpacked = native.unpack(examples / "game_like.bin", "0x100", 64)

    # A colour-memory dump, 16-bit words 0000BBB0GGG0RRR0, colours 16 to 31:
    # colour k has red k % 8 and blue k // 8 (in eighths).
    words = [0] * 16 + [((k // 8) << 9) | ((k % 8) << 1) for k in range(16)]
    (tmp_path / "cram.bin").write_bytes(b"".join(struct.pack(">H", w) for w in words))
    page.type("palette-first", "16")
    page.choose("palette", tmp_path / "cram.bin")
    assert page.message() == "'cram.bin': colours 16 to 31 of 32"
    level = [0, 36, 73, 109, 146, 182, 219, 255]
    cram = [(level[k % 8], 0, level[k // 8]) for k in range(16)]
    assert page.canvas_rgba()[2] == sheet_rgba(sheet_indices(unpacked), cram)

    # A GIMP palette, and a picture painted with it, read by colour.
    palette = [(k * 16, 255 - k * 16, (k * 40) % 256) for k in range(16)]
    gpl = "GIMP Palette\nName: test\nColumns: 4\n#\n" + "".join(f"{r} {g} {b}\tcolour {k}\n" for k, (r, g, b) in enumerate(palette))
    (tmp_path / "game.gpl").write_text(gpl)
    page.type("palette-first", "0")
    page.choose("palette", tmp_path / "game.gpl")
    assert page.message() == "'game.gpl': colours 0 to 15 of 16"
    assert page.el("colour-3").get_attribute("value") == "#30cf78"
    assert page.canvas_rgba()[2] == sheet_rgba(sheet_indices(unpacked), palette)

    edited = solid_tile_2(unpacked)
    (tmp_path / "painted.png").write_bytes(rgb_png(sheet_indices(edited), palette))
    page.choose("edited", tmp_path / "painted.png")
    assert page.message() == "'painted.png': 64 tiles read by their colours"
    page.click("insert")
    assert page.message() == ("1 of 64 blocks changes\n"
                              "inserted at 0x100: new 762 bytes, old 770 bytes, 8 bytes left over")
    assert page.download("save-game", "game_like.bin") == native.insert(examples / "game_like.bin", "0x100", edited)

    # A colour changed by hand.
    page.driver.execute_script("""
        const input = document.getElementById('colour-11');
        input.value = '#ff0000';
        input.dispatchEvent(new Event('input', {bubbles: true}));""")
    palette[11] = (255, 0, 0)
    assert page.canvas_rgba()[2] == sheet_rgba(sheet_indices(edited), palette)


def test_files_dropped_on_the_page(page, examples):
    """A file dropped on a section goes to that section's input; anywhere
    else it is the game."""
    drop = """
        const [selector, name, bytes] = arguments;
        const files = new DataTransfer();
        files.items.add(new File([new Uint8Array(bytes)], name));
        document.querySelector(selector).dispatchEvent(
            new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));"""
    for selector, name, message in [("header", "game_like.bin", "'game_like.bin': 1091 bytes"),
                                    ("#find", "tiles.bin", "dump 'tiles.bin': 2048 bytes")]:
        page.driver.execute_script(drop, selector, name, list((examples / name).read_bytes()))
        page.wait_idle()
        assert page.message() == message
    page.click("find")
    assert page.message() == "0x100 0 64 or 0x104 1 63"


# ---- refusals ------------------------------------------------------------------------

@pytest.mark.parametrize("offset, blocks, message", [
    ("0x10g", "64", "offset '0x10g' is not a hex number ('g' is not a hex digit); write it like 5935E, 0x5935E or $5935E"),
    ("", "64", "offset '' has no hex digits; write it like 5935E, 0x5935E or $5935E"),
    ("0x10000", "64", "offset 0x10000 is beyond the end of the file (1091 bytes)"),
    ("0x100", "100", None),  # as zvk says it
])
def test_unpack_refusals(page, examples, native, offset, blocks, message):
    page.choose("game", examples / "game_like.bin")
    page.type("offset", offset)
    page.type("blocks", blocks)
    page.click("unpack")
    if message is None:
        message = native.failure("unpack", examples / "game_like.bin", offset, "--blocks", blocks)
    assert page.message() == message
    assert page.is_error()
    assert page.canvas_rgba()[0] == 0


def test_insert_checks_as_zvk_does(page, examples, native, tmp_path):
    game = native.copy(examples / "game_like.bin")
    unpack_to_the_page(page, examples)
    # 64 blocks without a zero byte pack to 36 bytes each, far more than the old 770.
    noise = random.Random(7)
    longer = tmp_path / "longer.bin"
    longer.write_bytes(bytes(noise.randrange(1, 256) for _ in range(2048)))
    page.choose("edited", longer)
    page.click("insert")
    # zvk's words, with the page's control where zvk names its option.
    assert page.message() == native.failure("insert", game, "0x100", longer).replace(
        "--force", "the Force box")
    page.click("force")
    page.click("insert")
    assert page.message() == native.failure("insert", game, "0x100", longer, "--force")
    assert page.is_error() and page.el("save-game").get_attribute("disabled") == "true"
    page.click("force")

    page.type("old-blocks", "6x")
    page.click("insert")
    assert page.message() == "Old blocks '6x' is not a decimal count; write it like 64"
    page.type("old-blocks", "")
    page.type("fill", "0x1FF")
    page.click("insert")
    assert page.message() == "Fill left-over bytes with '0x1FF' is not a byte value; write it like 0, 255 or 0xFF"
    page.type("fill", "")

    edited = tmp_path / "edited.bin"
    edited.write_bytes(solid_tile_2(native.unpack(game, "0x100", 64)))
    page.choose("edited", edited)
    page.click("dry-run")
    page.click("insert")
    assert page.message() == ("1 of 64 blocks changes\n"
                              "dry run: 'game_like.bin' was not changed\n"
                              "would insert at 0x100: new 762 bytes, old 770 bytes, 8 bytes left over")
    assert page.el("save-game").get_attribute("disabled") == "true"


def test_a_change_past_16_mib_is_saved_as_a_game_not_as_ips(page, examples, native, tmp_path):
    packed = (examples / "game_like.bin").read_bytes()[0x100:0x403]
    game = tmp_path / "big.bin"
    game.write_bytes(bytes(16 << 20) + packed + bytes(64))
    edited = tmp_path / "edited.bin"
    edited.write_bytes(solid_tile_2((examples / "tiles.bin").read_bytes()))
    page.choose("game", game)
    page.type("offset", "0x1000000")
    page.choose("edited", edited)
    page.click("insert")
    assert page.message() == ("1 of 64 blocks changes\n"
                              "inserted at 0x1000000: new 762 bytes, old 770 bytes, 8 bytes left over")
    expected = native.insert(game, "0x1000000", edited.read_bytes())
    first = next(i for i, (a, b) in enumerate(zip(game.read_bytes(), expected)) if a != b)
    page.click("save-ips")
    assert page.message() == (f"the change at 0x{first:X} lies past the first 16 MiB (0x1000000 bytes), "
                              "which an IPS patch cannot address; save the changed game instead")
    assert page.download("save-game", "big.bin") == expected


def test_picture_refusals(page, examples, native, tmp_path):
    unpack_to_the_page(page, examples)
    rows = sheet_indices(native.unpack(examples / "game_like.bin", "0x100", 64))
    off_palette = rgb_png(rows, GREYS)
    # The pixel at x 21, y 13 gets a colour of no palette entry.
    colours = [[v for k in row for v in GREYS[k]] for row in rows]
    colours[13][3 * 21:3 * 21 + 3] = [0x12, 0x34, 0x56]
    off_palette = png(128, 32, 2, colours)
    cases = [
        ("off_palette.png", off_palette,
         "the pixel at x 21, y 13 has the colour #123456, which is not in the page's palette; "
         "paint with its colours only, or save the picture as an indexed PNG"),
        ("narrow.png", indexed_png([row[:124] for row in rows], GREYS),
         "the picture is 124 x 32 pixels, but the sheet of 64 tiles, 16 a row, is 128 x 32 pixels; "
         "give the picture at that size, not scaled or cropped"),
        ("short.png", indexed_png(rows[:24], GREYS),
         "the picture is 128 x 24 pixels, but the sheet of 64 tiles, 16 a row, is 128 x 32 pixels; "
         "give the picture at that size, not scaled or cropped"),
    ]
    for name, data, message in cases:
        (tmp_path / name).write_bytes(data)
        page.choose("edited", tmp_path / name)
        assert (page.message(), page.is_error()) == (message, True), name
        # Insert takes the tiles shown, still the unpacked ones, not the picture refused.
        page.click("insert")
        assert page.message() == ("0 of 64 blocks change\n"
                                  "inserted at 0x100: new 770 bytes, old 770 bytes, 0 bytes left over"), name


def test_junk_files_give_messages_not_errors(page, examples, tmp_path):
    noise = random.Random(19)
    junk = bytes(noise.randrange(256) for _ in range(5000))
    (tmp_path / "junk.bin").write_bytes(junk)
    (tmp_path / "empty.bin").write_bytes(b"")
    (tmp_path / "junk.png").write_bytes(b"\x89PNG\r\n\x1a\n" + junk[:300])
    (tmp_path / "junk.gpl").write_text("GIMP Palette\nnot a colour\n")

    page.choose("game", tmp_path / "junk.bin")
    page.choose("dump", tmp_path / "empty.bin")
    page.click("find")
    assert page.message() == "the dump holds no whole 32-byte block; there is nothing to look for"
    page.choose("dump", tmp_path / "junk.bin")
    page.click("find")
    assert page.message() == ("no run of 4 or more blocks of 'junk.bin' was found packed in 'junk.bin'; "
                              "try a smaller Least blocks in a match or Any alignment in the dump")
    page.type("offset", "0")
    page.type("blocks", "")
    page.click("unpack")
    assert page.message().startswith("unpacked ") and page.message().endswith(" from 0x0 to the end of the file")

    page.choose("edited", tmp_path / "junk.png")
    assert page.is_error() and page.message().startswith("the PNG ")
    page.choose("palette", tmp_path / "junk.gpl")
    assert page.message() == ("palette 'junk.gpl': line 2 of the GIMP palette is not a colour: 'not a colour'; "
                              "a colour is three numbers from 0 to 255 and a name")
    page.choose("palette", tmp_path / "junk.bin")  # any bytes are colour words
    assert page.message() == "'junk.bin': colours 0 to 15 of 2500"
    page.choose("edited", tmp_path / "junk.bin")
    page.type("offset", "0x20")
    page.click("insert")
    assert page.message() != "" and not page.message().startswith("internal error")

    page.choose("game", tmp_path / "empty.bin")
    for button in ("find", "unpack", "insert", "save-png"):
        page.click(button)
        assert not page.message().startswith("internal error"), (button, page.message())


# ---- for everyone -------------------------------------------------------------------

def test_the_page_is_one_small_file_that_asks_nothing_of_the_network(page, page_path):
    html = page_path.read_text()
    assert page_path.stat().st_size < 512 * 1024
    assert "connect-src 'none'" in html
    assert page.driver.execute_script(
        "return performance.getEntriesByType('resource').map(e => e.name)"
        ".filter(n => !n.startsWith('blob:') && !n.startsWith('data:'))") == []


def test_the_footer_shows_the_version_zvk_has(page, native):
    done = native.run("--version")
    assert done.returncode == 0, done
    name, version = done.stdout.decode().split()
    assert (name, page.text("version")) == ("zvk", f"zvkpack {version}")


def test_every_control_has_a_label(page):
    unlabelled = page.driver.execute_script("""
        return [...document.querySelectorAll('input, select, button, canvas, output, #matches')]
            .filter(e => !(e.labels && e.labels.length) && !e.getAttribute('aria-label')
                         && !e.getAttribute('aria-labelledby') && !(e.tagName === 'BUTTON' && e.textContent.trim())
                         && !(e.tagName === 'OUTPUT' && e.id === 'tile-info') && !e.getAttribute('aria-describedby'))
            .map(e => e.id || e.outerHTML)""")
    assert unlabelled == []


def test_tiles_from_the_keyboard_and_the_pointer(page, examples):
    unpack_to_the_page(page, examples)
    canvas = page.el("tiles")
    canvas.send_keys(Keys.HOME)
    assert page.text("tile-info") == "tile 0, its packed block at 0x100 in the game; pixel x 0, y 0 of the tile"
    # The arrow keys move a pixel, with Shift a tile. Tile 0 is all zero and
    # packs to 4 bytes, so tile 1's block starts at 0x104.
    canvas.send_keys(Keys.ARROW_RIGHT * 7, Keys.ARROW_DOWN * 2)
    assert page.text("tile-info") == "tile 0, its packed block at 0x100 in the game; pixel x 7, y 2 of the tile"
    canvas.send_keys(Keys.ARROW_RIGHT)
    assert page.text("tile-info") == "tile 1, its packed block at 0x104 in the game; pixel x 0, y 2 of the tile"
    canvas.send_keys(Keys.SHIFT, Keys.ARROW_DOWN)
    assert page.text("tile-info").startswith("tile 17, its packed block at 0x")
    page.type("zoom", "2")
    assert canvas.size == {"width": 256, "height": 64}
    # The middle of tile 2 + 16 (second row, third column) at zoom 2.
    ActionChains(page.driver).move_to_element_with_offset(canvas, 2 * 20 - 128, 2 * 12 - 32).perform()
    assert page.text("tile-info").startswith("tile 18, its packed block at 0x")


@pytest.mark.parametrize("width", [360, 640])  # a phone; 1280 pixels at 200% zoom
def test_a_narrow_window_needs_no_sideways_scrolling(page, examples, width):
    unpack_to_the_page(page, examples)
    page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    try:
        assert page.driver.execute_script(
            "return document.documentElement.scrollWidth <= document.documentElement.clientWidth")
    finally:
        page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
