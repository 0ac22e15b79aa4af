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
    """The overlay's alpha at the middle of a tile."""
    return page.driver.execute_script("""
        const c = document.getElementById('costs-overlay');
        const scale = c.width / document.getElementById('tiles').width;
        const [x, y] = [(arguments[0] % arguments[1]) * 8 + 4, Math.floor(arguments[0] / arguments[1]) * 8 + 4];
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
    page.type("old-blocks", "")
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
