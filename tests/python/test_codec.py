"""pack, unpack and extent: agreement with the command-line tool, the buffer
types accepted, inputs left alone, errors, threads and memory."""
import array
import mmap
import os
import random
import subprocess
import sys
import threading

import pytest

import zvkpack
from conftest import EXAMPLES, generated_inputs, run_zvkpack, tile_like


def test_pack_and_unpack_agree_with_the_tool_on_the_examples(tmp_path):
    tiles = (EXAMPLES / "tiles.bin").read_bytes()
    game = (EXAMPLES / "game_like.bin").read_bytes()
    (tmp_path / "tiles.bin").write_bytes(tiles)
    (tmp_path / "game_like.bin").write_bytes(game)
    assert zvkpack.pack(tiles) == run_zvkpack(tmp_path, "tiles.bin")
    assert zvkpack.unpack(game[0x100:]) == run_zvkpack(tmp_path, "game_like.bin", "100")
    assert zvkpack.unpack(game[0x100:])[:len(tiles)] == tiles


@pytest.mark.parametrize("seed", [1, 2])
def test_pack_and_unpack_agree_with_the_tool_on_generated_inputs(tmp_path, seed):
    for data in generated_inputs(100, seed):
        (tmp_path / "in.bin").write_bytes(data)
        assert zvkpack.pack(data) == run_zvkpack(tmp_path, "in.bin"), data
        # Any bytes are packed input; the tool's unpack of a region is the reference.
        assert zvkpack.unpack(data) == run_zvkpack(tmp_path, "in.bin", "0"), data


def test_unpacking_packed_data_gives_it_back_padded_with_one_extra_block():
    for data in generated_inputs(200, 3):
        packed = zvkpack.pack(data)
        assert packed[-1] == zvkpack.FILL_VALUE
        whole = -(-len(data) // 32) * 32
        unpacked = zvkpack.unpack(packed)
        assert len(unpacked) == whole + 32
        assert unpacked[:whole] == data.ljust(whole, b"\0")
        assert zvkpack.extent(packed, blocks=whole // 32) == len(packed) - 1


def test_extent_counts_the_packed_bytes_of_the_first_blocks():
    # All-zero blocks take 4 bytes, a block of distinct non-zero words 36.
    busy = bytes(range(1, 33))
    packed = zvkpack.pack(bytes(32) * 3 + busy)
    assert [zvkpack.extent(packed, blocks=n) for n in range(5)] == [0, 4, 8, 12, 48]


def buffer_kinds(data, tmp_path):
    """The same bytes as every kind of buffer the functions must accept."""
    path = tmp_path / "buffer.bin"
    path.write_bytes(data or b"\0")
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if data else None
    padded = bytearray(b"<" + data + b">")
    kinds = {
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "read-only memoryview": memoryview(bytearray(data)).toreadonly(),
        "memoryview slice": memoryview(padded)[1:-1],
        "array": array.array("B", data),
    }
    if mapped is not None:
        kinds["mmap"] = mapped
        kinds["memoryview of mmap"] = memoryview(mapped)
    return kinds


TILES = tile_like(random.Random(4), 1024)
GAME = TILES + zvkpack.pack(TILES)

# Each call with the bytes it is given, in the argument under test.
CALLS = {
    "pack": (TILES, lambda data: zvkpack.pack(data)),
    "unpack": (GAME, lambda data: zvkpack.unpack(data)),
    "unpack blocks": (GAME, lambda data: zvkpack.unpack(data, blocks=3)),
    "unpack nbytes": (GAME, lambda data: zvkpack.unpack(data, nbytes=40)),
    "extent": (GAME, lambda data: zvkpack.extent(data, blocks=3)),
    "unpack_from": (GAME, lambda data: zvkpack.unpack_from(data, 2, nbytes=40)),
    "plan_insert into": (GAME, lambda game: zvkpack.plan_insert(game, len(TILES), TILES[:64])),
    "find in": (GAME, lambda game: zvkpack.find(game, TILES)),
    "find what": (TILES, lambda dump: zvkpack.find(GAME, dump)),
    "insert into": (GAME, lambda game: zvkpack.insert(game, len(TILES), TILES[:64])),
    "insert what": (TILES[:64], lambda data: zvkpack.insert(GAME, len(TILES), data)),
}


@pytest.mark.parametrize("call", CALLS)
def test_every_buffer_kind_gives_the_same_result_and_stays_unchanged(tmp_path, call):
    data, function = CALLS[call]
    expected = function(data)
    assert expected not in (b"", [], 0)
    for kind, buffer in buffer_kinds(data, tmp_path).items():
        assert function(buffer) == expected, kind
        assert bytes(buffer) == data, kind


@pytest.mark.parametrize("call", ["pack", "unpack", "unpack blocks", "extent"])
def test_empty_input(call):
    results = {"pack": bytes([zvkpack.FILL_VALUE]), "unpack": b"", "unpack blocks": ValueError,
               "extent": ValueError}
    for empty in (b"", bytearray(), memoryview(b"")):
        if results[call] is ValueError:
            with pytest.raises(ValueError):
                CALLS[call][1](empty)
        else:
            assert CALLS[call][1](empty) == results[call]


@pytest.mark.parametrize("call", CALLS)
def test_objects_without_contiguous_bytes_are_refused(call):
    function = CALLS[call][1]
    with pytest.raises(TypeError):
        function("text is not bytes")
    with pytest.raises(TypeError):
        function([1, 2, 3])
    with pytest.raises(BufferError):
        function(memoryview(bytes(64))[::2])


@pytest.mark.parametrize("arguments, error", [
    ({"blocks": -1}, ValueError),
    ({"nbytes": -1}, ValueError),
    ({"blocks": 1, "nbytes": 32}, ValueError),
    ({"blocks": 2**26}, OverflowError),
    ({"blocks": 2**64}, OverflowError),
    ({"nbytes": 2**31}, OverflowError),
    ({"blocks": "1"}, TypeError),
    ({"nbytes": 1.0}, TypeError),
])
def test_unpack_refuses_bad_counts(arguments, error):
    with pytest.raises(error):
        zvkpack.unpack(zvkpack.pack(bytes(64)), **arguments)


@pytest.mark.parametrize("blocks, error", [
    (-1, ValueError), (2**31, OverflowError), (2**70, OverflowError), (None, ValueError),
    ("1", TypeError),
])
def test_extent_refuses_bad_counts(blocks, error):
    with pytest.raises(error):
        zvkpack.extent(b"\0" * 8, blocks=blocks)


def test_unpacking_to_more_than_the_size_limit_overflows():
    # 2**28 zero bytes are 2**26 four-byte blocks: 2**31 unpacked bytes.
    zeros = mmap.mmap(-1, 2**28)
    with pytest.raises(OverflowError):
        zvkpack.unpack(zeros)


def test_inputs_past_the_size_limit_overflow_unless_only_their_front_is_read(tmp_path):
    # A sparse file: mapped, read only where a call needs it.
    path = tmp_path / "huge.bin"
    with open(path, "wb") as f:
        f.truncate(2**31)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as huge:
        # (find searches a game of any size, a window at a time.)
        for call in ["pack", "unpack"]:
            with pytest.raises(OverflowError):
                CALLS[call][1](huge)
        assert zvkpack.unpack(huge, blocks=3) == bytes(96)
        assert zvkpack.unpack(huge, nbytes=40) == bytes(40)
        assert zvkpack.extent(huge, blocks=3) == 12
        # At an offset past 2**31 - 1 too: only the region the count needs is read.
        assert zvkpack.unpack_from(huge, 2**31 - 40, blocks=2) == (bytes(64), 8)


def test_threads_packing_at_once_give_the_results_of_one_thread():
    inputs = [tile_like(random.Random(seed), 1 << 18) * 4 for seed in range(8)]
    expected = [(zvkpack.pack(data), zvkpack.unpack(zvkpack.pack(data))) for data in inputs]
    results = [None] * len(inputs)

    def work(k):
        packed = zvkpack.pack(inputs[k])
        results[k] = (packed, zvkpack.unpack(packed))

    for _ in range(3):
        threads = [threading.Thread(target=work, args=(k,)) for k in range(len(inputs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert results == expected


# The peak resident size of the probe's own process (VmHWM starts afresh at
# exec, unlike getrusage's maximum, which keeps the parent's).
PEAK = """
def peak_nbytes():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
"""

PEAK_PROBE = PEAK + r"""
import mmap, sys, zvkpack
with open(sys.argv[1], "rb") as f:
    packed = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
before = peak_nbytes()
out = zvkpack.unpack(memoryview(packed))
print(len(packed), len(out), peak_nbytes() - before)
"""


def test_a_mapped_file_is_unpacked_without_copying_it(tmp_path):
    # Random bytes pack to more than they were, so a copy of the input would
    # show clearly beside the output.
    path = tmp_path / "packed.bin"
    path.write_bytes(zvkpack.pack(os.urandom(48 << 20)))
    try:
        result = subprocess.run([sys.executable, "-c", PEAK_PROBE, str(path)], check=True,
                                capture_output=True, text=True, env=os.environ)
    finally:
        path.unlink()
    in_nbytes, out_nbytes, growth = map(int, result.stdout.split())
    assert growth < in_nbytes + out_nbytes + (8 << 20), result.stdout


INSERT_PROBE = PEAK + r"""
import zvkpack
tiles = bytes(range(1, 33)) * 64
edited = bytes(32) + tiles[32:]
image = bytearray(64 << 20)
offsets = [k * (6 << 20) + 12345 for k in range(10)]
for at in offsets:
    image[at:at + len(tiles) + 100] = zvkpack.pack(tiles) + bytes(99)
frozen = bytes(image)
before = peak_nbytes()
plans = [zvkpack.plan_insert(frozen, at, edited, fill=0) for at in offsets]
assert [zvkpack.insert_into(image, at, edited, fill=0) for at in offsets] == plans
print(peak_nbytes() - before)
"""


def test_insert_into_and_plan_insert_copy_nothing_of_the_image():
    result = subprocess.run([sys.executable, "-c", INSERT_PROBE], check=True,
                            capture_output=True, text=True, env=os.environ)
    assert int(result.stdout) < 8 << 20, result.stdout


FAR_COUNT_PROBE = PEAK + r"""
import zvkpack
before = peak_nbytes()
for count in ({"blocks": 2**26 - 1}, {"nbytes": 2**31 - 1}):
    try:
        zvkpack.unpack(bytes(100), **count)
    except ValueError:
        pass
    else:
        raise SystemExit("no ValueError")
print(peak_nbytes() - before)
"""


def test_a_count_far_past_the_data_fails_without_allocating_what_it_asks_for():
    result = subprocess.run([sys.executable, "-c", FAR_COUNT_PROBE], check=True,
                            capture_output=True, text=True, env=os.environ)
    assert int(result.stdout) < 64 << 20, result.stdout
