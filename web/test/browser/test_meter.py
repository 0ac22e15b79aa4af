"""The room meter and the costs overlay in a real browser: what the meter
reads as the edited tiles change is what Insert then says, and the tiles it
names when they do not fit are the costliest ones."""

import random

from test_page import GREYS, indexed_png, sheet_indices, unpack_to_the_page


def room(page):
    return page.text("room"), page.el("room").get_attribute("data-fits")


def advice(page):
    return [item.text for item in page.driver.find_elements("css selector", "#room-advice li")]


def overlay_alpha(page, tile, columns=16):
    """The overlay's alpha near a tile's top left corner, clear of its number."""
    return page.driver.execute_script("""
        const c = document.getElementById('costs-overlay');
        const scale = c.width / document.getElementById('tiles').width;
        const [x, y] = [(arguments[0] % arguments[1]) * 8 + 0.5, Math.floor(arguments[0] / arguments[1]) * 8 + 0.5];
        return c.getContext('2d').getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data[3];""",
        tile, columns)


def test_the_meter_reads_what_insert_then_says(page, examples, native, tmp_path):
    game = native.copy(examples / "game_like.bin")
    unpack_to_the_page(page, examples)
    assert room(page) == ("770 of 770 bytes, 0 left", "yes")
    unpacked = native.unpack(game, "0x100", 64)

    # A tile made solid packs smaller: the room left is what Insert leaves over.
    edited = bytearray(unpacked)
    edited[64:96] = b"\xbb" * 32
    (tmp_path / "solid.bin").write_bytes(bytes(edited))
    page.choose("edited", tmp_path / "solid.bin")
    assert room(page) == ("762 of 770 bytes, 8 left", "yes")
    assert advice(page) == []
    page.click("dry-run")
    page.click("insert")
    assert page.message().endswith("would insert at 0x100: new 762 bytes, old 770 bytes, 8 bytes left over")
    page.click("dry-run")

    # A picture with noisy tiles: too many bytes, and Insert refuses by as many.
    noise = random.Random(31)
    noisy = bytearray(unpacked)
    for t in (5, 17, 40):
        noisy[32 * t:32 * t + 32] = bytes(noise.randrange(256) for _ in range(32))
    (tmp_path / "noisy.bin").write_bytes(bytes(noisy))
    (tmp_path / "noisy.png").write_bytes(indexed_png(sheet_indices(bytes(noisy)), GREYS))
    page.choose("edited", tmp_path / "noisy.png")
    assert not page.is_error(), page.message()
    text, fits = room(page)
    over = int(text.split(" ")[0])
    assert (text, fits) == (f"{over} bytes too many", "no")
    named = advice(page)
    assert len(named) == 5
    assert {int(line.split(":")[0].removeprefix("tile ")) for line in named[:3]} == {5, 17, 40}, named
    page.click("insert")
    assert page.is_error()
    refusal = native.failure("insert", game, "0x100", tmp_path / "noisy.bin").replace("--force", "the Force box")
    assert page.message() == refusal
    assert f", {over} more than the 770 bytes" in refusal

    # Old blocks and Force change the room as they change Insert's check.
    page.type("old-blocks", "60")
    text, fits = room(page)
    dry = native.failure("insert", game, "0x100", tmp_path / "noisy.bin", "--old-blocks", "60")
    assert f"{text.split(' ')[0]} more than" in dry and fits == "no", (text, dry)
    # Emptied without typing (no input event, only change), the room
    # follows too.
    page.type("old-blocks", "")
    assert room(page) == (f"{over} bytes too many", "no")
    # Forced, it runs past the end of the game: Insert refuses that too.
    page.click("force")
    past_end = native.failure("insert", game, "0x100", tmp_path / "noisy.bin", "--force")
    assert room(page) == (f"{over} bytes too many; Insert refuses: {past_end}", "no")
    page.click("insert")
    assert page.message() == past_end
    page.click("force")

    # The overlay: the noisy tiles tinted more than the others.
    page.click("costs")
    assert page.el("costs-overlay").is_displayed()
    assert overlay_alpha(page, 17) > overlay_alpha(page, 2) > 0
    assert page.uncaught_errors() == []


def test_the_meter_follows_the_pencil_and_insert_agrees_after_every_stroke(page, examples, native, tmp_path):
    from test_editor import ctrl, rows_to_tiles, stroke

    game = native.copy(examples / "game_like.bin")
    unpack_to_the_page(page, examples)
    rows = sheet_indices(native.unpack(game, "0x100", 64))
    page.click("costs")
    page.click("dry-run")
    page.click("paint-colour-11")
    # Strokes along rows and columns of pixels, over one tile and over several;
    # after each, the meter reads what Insert then says, and the overlay
    # shows each tile's packed size.
    strokes = [
        [(16, 1), (23, 1), (23, 12)],
        [(40, 0), (40, 7), (47, 7)],
        [(0, 20), (60, 20)],
        [(64, 8), (71, 8), (71, 15), (64, 15)],
    ]
    unpacked = [list(row) for row in rows]
    # Then every stroke undone: the tiles as unpacked, and the room they had.
    for points in strokes + [None]:
        if points is None:
            for _ in strokes:
                ctrl(page, "z")
            rows = unpacked
            points = [point for each in strokes for point in each]
        else:
            stroke(page, points)
            for (x0, y0), (x1, y1) in zip(points, points[1:]):
                for y in range(min(y0, y1), max(y0, y1) + 1):
                    for x in range(min(x0, x1), max(x0, x1) + 1):
                        rows[y][x] = 11
        drawn = rows_to_tiles(rows)
        (tmp_path / "drawn.bin").write_bytes(drawn)
        text, fits = room(page)
        page.click("insert")
        done = native.run("insert", game, "0x100", tmp_path / "drawn.bin", "--dry-run")
        if done.returncode == 0:
            report = done.stdout.decode().strip()
            assert page.message().endswith(report)
            new, old = (int(w) for w in report.split("new ")[1].split(" bytes, ")[0].split()[:1] +
                        report.split("old ")[1].split()[:1])
            assert (text, fits) == (f"{new} of {old} bytes, {old - new} left", "yes"), report
        else:
            failure = done.stderr.decode().strip().removeprefix("zvk: ").replace("--force", "the Force box")
            assert page.message() == failure
            new = int(failure.split(" is ")[1].split(" bytes")[0])
            assert (text, fits) == (f"{new - 770} bytes too many", "no"), failure
        for t in {(y // 8) * 16 + x // 8 for x, y in points}:
            (tmp_path / "tile.bin").write_bytes(drawn[32 * t:32 * t + 32])
            packed = native.run("pack", tmp_path / "tile.bin", "-o", "-").stdout
            assert abs(overlay_alpha(page, t) - 255 * (0.05 + 0.6 * (len(packed) - 1 - 4) / 32)) <= 1, t
    assert page.uncaught_errors() == []
