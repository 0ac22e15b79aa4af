"""unpack by blocks and bytes, extent, find and insert: the same results and
the same failure messages as zvk, on the shipped examples and generated
data."""
import random

import pytest

import zvkpack
from conftest import EXAMPLES, run_zvk, tile_like, zvk_failure

GAME = (EXAMPLES / "game_like.bin").read_bytes()
TILES = (EXAMPLES / "tiles.bin").read_bytes()


def message_of(call):
    with pytest.raises(ValueError) as raised:
        call()
    return str(raised.value)


def recoloured(tile, a, b):
    """The tile with 4bpp colours a and b swapped: every zero byte and every
    repeat stays, so it packs to exactly as many bytes."""
    def pixel(p):
        return b if p == a else a if p == b else p
    return bytes(pixel(x >> 4) << 4 | pixel(x & 15) for x in tile)


def test_the_example_tiles_are_found_unpacked_and_measured_as_zvk_does(tmp_path):
    (tmp_path / "game.bin").write_bytes(GAME)
    (tmp_path / "tiles.bin").write_bytes(TILES)
    matches = zvkpack.find(GAME, TILES)
    status, out, _ = run_zvk(tmp_path, "find", "game.bin", "tiles.bin")
    assert status == 0
    assert [f"0x{m.offset:X} {m.first_block} {m.blocks}" for m in matches] == out.splitlines()

    (match,) = matches
    region = memoryview(GAME)[match.offset:]
    unpacked = zvkpack.unpack(region, blocks=match.blocks)
    assert unpacked == TILES[match.dump_offset:match.dump_offset + 32 * match.blocks]
    run_zvk(tmp_path, "unpack", "game.bin", hex(match.offset), "--blocks", match.blocks,
            "-o", "out.bin")
    assert (tmp_path / "out.bin").read_bytes() == unpacked

    extent = zvkpack.extent(region, match.blocks)
    status, out, _ = run_zvk(tmp_path, "extent", "game.bin", hex(match.offset),
                             "--blocks", match.blocks)
    assert (status, out) == (0, f"{extent} 0x{match.offset + extent:X}\n")


def test_unpack_and_extent_by_count_agree_with_zvk_on_generated_data(tmp_path):
    rng = random.Random(5)
    for case in range(40):
        data = tile_like(rng, rng.randrange(1, 40) * 32)
        packed = zvkpack.pack(data)
        # Cut some streams short of their trailing byte, or inside a block.
        if case % 3 == 1:
            packed = packed[:-1]
        elif case % 3 == 2:
            packed = packed[:rng.randrange(1, len(packed))]
        (tmp_path / "packed.bin").write_bytes(packed)
        blocks = len(data) // 32
        for count in {0, 1, blocks - 1, blocks, blocks + 1}:
            for unit, keyword in (("--blocks", "blocks"), ("--bytes", "nbytes")):
                n = count if unit == "--blocks" else count * 32 - rng.randrange(32) if count else 0
                args = ("unpack", "packed.bin", "0", unit, n, "-o", "out.bin")
                status, _, err = run_zvk(tmp_path, *args)
                if status == 0:
                    assert zvkpack.unpack(packed, **{keyword: n}) == \
                        (tmp_path / "out.bin").read_bytes()
                else:
                    assert message_of(lambda: zvkpack.unpack(packed, **{keyword: n})) == \
                        zvk_failure(tmp_path, *args)
            args = ("extent", "packed.bin", "0", "--blocks", count)
            status, out, _ = run_zvk(tmp_path, *args)
            if status == 0:
                assert str(zvkpack.extent(packed, count)) == out.split()[0]
            else:
                assert message_of(lambda: zvkpack.extent(packed, count)) == \
                    zvk_failure(tmp_path, *args)


def game_holding(rng, dump, copies):
    """Unrelated bytes with the dump's packed blocks put in `copies` times."""
    parts = [rng.randbytes(rng.randrange(200))]
    for _ in range(copies):
        parts += [zvkpack.pack(dump)[:-1], rng.randbytes(rng.randrange(1, 200))]
    return b"".join(parts)


@pytest.mark.parametrize("any_alignment", [False, True])
def test_find_agrees_with_zvk_on_generated_games(tmp_path, any_alignment):
    rng = random.Random(6)
    for case in range(20):
        dump = tile_like(rng, rng.randrange(1, 30) * 32 + rng.randrange(32))
        shift = rng.randrange(32) if any_alignment else 0
        game = game_holding(rng, dump[shift:], case % 3)
        (tmp_path / "game.bin").write_bytes(game)
        (tmp_path / "dump.bin").write_bytes(dump)
        options = ["--any-alignment"] if any_alignment else []
        status, out, _ = run_zvk(tmp_path, "find", "game.bin", "dump.bin", *options)
        matches = zvkpack.find(game, dump, any_alignment=any_alignment)
        fields = [f"0x{m.offset:X} {m.first_block} {m.blocks}" +
                  (f" 0x{m.dump_offset:X}" if any_alignment else "") for m in matches]
        assert status == (0 if matches else 1)
        assert fields == out.splitlines()
        for m in matches:
            assert zvkpack.unpack(memoryview(game)[m.offset:], blocks=m.blocks) == \
                dump[m.dump_offset:m.dump_offset + 32 * m.blocks]


def test_find_reports_each_copy_and_a_readable_match():
    dump = TILES[32:]
    matches = zvkpack.find(game_holding(random.Random(7), dump, 2), dump)
    assert len(matches) == 2
    assert [m.blocks for m in matches] == [63, 63]
    assert matches[0].offset < matches[1].offset
    assert eval(repr(matches[0]), {"Match": zvkpack.Match}) == matches[0]
    offset, first_block, blocks, dump_offset = matches[0]
    assert (first_block, blocks, dump_offset) == (0, 63, 0)
    assert zvkpack.find(random.Random(8).randbytes(5000), dump) == []


INSERT_CASES = {
    "same size": ({}, lambda tiles: tiles[:32] + recoloured(tiles[32:64], 1, 2) + tiles[64:]),
    "shorter, left-over bytes kept": ({}, lambda tiles: tiles[:32] + bytes(32) + tiles[64:]),
    "shorter, left-over bytes filled": ({"fill": 0xFF}, lambda tiles: bytes(32) * 2 + tiles[64:]),
    "longer, refused": ({}, lambda tiles: tiles[:32] + bytes(range(1, 33)) + tiles[64:]),
    "longer, forced": ({"force": True}, lambda tiles: bytes(range(1, 33)) * 2 + tiles[64:]),
    "fewer blocks, measured as old": ({"old_blocks": 63}, lambda tiles: tiles[:1000]),
    "fewer blocks, refused": ({}, lambda tiles: tiles[:31] + b"\x01"),
    "empty": ({}, lambda tiles: b""),
    "past the end, forced": ({"force": True}, lambda tiles: tiles + bytes(range(1, 33)) * 30),
}


@pytest.mark.parametrize("case", INSERT_CASES)
def test_insert_agrees_with_zvk(tmp_path, case):
    options, edit = INSERT_CASES[case]
    (match,) = zvkpack.find(GAME, TILES)
    tiles = TILES[match.dump_offset:match.dump_offset + 32 * match.blocks]
    new = edit(tiles)
    (tmp_path / "game.bin").write_bytes(GAME)
    (tmp_path / "new.bin").write_bytes(new)
    args = ["insert", "game.bin", hex(match.offset), "new.bin"]
    for name, value in options.items():
        args += [f"--{name.replace('_', '-')}"] + ([] if value is True else [value])
    game = bytes(GAME)
    status, _, err = run_zvk(tmp_path, *args)
    if status == 0:
        result = zvkpack.insert(game, match.offset, new, **options)
        assert result == (tmp_path / "game.bin").read_bytes()
        whole = -(-len(new) // 32) * 32
        assert zvkpack.unpack(memoryview(result)[match.offset:],
                              blocks=whole // 32) == new.ljust(whole, b"\0")
    else:
        # The same words, with the module's names for the options.
        assert message_of(lambda: zvkpack.insert(game, match.offset, new, **options)) == \
            zvk_failure(tmp_path, *args).replace("--force", "force=True") \
            .replace("--old-blocks", "old_blocks=")
    assert game == GAME


@pytest.mark.parametrize("call", [
    lambda: zvkpack.insert(GAME, len(GAME) + 1, TILES),
    lambda: zvkpack.insert(GAME, -1, TILES),
    lambda: zvkpack.insert(GAME, 0x100, TILES, old_blocks=0),
    lambda: zvkpack.insert(GAME, 0x100, TILES, fill=256),
    lambda: zvkpack.find(GAME, TILES, min_blocks=0),
    lambda: zvkpack.find(GAME, TILES[:31]),
    lambda: zvkpack.extent(b"", 1),
])
def test_bad_arguments_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("call, error", [
    (lambda: zvkpack.insert(GAME, 2**64, TILES), OverflowError),
    (lambda: zvkpack.insert(GAME, 0x100, TILES, old_blocks=2**26), OverflowError),
    (lambda: zvkpack.extent(TILES, 2**26), OverflowError),
    (lambda: zvkpack.insert(GAME, "0x100", TILES), TypeError),
    (lambda: zvkpack.insert(GAME, 0x100, TILES, fill=b"\xff"), TypeError),
    (lambda: zvkpack.find(GAME, TILES, min_blocks=True), TypeError),
    (lambda: zvkpack.find(GAME, "tiles"), TypeError),
])
def test_wrong_types_and_sizes(call, error):
    with pytest.raises(error):
        call()


def test_random_calls_give_a_result_or_a_value_error():
    rng = random.Random(9)
    packed = zvkpack.pack(TILES)
    for _ in range(300):
        data = rng.choice([rng.randbytes(rng.randrange(120)), packed[:rng.randrange(len(packed))],
                           GAME[rng.randrange(len(GAME)):]])
        count = rng.choice([0, 1, 2, 3, rng.randrange(-3, 100), 2**26, 2**31, -2**40])
        calls = [
            lambda: zvkpack.unpack(data, blocks=count),
            lambda: zvkpack.unpack(data, nbytes=count),
            lambda: zvkpack.extent(data, count),
            lambda: zvkpack.find(GAME, data, min_blocks=count,
                                 any_alignment=rng.random() < 0.5),
            lambda: zvkpack.find(data, TILES[:rng.randrange(200)], min_blocks=1),
            lambda: zvkpack.insert(GAME, count, data, force=rng.random() < 0.5),
            lambda: zvkpack.insert(data, rng.randrange(-2, len(data) + 2), TILES[:64],
                                   old_blocks=rng.choice([None, count]),
                                   fill=rng.choice([None, 0, 0xFF]), force=rng.random() < 0.5),
        ]
        try:
            rng.choice(calls)()
        except (ValueError, OverflowError):
            pass
