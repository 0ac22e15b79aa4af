"""unpack by blocks and bytes, extent, find and insert: the same results and
the same failure messages as zvk (in Python's names for the options), on
the shipped examples and generated data; the numbers of a failure; insert
in place and as a dry run."""
import array
import mmap
import random
import warnings

import pytest

import zvkpack
from conftest import EXAMPLES, run_zvk, tile_like, zvk_failure

GAME = (EXAMPLES / "game_like.bin").read_bytes()
TILES = (EXAMPLES / "tiles.bin").read_bytes()
# The tiles with the last one blank, packed at 0x100 as the last bytes of a
# game: the blank tile's last group cannot be unpacked whole there.
GAME_ENDING_IN_A_BLANK_TILE = GAME[:0x100] + zvkpack.pack(TILES[:-32] + bytes(32))[:-1]


def message_of(call):
    with pytest.raises(zvkpack.Error) as raised:
        call()
    assert "--" not in str(raised.value)
    return str(raised.value)


def in_python_words(zvk_message):
    """zvk's message as the module words it: with its argument names."""
    return (zvk_message.replace("--force", "force=True").replace("--old-blocks", "old_blocks=")
            .replace("zvk build", "zvkpack.build()"))


def recoloured(tile, a, b):
    """The tile with 4bpp colours a and b swapped: every zero byte and every
    repeat stays, so it packs to exactly as many bytes."""
    def pixel(p):
        return b if p == a else a if p == b else p
    return bytes(pixel(x >> 4) << 4 | pixel(x & 15) for x in tile)


def zvk_line(m, any_alignment=False):
    """zvk find's line for the match, written from its fields."""
    def reading(offset, first_block, blocks, dump_offset):
        return f"0x{offset:X} {first_block} {blocks}" + \
            (f" 0x{dump_offset:X}" if any_alignment else "")
    line = reading(m.offset, m.first_block, m.blocks, m.dump_offset)
    if m.ambiguous:
        line += " or " + reading(m.short_offset, m.short_first_block, m.short_blocks,
                                 m.short_dump_offset)
    return line


def test_the_example_tiles_are_found_unpacked_and_measured_as_zvk_does(tmp_path):
    (tmp_path / "game.bin").write_bytes(GAME)
    (tmp_path / "tiles.bin").write_bytes(TILES)
    matches = zvkpack.find(GAME, TILES)
    status, out, _ = run_zvk(tmp_path, "find", "game.bin", "tiles.bin")
    assert status == 0
    assert [zvk_line(m) for m in matches] == out.splitlines()

    (match,) = matches
    unpacked = zvkpack.unpack(GAME, match.offset, blocks=match.blocks)
    assert unpacked == TILES[match.dump_offset:match.dump_offset + 32 * match.blocks]
    run_zvk(tmp_path, "unpack", "game.bin", hex(match.offset), "--blocks", match.blocks,
            "-o", "out.bin")
    assert (tmp_path / "out.bin").read_bytes() == unpacked

    extent = zvkpack.extent(GAME, match.offset, blocks=match.blocks)
    assert zvkpack.unpack_from(GAME, match.offset, blocks=match.blocks) == (unpacked, extent)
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
        # The packed data at an offset of a larger file, as in a game.
        at = rng.choice([0, 1, 0x100, rng.randrange(1, 5000)])
        game = rng.randbytes(at) + packed
        (tmp_path / "game.bin").write_bytes(game)
        blocks = len(data) // 32
        for count in {0, 1, blocks - 1, blocks, blocks + 1}:
            for unit, keyword in (("--blocks", "blocks"), ("--bytes", "nbytes")):
                n = count if unit == "--blocks" else count * 32 - rng.randrange(32) if count else 0
                args = ("unpack", "game.bin", hex(at), unit, n, "-o", "out.bin")
                status, _, err = run_zvk(tmp_path, *args)
                if status == 0:
                    out = (tmp_path / "out.bin").read_bytes()
                    assert zvkpack.unpack(game, at, **{keyword: n}) == out
                    assert zvkpack.unpack(memoryview(game)[at:], **{keyword: n}) == out
                else:
                    assert message_of(lambda: zvkpack.unpack(game, at, **{keyword: n})) == \
                        in_python_words(zvk_failure(tmp_path, *args))
            for unit, keyword, n in (("--blocks", "blocks", count),
                                     ("--bytes", "nbytes", max(0, 32 * count - 5))):
                args = ("extent", "game.bin", hex(at), unit, n)
                status, out, _ = run_zvk(tmp_path, *args)
                if status == 0:
                    nbytes = zvkpack.extent(game, at, **{keyword: n})
                    assert out == f"{nbytes} 0x{at + nbytes:X}\n"
                    assert zvkpack.unpack_from(game, at, **{keyword: n}) == \
                        (zvkpack.unpack(game, at, **{keyword: n}), nbytes)
                else:
                    assert message_of(lambda: zvkpack.extent(game, at, **{keyword: n})) == \
                        in_python_words(zvk_failure(tmp_path, *args))
        assert zvkpack.unpack_from(game, at) == (zvkpack.unpack(game, at), len(packed))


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
        assert status == (0 if matches else 1)
        assert [zvk_line(m, any_alignment) for m in matches] == out.splitlines()
        _, best_out, _ = run_zvk(tmp_path, "find", "game.bin", "dump.bin", "--best", *options)
        best = zvkpack.find(game, dump, any_alignment=any_alignment, best=True)
        assert [zvk_line(m, any_alignment) for m in best] == best_out.splitlines()
        for m in matches:
            assert zvkpack.unpack(game, m.offset, blocks=m.blocks) == \
                dump[m.dump_offset:m.dump_offset + 32 * m.blocks]


def test_find_reports_each_copy_and_a_readable_match():
    dump = TILES[32:]
    matches = zvkpack.find(game_holding(random.Random(7), dump, 2), dump)
    assert len(matches) == 2
    assert [m.blocks for m in matches] == [63, 63]
    assert matches[0].offset < matches[1].offset
    assert eval(repr(matches[0]), {"Match": zvkpack.Match}) == matches[0]
    offset, first_block, blocks, dump_offset, *shorter = matches[0]
    assert (first_block, blocks, dump_offset) == (0, 63, 0)
    assert shorter == [offset, first_block, blocks, dump_offset] and not matches[0].ambiguous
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
def test_insert_insert_into_and_plan_insert_agree_with_zvk(tmp_path, case):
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
    buffer = bytearray(GAME)
    calls = {
        "insert": lambda: zvkpack.insert(game, match.offset, new, **options),
        "insert_into": lambda: zvkpack.insert_into(buffer, match.offset, new, **options),
        "plan_insert": lambda: zvkpack.plan_insert(game, match.offset, new, **options),
    }
    status, dry_run_out, dry_run_err = run_zvk(tmp_path, *args, "--dry-run")
    if status == 0:
        run_zvk(tmp_path, *args)
        assert calls["insert"]() == (tmp_path / "game.bin").read_bytes()
        plan = calls["plan_insert"]()
        assert buffer == GAME
        assert calls["insert_into"]() == plan
        assert buffer == (tmp_path / "game.bin").read_bytes()
        filled = f", filled with 0x{plan.fill:02X}" if plan.fill is not None and \
            plan.left_over_nbytes else ""
        assert dry_run_out == (f"would insert at 0x{plan.offset:X}: new {plan.new_nbytes} bytes, "
                               f"old {plan.old_nbytes} bytes, {plan.left_over_nbytes} bytes "
                               f"left over{filled}\n")
        assert f"zvk: {plan.changed_blocks} of {plan.blocks} " in dry_run_err
        whole = -(-len(new) // 32) * 32
        assert zvkpack.unpack(buffer, match.offset, blocks=whole // 32) == new.ljust(whole, b"\0")
    else:
        # The same words, with the module's names for the options.
        expected = in_python_words(zvk_failure(tmp_path, *args))
        for name, call in calls.items():
            assert message_of(call) == expected, name
        assert buffer == GAME
    assert game == GAME


def test_insert_into_changes_a_writable_buffer_of_any_kind_in_place(tmp_path):
    (match,) = zvkpack.find(GAME, TILES)
    new = TILES[:32] + bytes(32) * 3 + TILES[128:]
    expected = zvkpack.insert(GAME, match.offset, new, fill=0)
    path = tmp_path / "game.bin"
    path.write_bytes(GAME)
    padded = bytearray(b"<" + GAME + b">")
    with open(path, "r+b") as f, mmap.mmap(f.fileno(), 0) as mapped:
        for kind, buffer, view in [
            ("bytearray", bytearray(GAME), None),
            ("memoryview slice", memoryview(padded)[1:-1], lambda: bytes(padded[1:-1])),
            ("writable mmap", mapped, None),
            ("array", array.array("B", GAME), None),
        ]:
            plan = zvkpack.insert_into(buffer, match.offset, new, fill=0)
            assert (view() if view else bytes(buffer)) == expected, kind
            assert plan.left_over_nbytes > 0 and plan.fill == 0
        assert padded[:1] + padded[-1:] == b"<>"
    assert path.read_bytes() == expected
    for read_only in (GAME, memoryview(bytearray(GAME)).toreadonly()):
        with pytest.raises((TypeError, BufferError)):
            zvkpack.insert_into(read_only, match.offset, new)


# The numbers a failure carries, and the words naming the module's arguments.
FAILURES = {
    "too few whole blocks": (lambda: zvkpack.unpack(GAME, 0x100, blocks=999),
                             {"offset": 0x100, "whole_blocks": "in message"}),
    "no whole block": (lambda: zvkpack.extent(GAME, len(GAME) - 2, blocks=1),
                       {"offset": len(GAME) - 2, "whole_blocks": 0}),
    "offset beyond the end": (lambda: zvkpack.unpack(GAME, len(GAME) + 1),
                              {"offset": len(GAME) + 1}),
    "negative offset": (lambda: zvkpack.insert(GAME, -1, TILES), {}),
    "longer than the old": (lambda: zvkpack.insert(GAME, 0x100, TILES[:32] + bytes(range(1, 33))),
                            {"offset": 0x100, "new_nbytes": "in message",
                             "old_nbytes": "in message"}),
    "old data not whole": (lambda: zvkpack.plan_insert(GAME, len(GAME) - 3, TILES[32:96]),
                           {"offset": len(GAME) - 3, "whole_blocks": 0}),
    "fill not a byte": (lambda: zvkpack.insert(GAME, 0x100, TILES, fill=256), {}),
    "both counts": (lambda: zvkpack.unpack(GAME, blocks=1, nbytes=32), {}),
    "past the end": (lambda: zvkpack.insert(GAME, 0x100, TILES + bytes(range(1, 33)) * 30,
                                            force=True),
                     {"offset": 0x100, "new_nbytes": "in message", "old_nbytes": "known"}),
    "last block cut at the end": (lambda: zvkpack.insert(GAME_ENDING_IN_A_BLANK_TILE, 0x100,
                                                         TILES[:-32] + bytes(32), force=True),
                                  {"offset": 0x100, "new_nbytes": len(zvkpack.pack(
                                      TILES[:-32] + bytes(32))) - 1, "old_nbytes": "known"}),
}


@pytest.mark.parametrize("case", FAILURES)
def test_a_failure_carries_its_numbers_and_names_the_argument(case):
    call, numbers = FAILURES[case]
    with pytest.raises(zvkpack.Error) as raised:
        call()
    error = raised.value
    text = str(error)
    assert isinstance(error, ValueError) and "--" not in text, text
    for name in ("offset", "whole_blocks", "new_nbytes", "old_nbytes"):
        value = getattr(error, name)
        if name not in numbers:
            assert value is None, (name, value)
        elif numbers[name] == "in message":
            spaced = f" {text} ".replace(",", " ").replace(";", " ").replace("(", " ")
            assert f" {value} " in spaced, (name, text)
        elif numbers[name] == "known":
            assert isinstance(value, int) and value > 0, (name, value)
        else:
            assert value == numbers[name], (name, value)
    if error.offset is not None and "offset must" not in text and "at the end" not in case:
        assert f"0x{error.offset:X}" in text
    words = {"longer than the old": "force=True", "old data not whole": "old_blocks=",
             "negative offset": "offset", "fill not a byte": "fill", "both counts": "nbytes="}
    assert words.get(case, "") in text


@pytest.mark.parametrize("call", [
    lambda: zvkpack.insert(GAME, len(GAME) + 1, TILES),
    lambda: zvkpack.insert(GAME, -1, TILES),
    lambda: zvkpack.insert(GAME, 0x100, TILES, old_blocks=0),
    lambda: zvkpack.insert(GAME, 0x100, TILES, fill=256),
    lambda: zvkpack.find(GAME, TILES, min_blocks=0),
    lambda: zvkpack.find(GAME, TILES[:31]),
    lambda: zvkpack.extent(b"", blocks=1),
    lambda: zvkpack.extent(GAME, 0x100),
])
def test_bad_arguments_raise_value_error(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("call, error", [
    (lambda: zvkpack.insert(GAME, 2**64, TILES), OverflowError),
    (lambda: zvkpack.insert(GAME, 0x100, TILES, old_blocks=2**26), OverflowError),
    (lambda: zvkpack.extent(TILES, blocks=2**26), OverflowError),
    (lambda: zvkpack.unpack(TILES, 2**64), OverflowError),
    (lambda: zvkpack.insert(GAME, "0x100", TILES), TypeError),
    (lambda: zvkpack.insert(GAME, 0x100, TILES, fill=b"\xff"), TypeError),
    (lambda: zvkpack.find(GAME, TILES, min_blocks=True), TypeError),
    (lambda: zvkpack.find(GAME, "tiles"), TypeError),
])
def test_wrong_types_and_sizes(call, error):
    with pytest.raises(error):
        call()


def test_random_calls_give_a_result_or_a_value_error_in_the_modules_words():
    rng = random.Random(9)
    packed = zvkpack.pack(TILES)
    for _ in range(300):
        data = rng.choice([rng.randbytes(rng.randrange(120)), packed[:rng.randrange(len(packed))],
                           GAME[rng.randrange(len(GAME)):]])
        count = rng.choice([0, 1, 2, 3, rng.randrange(-3, 100), 2**26, 2**31, -2**40])
        calls = [
            lambda: zvkpack.unpack(data, blocks=count),
            lambda: zvkpack.unpack_from(data, rng.randrange(-2, len(data) + 2), nbytes=count),
            lambda: zvkpack.extent(data, rng.randrange(len(data) + 1), blocks=count),
            lambda: zvkpack.find(GAME, data, min_blocks=count,
                                 any_alignment=rng.random() < 0.5),
            lambda: zvkpack.find(data, TILES[:rng.randrange(200)], min_blocks=1),
            lambda: zvkpack.insert(GAME, count, data, force=rng.random() < 0.5),
            lambda: zvkpack.insert_into(bytearray(data), rng.randrange(-2, len(data) + 2),
                                        TILES[:64], old_blocks=rng.choice([None, count]),
                                        fill=rng.choice([None, 0, 0xFF]),
                                        force=rng.random() < 0.5),
        ]
        try:
            rng.choice(calls)()
        except zvkpack.Error as error:
            assert "--" not in str(error), error
        except OverflowError:
            pass


def test_an_insert_one_byte_off_warns_and_the_plan_says_so():
    # The README's example one byte off: 58 of 64 blocks change, and the 6
    # that agree are blank tiles, which agree at any offset. The class says
    # it is a warning: the text does not say so again.
    plan = zvkpack.plan_insert(GAME, 0x101, TILES, force=True)
    assert (plan.changed_blocks, plan.blocks, plan.offset_doubtful) == (58, 64, True)
    words = ("not one block of the new data that holds a non-zero byte equals the old "
             "block at its place; 0x101 may not be where the old data begins")
    with pytest.warns(zvkpack.OffsetWarning) as warned:
        image = zvkpack.insert(GAME, 0x101, TILES, force=True)
    assert [str(w.message) for w in warned] == [words]
    assert warned[0].filename == __file__  # at the caller, not inside the package
    assert issubclass(zvkpack.OffsetWarning, UserWarning)
    buffer = bytearray(GAME)
    with pytest.warns(zvkpack.OffsetWarning):
        assert zvkpack.insert_into(buffer, 0x101, TILES, force=True) == plan
    assert buffer == image
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert zvkpack.plan_insert(GAME, 0x101, TILES, force=True).offset_doubtful
        assert zvkpack.insert(GAME, 0x100, TILES) == GAME
        assert not zvkpack.plan_insert(GAME, 0x100, TILES).offset_doubtful
        warnings.simplefilter("error", zvkpack.OffsetWarning)
        with pytest.raises(zvkpack.OffsetWarning):
            zvkpack.insert(GAME, 0x101, TILES, force=True)


def test_python_words_and_upper_case_hex_as_zvk_prints():
    assert message_of(lambda: zvkpack.insert(GAME, 0x100, TILES, fill=256)) == \
        "fill=256 is not a byte; give a number from 0 to 255"
    assert message_of(lambda: zvkpack.insert(GAME, 0x100, TILES, fill=-1)) == \
        "fill=-1 is not a byte; give a number from 0 to 255"
    big = bytes(0x4CA25) + GAME
    plan = zvkpack.plan_insert(big, 0x4CA25 + 0x100, TILES[:64], fill=0xAB, old_blocks=64)
    assert repr(plan).startswith("InsertPlan(offset=0x4CB25, ")
    assert "fill=0xAB," in repr(plan)
    assert eval(repr(plan), {"InsertPlan": zvkpack.InsertPlan}) == plan
    text = message_of(lambda: zvkpack.unpack(big, 0x4CA25 + 0x100, blocks=999))
    assert "0x4CA25" not in text and "0x4CB25" in text
    assert repr(zvkpack.find(big, TILES)[0]).startswith("Match(offset=0x4CB25, ")
