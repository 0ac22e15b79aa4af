"""The page's BPS patches and "Apply a patch", against an applier written here
from the format's public description and against zvk diff and zvk patch."""

import hashlib
import subprocess
import zlib

import pytest


def independent_bps(source, patch):
    """Applies a BPS patch with every check the format asks of an applier."""
    assert patch[:4] == b"BPS1"
    p = 4

    def number():
        nonlocal p
        data, shift = 0, 1
        while True:
            x = patch[p]
            p += 1
            data += (x & 0x7F) * shift
            if x & 0x80:
                return data
            shift <<= 7
            data += shift

    def crc(at):
        return int.from_bytes(patch[at:at + 4], "little")

    source_size, target_size = number(), number()
    metadata_size = number()
    p += metadata_size
    assert source_size == len(source) and zlib.crc32(source) == crc(len(patch) - 12)
    assert zlib.crc32(patch[:-4]) == crc(len(patch) - 4)
    target = bytearray()
    source_rel = target_rel = 0
    while p < len(patch) - 12:
        action = number()
        command, length = action & 3, (action >> 2) + 1
        if command == 0:
            target += source[len(target):len(target) + length]
        elif command == 1:
            target += patch[p:p + length]
            p += length
        else:
            move = number()
            delta = -(move >> 1) if move & 1 else move >> 1
            if command == 2:
                source_rel += delta
                target += source[source_rel:source_rel + length]
                source_rel += length
            else:
                target_rel += delta
                for _ in range(length):
                    target.append(target[target_rel])
                    target_rel += 1
    assert len(target) == target_size and zlib.crc32(target) == crc(len(patch) - 8)
    return bytes(target)


def hash_line(what, name, data):
    return (f"{what} '{name}': {len(data)} bytes, CRC32 0x{zlib.crc32(data):08X}, "
            f"SHA-1 {hashlib.sha1(data).hexdigest()}")


def zvk_in(native, directory, *args):
    """zvk run in directory, so that its messages name the files as the page does."""
    return subprocess.run([str(native.zvk), *args], cwd=directory, capture_output=True, timeout=60)


def test_the_bps_patch_saved_gives_the_inserted_game(page, examples, native, tmp_path):
    game = examples / "game_like.bin"
    tiles = native.unpack(game, "0x100", 64)
    edited = bytearray(tiles)
    edited[64:96] = b"\xbb" * 32
    data = tmp_path / "edited.bin"
    data.write_bytes(edited)
    page.choose("game", game)
    assert page.el("save-bps").get_attribute("disabled") == "true"
    page.type("offset", "0x100")
    page.choose("edited", data)
    page.type("fill", "0xFF")
    page.click("insert")
    assert not page.is_error(), page.message()

    expected = native.insert(game, "0x100", bytes(edited), fill="0xFF")
    patch = page.download("save-bps", "game_like.bps")
    assert independent_bps(game.read_bytes(), patch) == expected
    assert page.message() == "\n".join([
        f"saved the change as 'game_like.bps': {len(patch)} bytes",
        hash_line("base", "game_like.bin", game.read_bytes()),
        hash_line("result", "game_like.bin", expected)])
    # zvk patch takes it too.
    (tmp_path / "game_like.bin").write_bytes(game.read_bytes())
    (tmp_path / "game_like.bps").write_bytes(patch)
    done = zvk_in(native, tmp_path, "patch", "game_like.bin", "game_like.bps", "-o", "out.bin")
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "out.bin").read_bytes() == expected


@pytest.mark.parametrize("kind", ["bps", "ips"])
def test_a_patch_made_by_zvk_diff_is_applied_to_the_game(page, examples, native, tmp_path, kind):
    base = (examples / "game_like.bin").read_bytes()
    changed = bytearray(base) + b"\xff" * 40
    changed[0x200:0x220] = bytes(range(32))
    (tmp_path / "game.bin").write_bytes(base)
    (tmp_path / "new.bin").write_bytes(changed)
    made = zvk_in(native, tmp_path, "diff", "game.bin", "new.bin", "-o", f"p.{kind}")
    assert made.returncode == 0, made.stderr

    page.choose("game", tmp_path / "game.bin")
    page.choose("patch", tmp_path / f"p.{kind}")
    assert not page.is_error(), page.message()
    assert page.message().split("\n")[1:] == [hash_line("base", "game.bin", base),
                                              hash_line("result", "game.bin", bytes(changed))]
    assert page.download("save-game", "game.bin") == bytes(changed)


def test_a_wrong_base_a_cut_patch_and_a_damaged_one_are_refused(page, examples, native, tmp_path):
    base = (examples / "game_like.bin").read_bytes()
    changed = bytearray(base)
    changed[0x300] ^= 0xFF
    (tmp_path / "game.bin").write_bytes(base)
    (tmp_path / "new.bin").write_bytes(changed)
    assert zvk_in(native, tmp_path, "diff", "game.bin", "new.bin", "-o", "good.bps").returncode == 0
    good = (tmp_path / "good.bps").read_bytes()
    other = bytearray(base)
    other[0x10] ^= 1
    (tmp_path / "other.bin").write_bytes(other)
    (tmp_path / "cut.bps").write_bytes(good[:-15])
    damaged = bytearray(good)
    damaged[-1] ^= 0x55
    (tmp_path / "damaged.bps").write_bytes(damaged)

    for game_name, patch_name, words in [("other.bin", "good.bps", "it is not the file the patch was made for"),
                                         ("game.bin", "cut.bps", "is cut short"),
                                         ("game.bin", "damaged.bps", "is damaged: it has CRC32")]:
        page.choose("game", tmp_path / game_name)
        page.choose("patch", tmp_path / patch_name)
        refused = zvk_in(native, tmp_path, "patch", game_name, patch_name, "-o", "out.bin")
        assert refused.returncode == 1
        assert page.is_error() and words in page.message()
        assert page.message() == refused.stderr.decode().strip().removeprefix("zvk: ")
        # The game in the page is as it was loaded.
        assert page.el("save-game").get_attribute("disabled") == "true"
        assert page.el("save-bps").get_attribute("disabled") == "true"
