"""zvkpack.build, make_patch and apply_patch: the same build as zvk build,
through the extension, and patches that an applier written here from the
formats' public descriptions reads."""
import os
import random
import subprocess
import sys
import zlib

import pytest

import zvkpack
from conftest import EXAMPLES, TOOL_ENVIRONMENT, run_zvk, tool, zvk_failure


def bps_number(patch, at):
    data, shift = 0, 1
    while True:
        x = patch[at]
        at += 1
        data += (x & 0x7F) * shift
        if x & 0x80:
            return data, at
        shift <<= 7
        data += shift


def apply_bps(source, patch):
    """BPS as its description reads: sizes, metadata, actions, three CRC32s."""
    assert patch[:4] == b"BPS1"
    end = len(patch) - 12
    source_size, at = bps_number(patch, 4)
    target_size, at = bps_number(patch, at)
    metadata_size, at = bps_number(patch, at)
    at += metadata_size
    assert source_size == len(source)
    assert zlib.crc32(source) == int.from_bytes(patch[end:end + 4], "little")
    assert zlib.crc32(patch[:-4]) == int.from_bytes(patch[-4:], "little")
    target = bytearray()
    relative = [0, 0]
    while at < end:
        data, at = bps_number(patch, at)
        command, length = data & 3, (data >> 2) + 1
        if command == 0:
            target += source[len(target):len(target) + length]
        elif command == 1:
            target += patch[at:at + length]
            at += length
        else:
            move, at = bps_number(patch, at)
            which = command - 2
            relative[which] += -(move >> 1) if move & 1 else move >> 1
            for _ in range(length):
                target.append((source if which == 0 else target)[relative[which]])
                relative[which] += 1
    assert len(target) == target_size
    assert zlib.crc32(target) == int.from_bytes(patch[end + 4:end + 8], "little")
    return bytes(target)


def apply_ips(source, patch):
    """IPS: records of a 3-byte offset and a 2-byte length (0: a run), up to "EOF"."""
    assert patch[:5] == b"PATCH"
    target = bytearray(source)
    at = 5
    while patch[at:at + 3] != b"EOF":
        offset = int.from_bytes(patch[at:at + 3], "big")
        n = int.from_bytes(patch[at + 3:at + 5], "big")
        at += 5
        if n == 0:
            n = int.from_bytes(patch[at:at + 2], "big")
            chunk = patch[at + 2:at + 3] * n
            at += 3
        else:
            chunk = patch[at:at + n]
            at += n
        if len(target) < offset + n:
            target.extend(bytes(offset + n - len(target)))
        target[offset:offset + n] = chunk
    return bytes(target)


def packed_blocks(data):
    return zvkpack.pack(data)[:-1]


@pytest.fixture
def project(tmp_path):
    """A game with a set at 0x400 and a be24 pointer to it at 0x20, 16 KiB of
    0xFF at 0x8000, the set grown so that it must move."""
    rng = random.Random(5)
    game = bytearray(rng.randrange(0, 255) for _ in range(0x10000))
    tiles = bytes(rng.randrange(256) if i % 5 == 0 else 0 for i in range(2048))
    packed = packed_blocks(tiles)
    game[0x400:0x400 + len(packed)] = packed
    game[0x8000:0xC000] = b"\xff" * 0x4000
    game[0x20:0x23] = (0x400).to_bytes(3, "big")
    (tmp_path / "game.bin").write_bytes(game)
    new_tiles = bytes(rng.randrange(1, 256) for _ in range(2048))
    (tmp_path / "tiles.bin").write_bytes(new_tiles)
    (tmp_path / "m.toml").write_text(
        '[game]\nbase = "game.bin"\noutput = "out/game.bin"\n'
        '[free]\nbyte = 0xFF\nmin = 0x1000\n'
        '[[set]]\nname = "tiles"\noffset = 0x400\nfile = "tiles.bin"\n'
        'pointers = [{ at = 0x20, format = "be24" }]\n')
    return tmp_path, bytes(game), packed, new_tiles


def test_build_moves_the_set_and_reports_it(project):
    path, game, old_packed, new_tiles = project
    dry = zvkpack.build(str(path / "m.toml"), dry_run=True)
    assert not (path / "out").exists()
    assert dry["written"] is False
    report = zvkpack.build(str(path / "m.toml"), bps=str(path / "p.bps"), ips=str(path / "p.ips"))
    built = (path / "out" / "game.bin").read_bytes()
    (s,) = report["sets"]
    assert s["moved"] and s["old_offset"] == 0x400 and s["new_offset"] == 0x8000
    assert s["old_nbytes"] == len(old_packed)
    assert s["new_nbytes"] == len(packed_blocks(new_tiles))
    assert s["pointers"] == 1 and s["pointers_changed"] == 1
    assert report["emptied"] == [(0x400, 0x400 + len(old_packed))]
    assert report["base_crc32"] == zlib.crc32(game)
    assert report["output_crc32"] == zlib.crc32(built)
    assert len(report["output_sha1"]) == 40
    assert {k: v for k, v in dry.items() if k != "written"} == \
        {k: v for k, v in report.items() if k != "written"}
    assert built[0x20:0x23] == (0x8000).to_bytes(3, "big")
    assert built[0x400:0x400 + len(old_packed)] == b"\xff" * len(old_packed)
    assert zvkpack.unpack(built, 0x8000, nbytes=len(new_tiles)) == new_tiles
    assert apply_bps(game, (path / "p.bps").read_bytes()) == built
    assert apply_ips(game, (path / "p.ips").read_bytes()) == built


def test_build_is_what_zvk_build_writes(project):
    path, _, _, _ = project
    zvkpack.build(str(path / "m.toml"), output=str(path / "python.bin"))
    subprocess.run([tool("ZVK_TOOL"), "build", "m.toml", "-o", "zvk.bin"], cwd=path,
                   env=TOOL_ENVIRONMENT, check=True, capture_output=True)
    assert (path / "python.bin").read_bytes() == (path / "zvk.bin").read_bytes()


def test_build_refusals_name_the_line_or_the_set(project):
    path, _, _, _ = project
    (path / "bad.toml").write_text('[game]\nbase = "game.bin"\noutput = 5\n')
    with pytest.raises(zvkpack.Error, match=r"line 3: game.output must be a TOML string$"):
        zvkpack.build(str(path / "bad.toml"))
    text = (path / "m.toml").read_text().replace("min = 0x1000", "min = 0x8000")
    (path / "small.toml").write_text(text)
    before = sorted(os.listdir(path))
    with pytest.raises(zvkpack.Error, match=r"^set 'tiles': its new packed data .* name more free"):
        zvkpack.build(str(path / "small.toml"))
    assert sorted(os.listdir(path)) == before


def test_patches_round_trip_and_are_refused_on_the_wrong_game():
    rng = random.Random(3)
    old = bytes(rng.randrange(256) for _ in range(5000)) + bytes(3000) + b"\xff" * 2000
    new = bytearray(old)
    new[100:900] = b"\xff" * 800
    new[6000:6050] = bytes(range(50))
    new = bytes(new) + b"\x11" * 70000
    for fmt, applier in (("bps", apply_bps), ("ips", apply_ips)):
        patch = zvkpack.make_patch(old, new, format=fmt)
        assert applier(old, patch) == new
        assert zvkpack.apply_patch(old, patch) == new
        assert zvkpack.apply_patch(memoryview(old), bytearray(patch)) == new
    bps = zvkpack.make_patch(old, new)
    with pytest.raises(zvkpack.Error, match=r"^'patch' is for a file with CRC32 0x"):
        zvkpack.apply_patch(old[:-1] + b"\x00", bps)
    with pytest.raises(zvkpack.Error, match=r"^'patch' is cut short"):
        zvkpack.apply_patch(old, bps[:-5])
    with pytest.raises(zvkpack.Error, match=r"^an IPS patch cannot make a file shorter"):
        zvkpack.make_patch(new, old, format="ips")
    with pytest.raises(zvkpack.Error, match=r"^format= 'xdelta' is no patch format"):
        zvkpack.make_patch(old, new, format="xdelta")


def bps_encoded(n):
    """A BPS number, as bps_number() reads it."""
    out = bytearray()
    while True:
        low, n = n & 0x7F, n >> 7
        if n == 0:
            out.append(low | 0x80)
            return bytes(out)
        out.append(low)
        n -= 1


OUT_OF_MEMORY_PROBE = r"""
import resource, sys, zvkpack
patch = open(sys.argv[1], "rb").read()
resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
try:
    zvkpack.apply_patch(b"", patch)
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime cannot run under an address-space limit")
def test_a_result_too_large_for_the_memory_left_is_a_memory_error(tmp_path):
    # A whole patch from nothing to 256 MiB of b"A": one byte, then a copy
    # of what was written, which repeats it.
    nbytes = 256 << 20
    body = (b"BPS1" + bps_encoded(0) + bps_encoded(nbytes) + bps_encoded(0) + bps_encoded(1)
            + b"A" + bps_encoded(((nbytes - 2) << 2) | 3) + bps_encoded(0))
    crc = 0
    for _ in range(nbytes >> 20):
        crc = zlib.crc32(b"A" * (1 << 20), crc)
    body += bytes(4) + crc.to_bytes(4, "little")
    patch = tmp_path / "big.bps"
    patch.write_bytes(body + zlib.crc32(body).to_bytes(4, "little"))
    result = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_PROBE, str(patch)],
                            capture_output=True, text=True, check=False, env=os.environ)
    assert (result.returncode, result.stdout) == (0, "MemoryError\n"), result.stderr


@pytest.mark.parametrize("layout,without,message", [
    # 60 tiles on a sheet of 64 cells: without the chunk the 4 blank padding
    # cells would be built as tiles, over the 4 blocks after the set.
    ("blocks = 60\n", "",
     "the picture has no zvkpack text chunk to say how many of its 64 cells are tiles, and its "
     "last 4 cells are blank: give the count of tiles with blocks = N"),
    # 64 tiles, 8 a row, read as 16 a row.
    ("blocks = 64\ncolumns = 8\n", "",
     "the picture is 64 x 64 pixels, but the sheet of 64 tiles, 16 a row, is 128 x 32 pixels; "
     "it has no zvkpack text chunk to say its layout: give its tiles a row with columns = N, "
     "or the picture at that size"),
])
def test_a_sheet_saved_without_its_chunk_is_built_only_with_its_layout(tmp_path, layout, without,
                                                                       message):
    image = pytest.importorskip("PIL.Image")
    game = (EXAMPLES / "game_like.bin").read_bytes()
    (tmp_path / "game.bin").write_bytes(game)

    def manifest(set_keys):
        (tmp_path / "m.toml").write_text(
            '[game]\nbase = "game.bin"\noutput = "out.bin"\n'
            '[[set]]\nname = "tiles"\noffset = 0x100\nfile = "tiles.png"\n' + set_keys)

    manifest(layout)
    status, _, err = run_zvk(tmp_path, "extract", "m.toml")
    assert status == 0, err
    image.open(tmp_path / "tiles.png").save(tmp_path / "tiles.png")  # the chunk is gone
    manifest(without)
    with pytest.raises(zvkpack.Error) as raised:
        zvkpack.build(str(tmp_path / "m.toml"))
    assert str(raised.value) == "set 'tiles': " + message
    assert zvk_failure(tmp_path, "build", "m.toml") == "set 'tiles': " + message
    assert not (tmp_path / "out.bin").exists()

    manifest(layout)
    zvkpack.build(str(tmp_path / "m.toml"))
    assert (tmp_path / "out.bin").read_bytes() == game


def test_a_sheet_in_other_colours_is_read_by_index_where_the_set_says_so(tmp_path):
    # Extracted in greys, then built against another palette: refused, with
    # the manifest's own way out, which then builds the base back.
    game = (EXAMPLES / "game_like.bin").read_bytes()
    (tmp_path / "game.bin").write_bytes(game)
    (tmp_path / "palette.gpl").write_bytes((EXAMPLES / "palette.gpl").read_bytes())
    keys = ('[game]\nbase = "game.bin"\noutput = "out.bin"\n'
            '[[set]]\nname = "tiles"\noffset = 0x100\nblocks = 64\nfile = "tiles.png"\n')
    (tmp_path / "m.toml").write_text(keys)
    status, _, err = run_zvk(tmp_path, "extract", "m.toml")
    assert status == 0, err
    (tmp_path / "m.toml").write_text(keys + 'palette = "palette.gpl"\n')
    message = ("set 'tiles': the pixel at x 0, y 0 has entry 0 of the picture's palette, #000000, "
               "which is not in the palette given; paint with its colours only, or give the set "
               "by_index = true to read its indices as they are")
    with pytest.raises(zvkpack.Error) as raised:
        zvkpack.build(str(tmp_path / "m.toml"))
    assert str(raised.value) == message
    assert zvk_failure(tmp_path, "build", "m.toml") == message
    assert not (tmp_path / "out.bin").exists()

    for by_index, written in (("false", False), ("true", True)):
        (tmp_path / "m.toml").write_text(keys + f'palette = "palette.gpl"\nby_index = {by_index}\n')
        status, _, err = run_zvk(tmp_path, "build", "m.toml")
        assert status == (0 if written else 1), err
        assert (tmp_path / "out.bin").exists() == written
    assert (tmp_path / "out.bin").read_bytes() == game
    (tmp_path / "m.toml").write_text(keys + "by_index = 1\n")
    with pytest.raises(zvkpack.Error, match=r"line 9: set.by_index must be a TOML boolean$"):
        zvkpack.build(str(tmp_path / "m.toml"))


# A build's and an extract's refusals that an insert or an unpack gives too:
# each front end's words name only the manifest's keys, never the options of
# zvk insert or the arguments of zvkpack.insert() that a build does not have.
SHARED_REFUSALS = [
    ("more blocks than the data holds", "offset = 0x100\nblocks = 100\n",
     "set 'tiles': the old packed data at 0x100 holds only 66 whole blocks, not 100; check the "
     "offset, or give the old block count with blocks = N",
     "set 'tiles': the packed data at 0x100 holds only 66 whole blocks, not 100; check the "
     "offset, or give the set at most blocks = 66"),
    ("no count, too near the end", "offset = 0x400\n",
     "set 'tiles': the old packed data at 0x400 holds only 3 whole blocks, not 64; check the "
     "offset, or give the old block count with blocks = N",
     "set 'tiles': give its blocks to extract it"),
]
if sys.platform.startswith("linux"):
    UNREADABLE = ("cannot read '/proc/self/status': reading it does not give the length it "
                  "reports (a device, a /proc or /sys file, or a file that changed while being "
                  "read); give a regular file")
    SHARED_REFUSALS.append(("a base that is no regular file",
                            'offset = 0x100\nblocks = 64\n', UNREADABLE, UNREADABLE))


@pytest.mark.parametrize("case, keys, build_message, extract_message", SHARED_REFUSALS,
                         ids=[case[0] for case in SHARED_REFUSALS])
def test_refusals_shared_with_insert_advise_the_manifests_keys(tmp_path, case, keys,
                                                                build_message, extract_message):
    (tmp_path / "game.bin").write_bytes((EXAMPLES / "game_like.bin").read_bytes())
    base = "/proc/self/status" if case == "a base that is no regular file" else "game.bin"
    (tmp_path / "m.toml").write_text(f'[game]\nbase = "{base}"\noutput = "out.bin"\n'
                                     f'[[set]]\nname = "tiles"\nfile = "tiles.bin"\n{keys}')
    (tmp_path / "tiles.bin").write_bytes((EXAMPLES / "tiles.bin").read_bytes())
    with pytest.raises(zvkpack.Error) as raised:
        zvkpack.build(str(tmp_path / "m.toml"))
    said = {"zvkpack.build()": str(raised.value),
            "zvk build": zvk_failure(tmp_path, "build", "m.toml")}
    assert said == {"zvkpack.build()": build_message, "zvk build": build_message}
    (tmp_path / "tiles.bin").unlink()
    assert zvk_failure(tmp_path, "extract", "m.toml") == extract_message
    assert not (tmp_path / "out.bin").exists() and not (tmp_path / "tiles.bin").exists()
