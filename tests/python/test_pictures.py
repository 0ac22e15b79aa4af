"""Pictures from Python: the fixtures made by real editors come back as zvk
reads them, a sheet edited with Pillow inserts what `zvk insert` of the
intended tiles inserts, Pillow reads the PNGs written, and palette files."""
import io
import warnings

import pytest

import zvkpack
from conftest import EXAMPLES, REPO, run_zvk

FIXTURES = REPO / "tests" / "fixtures" / "pictures"
TILES = (EXAMPLES / "tiles.bin").read_bytes()
GAME = (EXAMPLES / "game_like.bin").read_bytes()
PALETTE = zvkpack.read_palette((FIXTURES / "palette.gpl").read_bytes())


def edited(tiles, edit):
    """The tiles after "rect x0 y0 x1 y1 index" on their 16-column sheet, or
    "mask 0xHH" (each byte ANDed with HH)."""
    if edit == "-":
        return tiles
    if edit.startswith("mask "):
        mask = int(edit.split()[1], 16)
        return bytes(b & mask for b in tiles)
    x0, y0, x1, y1, index = map(int, edit.split()[1:])
    width, height, indices = zvkpack.tiles_to_indices(tiles)
    indices = bytearray(indices)
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            indices[y * width + x] = index
    return zvkpack.indices_to_tiles(bytes(indices), width, tiles=len(tiles) // 32)


def expected_cases():
    for line in (FIXTURES / "expected.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            yield line.split("\t")


@pytest.mark.parametrize("name,palette,reading,detail", list(expected_cases()))
def test_fixture_reads_as_zvk_reads_it(name, palette, reading, detail):
    png = (FIXTURES / name).read_bytes()
    colours = PALETTE if palette == "palette.gpl" else None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if reading == "refused":
            with pytest.raises(zvkpack.Error) as refused:
                zvkpack.png_to_tiles(png, colours)
            # Python's words for what zvk calls --by-index.
            assert str(refused.value) == detail.replace(
                "use --by-index to read", "pass by_index=True to read")
            at_pixel = detail.startswith("the pixel at")
            assert (refused.value.x is not None) == at_pixel
            return
        tiles = zvkpack.png_to_tiles(png, colours)
    assert tiles == edited(TILES, detail)
    said = [w for w in caught if issubclass(w.category, zvkpack.PaletteOrderWarning)]
    assert len(said) == (1 if reading == "reordered_by_colour" else 0)


def test_sheet_edited_with_pillow_inserts_the_intended_tiles(tmp_path):
    image = pytest.importorskip("PIL.Image")
    tiles = zvkpack.unpack(GAME, 0x100, blocks=64)
    png = zvkpack.tiles_to_png(tiles, PALETTE)
    sheet = image.open(io.BytesIO(png))
    # Colour 0 over tiles 16 and 17, then saved as Pillow saves: indexed as
    # it is, and quantized from RGB (another palette order).
    sheet.paste(0, (0, 8, 16, 16))
    as_is = io.BytesIO()
    sheet.save(as_is, format="PNG")
    quantized = io.BytesIO()
    sheet.convert("RGB").quantize(colors=16).save(quantized, format="PNG")
    intended = edited(tiles, "rect 0 8 15 15 0")
    (tmp_path / "game.bin").write_bytes(GAME)
    (tmp_path / "intended.bin").write_bytes(intended)
    status, _, err = run_zvk(tmp_path, "insert", "game.bin", "0x100", "intended.bin", "--force")
    assert status == 0, err
    by_zvk = (tmp_path / "game.bin").read_bytes()
    for picture in (as_is.getvalue(), quantized.getvalue()):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", zvkpack.PaletteOrderWarning)
            new_tiles = zvkpack.png_to_tiles(picture, PALETTE)
        assert new_tiles == intended
        assert zvkpack.insert(GAME, 0x100, new_tiles, force=True) == by_zvk


def test_a_picture_given_as_tile_data_is_refused_naming_png_to_tiles():
    # A sheet GIMP saved, passed to the insert as it was read from its file:
    # its PNG bytes packed as tiles would be no edit anyone made.
    sheet = (FIXTURES / "gimp_draw.png").read_bytes()
    words = ("the new data is a PNG picture, not tiles: read its tiles with "
             "zvkpack.png_to_tiles(data, palette) and give those")
    for data in (sheet, bytearray(sheet), memoryview(sheet)[:8]):
        buffer = bytearray(GAME)
        calls = (lambda: zvkpack.insert(GAME, 0x100, data, force=True),
                 lambda: zvkpack.insert_into(buffer, 0x100, data, force=True),
                 lambda: zvkpack.plan_insert(GAME, 0x100, data, force=True))
        for call in calls:
            with pytest.raises(zvkpack.Error) as refused:
                call()
            assert str(refused.value) == words
        assert buffer == GAME
    # Read as the words say, the same picture inserts; seven bytes of the
    # signature are no picture.
    tiles = zvkpack.png_to_tiles(sheet, PALETTE, tiles=64)
    assert zvkpack.insert(GAME, 0x100, tiles, force=True) != GAME
    assert zvkpack.plan_insert(GAME, 0x100, sheet[:7] + bytes(25), force=True).blocks == 1


def test_pillow_reads_the_png_written():
    image = pytest.importorskip("PIL.Image")
    tiles = TILES[:32 * 21 + 5]
    for columns, nibbles in ((16, "high"), (5, "low")):
        png = zvkpack.tiles_to_png(tiles, PALETTE, columns=columns, nibbles=nibbles)
        sheet = image.open(io.BytesIO(png))
        width, height, indices = zvkpack.tiles_to_indices(tiles, columns=columns, nibbles=nibbles)
        assert (sheet.mode, sheet.size) == ("P", (width, height))
        assert sheet.tobytes() == indices
        assert sheet.getpalette()[:48] == [c for rgb in PALETTE[:16] for c in rgb]
        assert sheet.info["zvkpack"] == f"blocks=22;columns={columns};nibbles={nibbles}"
        padded = tiles + bytes(32 * 22 - len(tiles))
        assert zvkpack.png_to_tiles(png, PALETTE) == padded


def test_the_same_picture_as_zvk_writes(tmp_path):
    (tmp_path / "game.bin").write_bytes(GAME)
    (tmp_path / "palette.gpl").write_bytes((FIXTURES / "palette.gpl").read_bytes())
    status, _, err = run_zvk(tmp_path, "unpack", "game.bin", "0x100", "--blocks", "64", "-o",
                             "t.png", "--palette", "palette.gpl")
    assert status == 0, err
    by_zvk = (tmp_path / "t.png").read_bytes()
    # The same bytes, the offset the tiles came from in the chunk as zvk has it.
    assert zvkpack.tiles_to_png(TILES, PALETTE, offset=0x100) == by_zvk
    assert zvkpack.tiles_to_png(TILES, PALETTE) != by_zvk
    assert zvkpack.png_to_tiles(by_zvk, PALETTE) == TILES
    assert zvkpack.png_to_tiles(by_zvk, by_index=True) == TILES
    # Without its palette, its colours are not the greys a palette defaults to.
    with pytest.raises(zvkpack.Error):
        zvkpack.png_to_tiles(by_zvk)


def test_a_sheet_records_the_offset_that_zvk_insert_checks(tmp_path):
    (tmp_path / "game.bin").write_bytes(GAME)
    (tmp_path / "t.png").write_bytes(zvkpack.tiles_to_png(TILES, offset=0x100))
    (tmp_path / "no_offset.png").write_bytes(zvkpack.tiles_to_png(TILES))
    status, _, err = run_zvk(tmp_path, "insert", "game.bin", "0x100", "t.png", "--dry-run")
    assert (status, err.count("saved from")) == (0, 0), err
    status, _, err = run_zvk(tmp_path, "insert", "game.bin", "0x120", "t.png", "--dry-run",
                             "--force")
    assert "the picture was saved from the tiles at 0x100, not from 0x120" in err, err
    status, _, err = run_zvk(tmp_path, "insert", "game.bin", "0x120", "no_offset.png",
                             "--dry-run", "--force")
    assert "saved from" not in err, err
    with pytest.raises(zvkpack.Error, match=r"^offset must be at least 0$"):
        zvkpack.tiles_to_png(TILES, offset=-1)


def test_indices_and_their_refusals():
    width, height, indices = zvkpack.tiles_to_indices(TILES, columns=8)
    assert (width, height) == (64, 64)
    assert zvkpack.indices_to_tiles(indices, 64) == TILES
    bad = bytearray(indices)
    bad[64 * 9 + 3] = 16
    with pytest.raises(zvkpack.Error) as e:
        zvkpack.indices_to_tiles(bytes(bad), 64)
    assert (e.value.x, e.value.y) == (3, 9)
    assert str(e.value) == ("the pixel at x 3, y 9 has index 16; a tile pixel has one of the 16 "
                            "indices 0 to 15")
    with pytest.raises(zvkpack.Error, match="multiples of 8"):
        zvkpack.indices_to_tiles(indices[:-64], 64)
    with pytest.raises(zvkpack.Error, match="^nibbles= 'left' must be high or low$"):
        zvkpack.tiles_to_indices(TILES, nibbles="left")
    with pytest.raises(zvkpack.Error, match="^columns= must be at least 1$"):
        zvkpack.tiles_to_png(TILES, columns=0)


@pytest.mark.parametrize("text,fmt,message", [
    (b"#000000\n#0000\n", None,
     "line 2 of the palette is not a colour: '#0000'; write one colour a line, like #1F8A3C"),
    (b"GIMP Palette\n1 2 3 a\n1 2\n", None,
     "line 3 of the GIMP palette is not a colour: '1 2'; a colour is three numbers from 0 to "
     "255 and a name"),
    (b"JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n", None,
     "line 3 of the JASC-PAL palette says 2 colours, but 1 follows"),
    (bytes(47), "rgb", "the raw RGB palette is 47 bytes, not a multiple of 3 (3 bytes a colour)"),
    (bytes(48), "bmp", "format= 'bmp' must be hex, gpl, jasc, rgb or words"),
])
def test_bad_palette_files_are_refused_naming_the_line(text, fmt, message):
    with pytest.raises(zvkpack.Error) as e:
        zvkpack.read_palette(text, fmt)
    assert str(e.value) == message


def test_every_palette_format_and_zvk_palette(tmp_path):
    (tmp_path / "game.bin").write_bytes(GAME)
    read = {}
    for name, fmt in (("p.gpl", None), ("p.pal", None), ("p.txt", None), ("p.bin", None),
                      ("p.rgb", "rgb")):
        status, _, err = run_zvk(tmp_path, "palette", "game.bin", "0x20", "-o", name)
        assert status == 0, err
        read[name] = zvkpack.read_palette((tmp_path / name).read_bytes(), fmt)
    assert len(read["p.bin"]) == 16
    assert all(colours == read["p.bin"] for colours in read.values())
    # 48 bytes of raw RGB are 24 colour words unless asked for.
    assert len(zvkpack.read_palette((tmp_path / "p.rgb").read_bytes())) == 24


def test_the_python_pages_picture_examples_run(tmp_path, monkeypatch):
    page = (REPO / "docs" / "python.md").read_text()
    blocks = [b.split("```", 1)[0] for b in page.split("```py\n")[1:]]
    assert len(blocks) == 3  # a sheet without its chunk, sprites, the picture round trip
    for example in EXAMPLES.iterdir():  # as a reader runs them, in examples/
        if example.is_file():
            (tmp_path / example.name).write_bytes(example.read_bytes())
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        exec(compile(block, "docs/python.md", "exec"), {})
    assert zvkpack.png_to_tiles((tmp_path / "tiles.png").read_bytes(), by_index=True) == TILES


ARRANGEMENTS = [(size, order) for size in ("8x8", "8x16", "16x8", "16x16", "32x32", "24x16")
                for order in ("row", "column")]


@pytest.mark.parametrize("arrange,order", ARRANGEMENTS)
def test_sheets_in_sprites_read_alike_by_zvk_and_python(tmp_path, arrange, order):
    # 61 tiles, 12 a row: most arrangements end in a sprite short of tiles.
    tiles = TILES[:32 * 61]
    (tmp_path / "game.bin").write_bytes(GAME)
    (tmp_path / "tiles.bin").write_bytes(tiles)
    status, _, err = run_zvk(tmp_path, "unpack", "game.bin", "0x100", "--blocks", "61", "-o",
                             "by_zvk.png", "--columns", "12", "--arrange", arrange,
                             "--order", order)
    assert status == 0, err
    by_zvk = (tmp_path / "by_zvk.png").read_bytes()
    assert zvkpack.png_to_tiles(by_zvk) == tiles
    # Given again, or read as plain tiles, which is another picture.
    assert zvkpack.png_to_tiles(by_zvk, arrange=arrange, order=order, columns=12) == tiles
    width, height, indices = zvkpack.tiles_to_indices(tiles, columns=12, arrange=arrange,
                                                      order=order)
    if arrange not in ("8x8", "16x8"):  # a sprite of one row of tiles is a run of them
        cells = width * height // 64
        assert zvkpack.png_to_tiles(by_zvk, arrange="8x8", tiles=cells)[:len(tiles)] != tiles

    by_python = zvkpack.tiles_to_png(tiles, columns=12, arrange=arrange, order=order)
    (tmp_path / "by_python.png").write_bytes(by_python)
    for name in ("by_python.png", "tiles.bin"):
        status, _, err = run_zvk(tmp_path, "pack", name, "-o", name + ".packed")
        assert status == 0, err
    assert (tmp_path / "by_python.png.packed").read_bytes() == \
        (tmp_path / "tiles.bin.packed").read_bytes()

    # The indices of both pictures, as Pillow decodes them, are the sheet.
    image = pytest.importorskip("PIL.Image")
    assert zvkpack.indices_to_tiles(indices, width, tiles=61, arrange=arrange,
                                    order=order) == tiles
    for png in (by_zvk, by_python):
        sheet = image.open(io.BytesIO(png))
        assert sheet.size == (width, height)
        assert sheet.tobytes() == indices
    chunk = image.open(io.BytesIO(by_python)).info["zvkpack"]
    extra = ("" if arrange == "8x8" else f";arrange={arrange}") + \
        ("" if order == "row" else ";order=column")
    assert chunk == "blocks=61;columns=12;nibbles=high" + extra


@pytest.mark.parametrize("call,message", [
    (lambda: zvkpack.tiles_to_png(TILES, arrange="16x10"),
     "arrange= '16x10' is not a sprite size; give its width and height in pixels, multiples of 8 "
     "up to 1024, like 16x16"),
    (lambda: zvkpack.tiles_to_indices(TILES, order="diagonal"),
     "order= 'diagonal' must be row or column"),
    (lambda: zvkpack.tiles_to_png(TILES, columns=3, arrange="16x16"),
     "columns= 3 is not a whole number of sprites 16 pixels wide; give a multiple of 2 tiles"),
    (lambda: zvkpack.tiles_to_indices(TILES, columns=6, arrange="32x8"),
     "columns= 6 is not a whole number of sprites 32 pixels wide; give a multiple of 4 tiles"),
    (lambda: zvkpack.png_to_tiles(zvkpack.tiles_to_png(TILES, arrange="16x16"), columns=5),
     "columns= 5 is not a whole number of sprites 16 pixels wide; give a multiple of 2 tiles"),
    (lambda: zvkpack.png_to_tiles(zvkpack.tiles_to_png(TILES), arrange="8x"),
     "arrange= '8x' is not a sprite size; give its width and height in pixels, multiples of 8 "
     "up to 1024, like 16x16"),
])
def test_bad_arrangements_are_refused_in_pythons_words(call, message):
    with pytest.raises(zvkpack.Error) as refused:
        call()
    assert str(refused.value) == message


@pytest.mark.parametrize("name,palette,reading,detail",
                         [c for c in expected_cases() if c[2] != "refused"])
def test_a_build_reads_each_fixture_as_png_to_tiles_does(tmp_path, name, palette, reading,
                                                         detail):
    # Free space after the game, for sets that the edit made longer.
    (tmp_path / "game.bin").write_bytes(GAME + b"\xff" * 4096)
    (tmp_path / "palette.gpl").write_bytes((FIXTURES / "palette.gpl").read_bytes())
    (tmp_path / name).write_bytes((FIXTURES / name).read_bytes())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", zvkpack.PaletteOrderWarning)
        tiles = zvkpack.png_to_tiles((FIXTURES / name).read_bytes(),
                                     PALETTE if palette == "palette.gpl" else None, tiles=64)
    (tmp_path / "tiles.bin").write_bytes(tiles)
    free = f"[free]\nranges = [[{len(GAME)}, {len(GAME) + 4096}]]\n"
    for file, output in ((name, "from_png.bin"), ("tiles.bin", "from_bin.bin")):
        (tmp_path / f"{output}.toml").write_text(
            f'[game]\nbase = "game.bin"\noutput = "{output}"\n{free}[[set]]\nname = "t"\n'
            f'offset = 0x100\nblocks = 64\nfile = "{file}"\n' +
            ('palette = "palette.gpl"\n' if palette == "palette.gpl" else ""))
    report = zvkpack.build(str(tmp_path / "from_png.bin.toml"))
    zvkpack.build(str(tmp_path / "from_bin.bin.toml"))
    assert (tmp_path / "from_png.bin").read_bytes() == (tmp_path / "from_bin.bin").read_bytes()
    note = "set 't': the picture's palette is in another order; its colours were matched to " \
           "the palette given"
    assert report["notes"] == ([note] if reading == "reordered_by_colour" else [])
    status, _, err = run_zvk(tmp_path, "build", "from_png.bin.toml", "-o", "by_zvk.bin")
    assert status == 0, err
    assert (tmp_path / "by_zvk.bin").read_bytes() == (tmp_path / "from_png.bin").read_bytes()
    assert err == ("zvk: " + note + "\n" if reading == "reordered_by_colour" else "")
