"""The page with pictures as real programs save them (the shared fixtures of
tests/fixtures/pictures, made by Pillow, ImageMagick and optipng), files
chosen again or early, the worker lost during an insert, and the message in
view: each picture inserts the intended tiles, byte for byte as zvk insert
makes them, or is refused with its message and the game unchanged."""

import pathlib
import shutil

import pytest

from selenium.webdriver.support.select import Select

from test_page import GREYS, png_chunks, sheet_indices, sheet_rgba, unpack_to_the_page

FIXTURES = pathlib.Path(__file__).resolve().parents[3] / "tests" / "fixtures" / "pictures"
LAYOUT = "offset=0x100;blocks=64;columns=16;nibbles=high"


def with_fixture_palette(page):
    page.choose("palette", FIXTURES / "palette.gpl")
    assert page.message() == "'palette.gpl': colours 0 to 15 of 16"


def test_a_palette_in_another_order_is_matched_by_colour_and_inserted_as_zvk_does(page, examples, native):
    game = examples / "game_like.bin"
    unpack_to_the_page(page, examples)
    with_fixture_palette(page)
    picture = FIXTURES / "imagemagick_draw_png8.png"
    page.choose("edited", picture)
    assert page.message() == ("'imagemagick_draw_png8.png': 64 tiles read by their colours\n"
                              "the picture's palette is in another order; its colours were matched to the page's palette")
    # The rectangle packs 12 bytes longer than the old data: both forced.
    page.click("force")
    page.click("insert")
    assert not page.is_error(), page.message()
    copy = native.copy(game)
    done = native.run("insert", copy, "0x100", picture, "--palette", FIXTURES / "palette.gpl", "--force")
    assert done.returncode == 0, done.stderr
    assert page.download("save-game", "game_like.bin") == copy.read_bytes()


@pytest.mark.parametrize("name, message", [
    ("imagemagick_scaled_x2.png",
     "the picture is 256 x 64 pixels, but the sheet of 64 tiles, 16 a row, is 128 x 32 pixels; "
     "give the picture at that size, not scaled or cropped"),
    ("pillow_rgb_foreign_colour.png",
     "the pixel at x 41, y 2 has the colour #010203, which is not in the page's palette; "
     "paint with its colours only, or save the picture as an indexed PNG"),
    ("imagemagick_gray_of_colours.png",
     "the pixel at x 0, y 0 has entry 0 of the picture's palette, #101010, which is not in the page's palette; "
     "paint with its colours only, or tick \"Read the picture's indices as they are\""),
])
def test_pictures_that_would_give_wrong_tiles_are_refused_and_the_game_stays(page, examples, name, message):
    unpack_to_the_page(page, examples)
    with_fixture_palette(page)
    page.choose("edited", FIXTURES / name)
    assert (page.message(), page.is_error()) == (message, True)
    # Insert takes the tiles shown, still the unpacked ones: the game stays as it was.
    page.click("insert")
    assert page.message() == "0 of 64 blocks change\ninserted at 0x100: new 770 bytes, old 770 bytes, 0 bytes left over"
    assert page.download("save-game", "game_like.bin") == (examples / "game_like.bin").read_bytes()


def test_by_index_reads_the_indices_as_they_are(page, examples):
    unpack_to_the_page(page, examples)
    with_fixture_palette(page)
    page.choose("edited", FIXTURES / "imagemagick_gray_of_colours.png")
    assert page.is_error()
    page.click("by-index")
    assert page.message() == "'imagemagick_gray_of_colours.png': 64 tiles read by their indices"


def test_the_nibble_order_goes_with_the_picture_and_a_disagreement_is_said(page, examples, native):
    """A sheet saved with the low nibble left is read back to the same tiles
    with it, and with the high one the page warns."""
    unpacked = native.unpack(examples / "game_like.bin", "0x100", 64)
    unpack_to_the_page(page, examples)
    Select(page.el("nibbles")).select_by_value("low")
    page.wait_idle()
    saved = page.download("save-png", "data_000100_dec.png")
    assert png_chunks(saved)[b"tEXt"] == b"zvkpack\0" + LAYOUT.replace("high", "low").encode()
    page.choose("edited", page.downloads / "data_000100_dec.png")
    assert page.message() == "'data_000100_dec.png': 64 tiles read by their indices"
    page.click("dry-run")
    page.click("insert")
    assert page.message().startswith("0 of 64 blocks change\n"), page.message()
    assert page.el("save-ips").get_attribute("disabled") == "true"  # a dry run changes nothing to save
    Select(page.el("nibbles")).select_by_value("high")
    page.wait_idle()
    with_fixture_palette(page)
    page.choose("edited", FIXTURES / "saved_low_nibbles.png")
    assert page.message() == ("'saved_low_nibbles.png': 64 tiles read by their indices\n"
                              "the picture was saved with the low nibble as the left pixel, but is read with the high one")
    assert unpacked == (examples / "tiles.bin").read_bytes()


def test_the_same_file_chosen_again_is_read_again(page, examples, native, tmp_path):
    unpack_to_the_page(page, examples)
    saved = page.download("save-png", "data_000100_dec.png")
    assert png_chunks(saved)[b"tEXt"] == b"zvkpack\0" + LAYOUT.encode()
    picture = tmp_path / "edit.png"
    shutil.copyfile(FIXTURES / "saved_greys.png", picture)
    page.choose("edited", picture)
    page.click("dry-run")
    page.click("insert")
    assert page.message().startswith("0 of 64 blocks change\n")
    # The same name, saved again after an edit (tiles 1 and 2 from the fixture's rectangle).
    shutil.copyfile(FIXTURES / "imagemagick_draw_png8.png", picture)
    with_fixture_palette(page)
    page.choose("edited", picture)
    assert page.message().startswith("'edit.png': 64 tiles read by their colours\n")
    page.click("force")  # the rectangle packs longer than the old data
    page.click("insert")
    assert page.message().startswith("2 of 64 blocks change\n"), page.message()


def test_a_picture_chosen_before_unpack_is_kept_for_the_tiles(page, examples, native):
    page.choose("game", examples / "game_like.bin")
    page.choose("edited", FIXTURES / "saved_greys.png")
    assert page.message() == ("'saved_greys.png' is kept: the picture is read as the edited data "
                              "once the tiles are unpacked (Unpack)")
    page.type("offset", "0x100")
    page.type("blocks", "64")
    page.click("unpack")
    assert page.message() == ("unpacked 2048 bytes (64 blocks) from 0x100\n"
                              "'saved_greys.png': 64 tiles read by their indices")
    rows = sheet_indices((examples / "tiles.bin").read_bytes())
    assert page.canvas_rgba() == (128, 32, sheet_rgba(rows, GREYS))
    page.click("insert")
    assert page.message().startswith("0 of 64 blocks change\n")


# The worker ends as Insert is asked of it: with an error event, or with
# none at all (as a worker closed or stopped by the browser ends).
KILL_WORKER_ON_INSERT = """
    const Real = window.Worker;
    window.Worker = class extends Real {
        postMessage(message, transfer) {
            if (window.killOnInsert && message && message.op === 'insert') {
                const how = window.killOnInsert;
                window.killOnInsert = false;
                if (how === 'with an error event') this.onerror(new ErrorEvent('error', {message: 'planted'}));
                else this.terminate();
                return;
            }
            super.postMessage(message, transfer);
        }
    };"""


@pytest.mark.parametrize("how,reason", [("with an error event", "planted"),
                                        ("without a word", "it ended without an error")])
def test_the_edited_data_survive_the_worker_and_the_page_says_it_restarted(page, examples, native, tmp_path,
                                                                           how, reason):
    script = page.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": KILL_WORKER_ON_INSERT})
    try:
        page.open()
        unpack_to_the_page(page, examples)
        edited = bytearray((examples / "tiles.bin").read_bytes())
        edited[64:96] = b"\xbb" * 32
        (tmp_path / "edited.bin").write_bytes(edited)
        page.choose("edited", tmp_path / "edited.bin")
        page.driver.execute_script("window.killOnInsert = arguments[0]", how)
        page.click("insert")
        assert page.is_error() and f"worker stopped ({reason}) and was started again" in page.message(), page.message()
        rows = sheet_indices(bytes(edited))
        assert page.canvas_rgba() == (128, 32, sheet_rgba(rows, GREYS))
        page.choose("game", examples / "game_like.bin")
        page.click("insert")
        assert not page.is_error(), page.message()
        assert page.download("save-game", "game_like.bin") == native.insert(examples / "game_like.bin", "0x100", bytes(edited))
    finally:
        page.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})


@pytest.mark.parametrize("width", [1280, 640])  # 640: 1280 pixels at 200% zoom
def test_the_message_is_in_view_after_insert_and_covers_no_control(page, examples, width):
    page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": width, "height": 700, "deviceScaleFactor": 1, "mobile": False})
    try:
        unpack_to_the_page(page, examples)
        page.choose("edited", examples / "tiles.bin")
        page.click("insert")
        assert page.message().startswith("0 of 64 blocks change")
        in_view, covered = page.driver.execute_script("""
            const box = document.getElementById('message').getBoundingClientRect();
            const inView = box.top >= 0 && box.bottom <= window.innerHeight;
            const bar = document.getElementById('message-box').getBoundingClientRect();
            const covered = [...document.querySelectorAll('main input, main button, main select')].filter(e => {
                const r = e.getBoundingClientRect();
                return r.width > 0 && r.top < bar.bottom && r.bottom > bar.top && r.left < bar.right && r.right > bar.left;
            }).map(e => e.id);
            return [inView, covered];""")
        assert in_view and covered == []
    finally:
        page.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_each_term_has_help_and_no_placeholder_looks_like_a_value(page):
    described = page.driver.execute_script("""
        return ['dump', 'min-blocks', 'any-alignment', 'extent', 'old-blocks', 'fill', 'insert', 'save-png', 'edited']
            .filter(id => { const d = document.getElementById(id).getAttribute('aria-describedby');
                            return d && document.getElementById(d).textContent.trim().length > 20; });""")
    assert len(described) == 9, described
    assert page.driver.execute_script(
        "return [...document.querySelectorAll('input')].map(e => e.placeholder).filter(p => p)") == []
