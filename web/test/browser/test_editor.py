"""Drawing on the page's tiles with the pointer and the keyboard: each edit is
worked out here again over the sheet's indices, and the game the page saves
after Insert must equal zvk insert of those tiles; undo and redo give the
tiles back byte for byte, never past an unpack; the compare toggle and its
count."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from test_page import GREYS, indexed_png, sheet_indices, sheet_rgba, unpack_to_the_page

ZOOM = 4  # the page's default


# ---- the edits, worked out here ----------------------------------------------------

def rows_to_tiles(rows, tiles=64, columns=16):
    """The tile bytes of a sheet of indices, high nibble on the left."""
    out = bytearray()
    for t in range(tiles):
        x0, y0 = (t % columns) * 8, (t // columns) * 8
        for y in range(8):
            row = rows[y0 + y]
            out += bytes((row[x0 + 2 * i] << 4) | row[x0 + 2 * i + 1] for i in range(4))
    return bytes(out)


def flood_in_tile(rows, x, y, colour):
    """Paints the pixels joined side by side to (x, y) that share its index,
    within its 8x8 tile."""
    x0, y0 = x - x % 8, y - y % 8
    target = rows[y][x]
    if target == colour:
        return
    todo = [(x, y)]
    while todo:
        px, py = todo.pop()
        if not (x0 <= px < x0 + 8 and y0 <= py < y0 + 8) or rows[py][px] != target:
            continue
        rows[py][px] = colour
        todo += [(px + 1, py), (px - 1, py), (px, py + 1), (px, py - 1)]


def block(rows, x, y, width, height):
    return [row[x:x + width] for row in rows[y:y + height]]


def put_block(rows, x, y, pixels):
    for dy, line in enumerate(pixels):
        rows[y + dy][x:x + len(line)] = line


# ---- the page, driven ---------------------------------------------------------------

def offset_of(page, x, y):
    """Where pixel (x, y) of the sheet lies, from the canvas's middle, in CSS pixels."""
    canvas = page.el("tiles")
    size = canvas.size
    return round((x + 0.5) * ZOOM - size["width"] / 2), round((y + 0.5) * ZOOM - size["height"] / 2)


def stroke(page, points):
    """Presses the pointer at the first sheet pixel, moves it through the others, and lets go."""
    canvas = page.into_view(page.el("tiles"))
    chain = ActionChains(page.driver).move_to_element_with_offset(canvas, *offset_of(page, *points[0]))
    chain.click_and_hold()
    for point in points[1:]:
        chain.move_to_element_with_offset(canvas, *offset_of(page, *point))
    chain.release().perform()
    page.wait_idle()


def click_pixel(page, x, y):
    stroke(page, [(x, y)])


def keys(page, *sequence):
    page.el("tiles").send_keys(*sequence)
    page.wait_idle()


def ctrl(page, key, shift=False):
    chain = ActionChains(page.driver).key_down(Keys.CONTROL)
    if shift:
        chain.key_down(Keys.SHIFT)
    chain.send_keys(key)
    if shift:
        chain.key_up(Keys.SHIFT)
    chain.key_up(Keys.CONTROL).perform()
    page.wait_idle()


def shows(page, rows):
    return page.canvas_rgba() == (len(rows[0]), len(rows), sheet_rgba(rows, GREYS))


def shown_row(page, x, y, n):
    """The palette indices of n pixels of the canvas from (x, y) on, in the greys."""
    data = page.driver.execute_script(
        "return Array.from(document.getElementById('tiles').getContext('2d')"
        ".getImageData(arguments[0], arguments[1], arguments[2], 1).data)", x, y, n)
    return [data[4 * i] // 17 for i in range(n)]


def differences(page, rows):
    """The first pixels where the canvas is not the sheet rows: (x, y, shown, meant)."""
    width, _, rgba = page.canvas_rgba()
    out = []
    for y, line in enumerate(rows):
        for x, k in enumerate(line):
            p = 4 * (y * width + x)
            if tuple(rgba[p:p + 4]) != (*GREYS[k], 255):
                out.append((x, y, rgba[p] // 17, k))
    return out[:12]


def inserted_game(page):
    """Inserts with the Force box ticked (drawing may make the tiles pack
    longer), and gives the game saved."""
    if not page.el("force").is_selected():
        page.click("force")
    page.click("insert")
    assert not page.is_error(), page.message()
    return page.download("save-game", "game_like.bin")


def unpack_expecting_a_question(page, accept):
    """Clicks Unpack, which asks first; answers the question and gives its text."""
    page.into_view(page.el("unpack")).click()
    alert = WebDriverWait(page.driver, 10).until(expected_conditions.alert_is_present())
    text = alert.text
    alert.accept() if accept else alert.dismiss()
    page.wait_idle()
    return text


def unpacked_and_one_pixel_drawn(page, examples, native):
    """Unpacks the example's tiles and paints pixel (2, 2) in colour 15:
    the sheet's indices as unpacked and as drawn."""
    unpacked_rows = sheet_indices(native.unpack(examples / "game_like.bin", "0x100", 64))
    unpack_to_the_page(page, examples)
    page.click("paint-colour-15")
    click_pixel(page, 2, 2)
    drawn = [line[:] for line in unpacked_rows]
    drawn[2][2] = 15
    return unpacked_rows, drawn


# ---- the tests ----------------------------------------------------------------------

def test_pencil_fill_and_pick_with_pointer_and_keys_insert_as_zvk_does(page, examples, native):
    game = examples / "game_like.bin"
    unpack_to_the_page(page, examples)
    rows = sheet_indices(native.unpack(game, "0x100", 64))

    # A stroke of colour 11 along row 1 of tile 2, then down into tile 18.
    page.click("paint-colour-11")
    assert page.text("colour-current") == "colour 11"
    stroke(page, [(16, 1), (23, 1), (23, 12)])
    for x in range(16, 24):
        rows[1][x] = 11
    for y in range(1, 13):
        rows[y][23] = 11
    # Fill with colour 5 from a pixel of tile 5.
    page.click("paint-colour-5")
    page.click("tool-fill")
    click_pixel(page, 42, 3)
    flood_in_tile(rows, 42, 3, 5)
    assert shows(page, rows), differences(page, rows)

    # From the keyboard: pencil in colour 6 at (3, 2), then a tile to the right.
    keys(page, Keys.HOME, Keys.ARROW_RIGHT * 3, Keys.ARROW_DOWN * 2, "p", "]", Keys.SPACE)
    assert page.text("colour-current") == "colour 6"
    keys(page, Keys.SHIFT, Keys.ARROW_RIGHT)
    keys(page, Keys.SPACE)
    assert page.text("tile-info").startswith("tile 1") and page.text("tile-info").endswith("pixel x 3, y 2 of the tile")
    rows[2][3] = rows[2][11] = 6
    # Pick the fill's colour at (42, 3), and fill tile 16 with it at (0, 8).
    keys(page, "i", Keys.HOME, Keys.ARROW_RIGHT * 42, Keys.ARROW_DOWN * 3, Keys.SPACE)
    assert page.text("colour-current") == "colour 5"
    keys(page, "f", Keys.HOME, Keys.ARROW_DOWN * 8, Keys.SPACE)
    flood_in_tile(rows, 0, 8, 5)
    assert shows(page, rows), differences(page, rows)

    assert inserted_game(page) == native.insert(game, "0x100", rows_to_tiles(rows), force=True)


def test_selections_copied_pasted_flipped_and_mirrored_insert_as_zvk_does(page, examples, native):
    game = examples / "game_like.bin"
    unpack_to_the_page(page, examples)
    rows = sheet_indices(native.unpack(game, "0x100", 64))

    # Tiles 1 to 3 and 17 to 19 (3 x 2 tiles) copied, pasted with their top
    # left at tile 37, then flipped and mirrored where they were pasted.
    page.click("tool-select")
    stroke(page, [(9, 1), (20, 10), (30, 12)])
    page.click("copy")
    click_pixel(page, 44, 20)
    page.click("paste")
    copied = block(rows, 8, 0, 24, 16)
    put_block(rows, 40, 16, copied)
    page.click("flip")
    put_block(rows, 40, 16, copied[::-1])
    keys(page, "h")
    put_block(rows, 40, 16, [line[::-1] for line in copied[::-1]])
    assert shows(page, rows), differences(page, rows)

    # From the keyboard: tiles 0 and 1 selected, copied, pasted at tile 49 and flipped.
    keys(page, "s", Keys.HOME, Keys.SPACE)
    keys(page, Keys.SHIFT, Keys.ARROW_RIGHT)
    keys(page, Keys.SPACE)
    ctrl(page, "c")
    keys(page, Keys.SHIFT, Keys.ARROW_DOWN * 3)
    ctrl(page, "v")
    keys(page, "v")
    put_block(rows, 8, 24, block(rows, 0, 0, 16, 8)[::-1])
    # Mirror without a selection mirrors the tile under the cursor.
    keys(page, Keys.ESCAPE, Keys.END, "h")
    put_block(rows, 120, 24, [line[::-1] for line in block(rows, 120, 24, 8, 8)])
    assert shows(page, rows), differences(page, rows)

    assert inserted_game(page) == native.insert(game, "0x100", rows_to_tiles(rows), force=True)


def test_undo_of_every_step_gives_the_unpacked_tiles_back_and_redo_does_them_again(page, examples, native):
    game = examples / "game_like.bin"
    unpack_to_the_page(page, examples)
    unpacked = native.unpack(game, "0x100", 64)
    rows = sheet_indices(unpacked)
    # 130 key presses of Space: pixel x % 8 of row 4 of tile 6, in the colour
    # after the one before, wrapping around; a press that changes nothing
    # is no step.
    states = [[line[:] for line in rows]]
    sequence = [Keys.HOME, Keys.ARROW_RIGHT * 48, Keys.ARROW_DOWN * 4]
    colour = 1
    for i in range(130):
        colour = (colour + 1) % 16
        if i > 0:
            sequence.append(Keys.ARROW_LEFT * 7 if i % 8 == 0 else Keys.ARROW_RIGHT)
        sequence += ["]", Keys.SPACE]
        if rows[4][48 + i % 8] != colour:
            rows[4][48 + i % 8] = colour
            states.append([line[:] for line in rows])
    keys(page, *sequence)
    assert len(states) - 1 >= 110
    assert shows(page, states[-1]), differences(page, states[-1])

    # Each undo gives back the state before: 10 by clicks, the last 10 by
    # Ctrl+Z, and those between by the button's click in the page, each
    # row read at once (one round trip for them all).
    steps = len(states) - 1
    for back in range(1, 11):
        page.click("undo")
        assert shows(page, states[-1 - back]), differences(page, states[-1 - back])
    between = page.driver.execute_script("""
        const rows = [];
        const c = document.getElementById('tiles').getContext('2d');
        for (let i = 0; i < arguments[0]; i++) {
            document.getElementById('undo').click();
            rows.push(Array.from(c.getImageData(48, 4, 8, 1).data).filter((v, k) => k % 4 === 0).map(v => v / 17));
        }
        return rows;""", steps - 20)
    assert between == [states[-1 - back][4][48:56] for back in range(11, steps - 9)]
    for back in range(steps - 9, steps + 1):
        keys(page, Keys.CONTROL + "z" + Keys.NULL)
        assert shown_row(page, 48, 4, 8) == states[-1 - back][4][48:56], back
    assert shows(page, states[0]), differences(page, states[0])
    assert page.text("compare-info") == "no tile of 64 changed"
    assert page.el("undo").get_attribute("disabled") == "true"
    assert inserted_game(page) == native.insert(game, "0x100", unpacked, force=True)

    # Redo, by Ctrl+Y, Ctrl+Shift+Z and the button, goes forward again.
    ctrl(page, "y")
    assert shows(page, states[1]), differences(page, states[1])
    ctrl(page, "z", shift=True)
    assert shows(page, states[2]), differences(page, states[2])
    page.click("redo")
    assert shows(page, states[3]), differences(page, states[3])
    keys(page, *[Keys.CONTROL + "y" + Keys.NULL] * (len(states) - 4))
    assert shows(page, states[-1]), differences(page, states[-1])
    assert page.el("redo").get_attribute("disabled") == "true"
    assert inserted_game(page) == native.insert(game, "0x100", rows_to_tiles(states[-1]), force=True)


def test_unpack_asks_before_it_drops_drawn_tiles_and_undo_stops_there(page, examples, native):
    unpacked_rows, drawn = unpacked_and_one_pixel_drawn(page, examples, native)

    question = unpack_expecting_a_question(page, accept=False)
    assert question == ("The tiles drawn since the last insert are not in the game yet, and unpacking again "
                        "drops them. Unpack again all the same?")
    assert "--" not in question
    assert page.message() == "nothing was unpacked: the drawn tiles are kept (Insert puts them in the game)"
    assert shows(page, drawn), differences(page, drawn)

    assert unpack_expecting_a_question(page, accept=True).startswith("The tiles drawn")
    assert page.message() == "unpacked 2048 bytes (64 blocks) from 0x100"
    assert shows(page, unpacked_rows), differences(page, unpacked_rows)
    # Undo does not reach past the unpack.
    assert page.el("undo").get_attribute("disabled") == "true"
    ctrl(page, "z")
    assert shows(page, unpacked_rows), differences(page, unpacked_rows)
    assert page.text("editor-info") == "nothing to undo"

    # Once inserted, the drawing is in the game: Unpack asks nothing, and
    # unpacks the changed game.
    click_pixel(page, 2, 2)
    inserted_game(page)
    page.click("unpack")
    assert page.message() == "unpacked 2048 bytes (64 blocks) from 0x100"
    assert shows(page, drawn), differences(page, drawn)
    # A dry run inserts nothing: Unpack asks again.
    click_pixel(page, 3, 3)
    page.click("dry-run")
    page.click("insert")
    assert unpack_expecting_a_question(page, accept=True).startswith("The tiles drawn")


def test_another_game_file_asks_before_it_drops_drawn_tiles(page, examples, native, tmp_path):
    game = examples / "game_like.bin"
    unpacked_rows, drawn = unpacked_and_one_pixel_drawn(page, examples, native)
    other = tmp_path / "other.bin"
    other.write_bytes(game.read_bytes()[:0x200])

    # Chosen, or dropped anywhere on the page, a game file replaces the
    # game and so drops the tiles: kept when the answer is no.
    page.el("game").send_keys(str(other))
    alert = WebDriverWait(page.driver, 10).until(expected_conditions.alert_is_present())
    assert alert.text == ("The tiles drawn since the last insert are not in the game yet, and another game "
                          "file drops them. Load 'other.bin' all the same?")
    alert.dismiss()
    page.wait_idle()
    assert page.message() == "'other.bin' was not loaded: the drawn tiles are kept (Insert puts them in the game)"
    assert shows(page, drawn), differences(page, drawn)
    assert inserted_game(page) == native.insert(game, "0x100", rows_to_tiles(drawn), force=True)

    # Once inserted nothing is lost: the game is replaced without a question.
    page.choose("game", other)
    assert page.message() == "'other.bin': 512 bytes"


def test_a_drawing_right_after_an_unpack_leaves_the_unpacked_tiles_as_they_were(page, examples, native):
    # The tiles unpacked are the edited data until the first change, which
    # must not reach the unpacked ones that Compare shows.
    unpacked_rows, drawn = unpacked_and_one_pixel_drawn(page, examples, native)
    assert page.text("compare-info") == "1 of 64 tiles changed"
    assert shows(page, drawn), differences(page, drawn)
    page.click("compare")
    assert shows(page, unpacked_rows), differences(page, unpacked_rows)
    page.click("compare")
    page.click("undo")
    assert page.text("compare-info") == "no tile of 64 changed"
    assert shows(page, unpacked_rows), differences(page, unpacked_rows)


def test_compare_shows_the_unpacked_tiles_where_they_differ_and_counts_them(page, examples, native, tmp_path):
    game = examples / "game_like.bin"
    unpack_to_the_page(page, examples)
    unpacked_rows = sheet_indices(native.unpack(game, "0x100", 64))
    assert page.text("compare-info") == "no tile of 64 changed"
    # A picture read as the edited data, tile 2 solid in colour 11, drawn on
    # in tile 20 too.
    edited = [line[:] for line in unpacked_rows]
    for y in range(8):
        edited[y][16:24] = [11] * 8
    (tmp_path / "edited.png").write_bytes(indexed_png(edited, GREYS))
    page.choose("edited", tmp_path / "edited.png")
    assert page.text("compare-info") == "1 of 64 tiles changed"
    colour = 0 if edited[12][36] != 0 else 1
    page.click(f"paint-colour-{colour}")
    click_pixel(page, 36, 12)
    edited[12][36] = colour
    assert page.text("compare-info") == "2 of 64 tiles changed"
    assert shows(page, edited), differences(page, edited)

    page.click("compare")
    assert page.text("compare-info") == "2 of 64 tiles changed; the unpacked ones are shown in their place"
    assert shows(page, unpacked_rows), differences(page, unpacked_rows)
    page.click("compare")
    assert shows(page, edited), differences(page, edited)
    # Drawn with Compare ticked, the drawing is seen: Compare is unticked.
    page.click("compare")
    colour = 0 if edited[3][60] != 0 else 1
    page.click(f"paint-colour-{colour}")
    click_pixel(page, 60, 3)
    edited[3][60] = colour
    assert not page.driver.find_element("id", "compare").is_selected()
    assert page.text("compare-info") == "3 of 64 tiles changed"
    assert shows(page, edited), differences(page, edited)
    page.click("undo")
    edited[3][60] = unpacked_rows[3][60]
    # Undone, tile 20 is as unpacked again.
    page.click("undo")
    assert page.text("editor-info") == "undone: the pencil stroke in tile 20"
    assert page.text("compare-info") == "1 of 64 tiles changed"
    edited[12][36] = unpacked_rows[12][36]
    assert inserted_game(page) == native.insert(game, "0x100", rows_to_tiles(edited), force=True)
