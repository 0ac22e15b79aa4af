"""The page's arrangement of the tiles in sprites (select `arrange`, and
`order`): the sheet it draws is zvk's picture of the same arrangement pixel
for pixel, padding left clear; the PNG it saves is read by zvk to the same
tiles and records the arrangement; a picture loaded sets the arrangement
from its chunk; a pixel drawn lands in the tile the library places there;
and arrangements that do not fit are refused in the page's words."""

import io
import pathlib

import pytest

from selenium.webdriver.support.select import Select

from test_editor import click_pixel
from test_page import GREYS, png_chunks, unpack_to_the_page

FIXTURES = pathlib.Path(__file__).resolve().parents[3] / "tests" / "fixtures" / "pictures"
Image = pytest.importorskip("PIL.Image")


def choose_arrangement(page, size, order="row"):
    select = Select(page.el("arrange"))
    if size in [o.get_attribute("value") for o in select.options]:
        select.select_by_value(size)
    else:
        select.select_by_value("custom")
        page.wait_idle()
        assert page.driver.switch_to.active_element == page.el("arrange-custom")
        page.type("arrange-custom", size)
        page.el("arrange-custom").send_keys("\t")
    page.wait_idle()
    Select(page.el("order")).select_by_value(order)
    page.wait_idle()


def zvk_sheet(native, examples, tmp_path, blocks, columns, size, order):
    """zvk's picture of the tiles in that arrangement: (width, height, indices)."""
    out = tmp_path / f"zvk_{size}_{order}.png"
    done = native.run("unpack", examples / "game_like.bin", "0x100", "--blocks", blocks, "-o", out,
                      "--columns", columns, "--arrange", size, "--order", order)
    assert done.returncode == 0, done.stderr
    picture = Image.open(io.BytesIO(out.read_bytes()))
    return picture.size[0], picture.size[1], picture.tobytes(), out


@pytest.mark.parametrize("size, order, columns", [
    ("16x16", "column", "16"), ("8x16", "row", "16"), ("32x32", "row", "8"), ("24x16", "column", "12"),
])
def test_the_sheet_drawn_and_saved_is_zvks_picture_of_the_arrangement(page, examples, native, tmp_path,
                                                                       size, order, columns):
    # 61 tiles: most arrangements end in a sprite short of tiles.
    unpack_to_the_page(page, examples, blocks="61")
    page.type("columns", columns)
    page.el("columns").send_keys("\t")
    page.wait_idle()
    choose_arrangement(page, size, order)
    assert not page.is_error(), page.message()
    width, height, indices, by_zvk = zvk_sheet(native, examples, tmp_path, "61", columns, size, order)
    # Tile cells in the palette's greys, padding cells clear.
    expected = bytearray()
    for y in range(height):
        for x in range(width):
            k = indices[y * width + x]
            expected += bytes((*GREYS[k], 255))
    shown = page.canvas_rgba()
    assert shown[:2] == (width, height)
    clear = [p for p in range(width * height) if shown[2][4 * p + 3] == 0]
    for p in clear:
        expected[4 * p:4 * p + 4] = b"\0\0\0\0"
    assert shown[2] == bytes(expected)
    padding = width * height // 64 - 61
    assert len(clear) == 64 * padding

    saved = page.download("save-png", "data_000100_dec.png")
    arrangement = ("" if size == "8x8" else f";arrange={size}") + ("" if order == "row" else ";order=column")
    assert png_chunks(saved)[b"tEXt"] == (b"zvkpack\0offset=0x100;blocks=61;columns=" + columns.encode()
                                          + b";nibbles=high" + arrangement.encode())
    assert png_chunks(saved)[b"tEXt"] == png_chunks(by_zvk.read_bytes())[b"tEXt"]
    assert Image.open(io.BytesIO(saved)).tobytes() == indices
    for name, picture in (("page", page.downloads / "data_000100_dec.png"), ("zvk", by_zvk)):
        packed = native.run("pack", picture, "-o", tmp_path / f"{name}.packed")
        assert packed.returncode == 0, packed.stderr
    assert (tmp_path / "page.packed").read_bytes() == (tmp_path / "zvk.packed").read_bytes()


def test_a_picture_loaded_sets_the_arrangement_of_its_chunk(page, examples, native):
    unpack_to_the_page(page, examples)
    page.choose("palette", FIXTURES / "palette.gpl")
    page.choose("edited", FIXTURES / "pillow_sprites_24x16_padding.png")
    assert page.message() == "'pillow_sprites_24x16_padding.png': 64 tiles read by their indices"
    assert Select(page.el("arrange")).first_selected_option.get_attribute("value") == "24x16"
    assert Select(page.el("order")).first_selected_option.get_attribute("value") == "row"
    assert page.el("columns").get_attribute("value") == "15"
    assert page.canvas_rgba()[:2] == (120, 48)
    page.click("dry-run")
    page.click("insert")
    assert page.message().startswith("0 of 64 blocks change\n"), page.message()
    # Read in another order where the page is told so: the chunk's still wins,
    # and the page follows it.
    choose_arrangement(page, "16x16", "column")
    page.choose("edited", FIXTURES / "pillow_sprites_16x16_column.png")
    assert page.message() == "'pillow_sprites_16x16_column.png': 64 tiles read by their indices"
    assert page.canvas_rgba()[:2] == (128, 32)


def test_a_pixel_drawn_lands_in_the_tile_the_library_places_there(page, examples, native, tmp_path):
    unpack_to_the_page(page, examples)
    choose_arrangement(page, "16x16", "column")
    page.click("tool-pencil")
    # Sheet pixel (8, 1): the second column of the first sprite, which in
    # column order is tile 2 (tile 1 stands below tile 0).
    click_pixel(page, 8, 1)
    tiles = bytearray((examples / "tiles.bin").read_bytes())
    colour = page.driver.execute_script("return document.getElementById('tiles').getContext('2d')"
                                        ".getImageData(8, 1, 1, 1).data[0]") // 17
    tiles[2 * 32 + 4] = (colour << 4) | (tiles[2 * 32 + 4] & 15)
    page.click("force")
    page.click("insert")
    assert not page.is_error(), page.message()
    assert page.download("save-game", "game_like.bin") == native.insert(examples / "game_like.bin", "0x100",
                                                                        bytes(tiles), force=True)


def test_arrangements_that_do_not_fit_are_refused_in_the_pages_words(page, examples):
    unpack_to_the_page(page, examples)
    choose_arrangement(page, "16x12")
    assert page.is_error()
    assert page.message() == ("Arrangement '16x12' is not a sprite size; give its width and height in pixels, "
                              "multiples of 8 up to 1024, like 16x16")
    page.type("columns", "5")
    page.el("columns").send_keys("\t")
    page.wait_idle()
    choose_arrangement(page, "16x16")
    assert page.is_error()
    assert page.message() == "Tiles a row 5 is not a whole number of sprites 16 pixels wide; give a multiple of 2 tiles"
