"""The GIL rule: a call on data no thread can change runs without the GIL, so
other Python threads go on meanwhile; a call on a buffer that may change
(a bytearray, also behind a read-only memoryview) keeps it.

A spinning thread notes the longest time it was kept from running. A call
that keeps the GIL stops it for the whole call; one that lets the GIL go
stops it only for the switches before and after. The call is made long
(a search for a large dump at every alignment, whose indexing takes the
time; sized for this machine and build to take at least a fifth of a
second) so that a machine busy with other tests stretches both alike and
the two stay far apart."""
import random
import threading
import time

import pytest

import zvkpack

GAME = random.Random(1).randbytes(64 << 10)
CALL_SECONDS = 0.2


class Spinner(threading.Thread):
    """Counts and notes the longest gap between two of its turns."""

    def __init__(self):
        super().__init__(daemon=True)
        self.running = True
        self.turns = 0
        self.longest_gap = 0.0

    def run(self):
        last = time.perf_counter()
        while self.running:
            now = time.perf_counter()
            if now - last > self.longest_gap:
                self.longest_gap = now - last
            last = now
            self.turns += 1


@pytest.fixture(scope="module")
def dump():
    """Random bytes enough for a search of CALL_SECONDS or more here."""
    rng = random.Random(2)
    probe = rng.randbytes(256 << 10)
    # The faster of two runs: a busy machine makes the real call longer only.
    times = []
    for _ in range(2):
        start = time.perf_counter()
        zvkpack.find(GAME, probe, any_alignment=True)
        times.append(time.perf_counter() - start)
    seconds = min(times)
    nbytes = int(len(probe) * 1.5 * CALL_SECONDS / seconds)
    return rng.randbytes(min(16 << 20, max(len(probe), nbytes)))


def spinner_stop_during(call):
    """(longest gap of a spinning thread while `call` ran, the call's time)."""
    spinner = Spinner()
    spinner.start()
    try:
        while spinner.turns == 0:
            time.sleep(0.001)
        spinner.longest_gap = 0.0
        start = time.perf_counter()
        call()
        seconds = time.perf_counter() - start
        # The spinner notes how long it was stopped when it runs again.
        turns = spinner.turns
        while spinner.turns == turns:
            time.sleep(0.001)
        return spinner.longest_gap, seconds
    finally:
        spinner.running = False
        spinner.join()


# (game as, dump as, whether other threads run during the call)
CASES = {
    "bytes": (bytes, bytes, True),
    "memoryview of bytes": (memoryview, memoryview, True),
    "bytearray": (bytearray, bytes, False),
    "read-only memoryview of a bytearray": (lambda b: memoryview(bytearray(b)).toreadonly(),
                                            bytes, False),
    "bytearray as the dump": (bytes, bytearray, False),
}


@pytest.mark.parametrize("case", CASES)
def test_other_threads_run_during_a_call_exactly_when_its_data_cannot_change(dump, case):
    game_kind, dump_kind, runs_alongside = CASES[case]
    game = game_kind(GAME)
    # A machine that was busier while the dump was sized than it is now makes
    # the call too short to tell: a dump twice as long then.
    for _ in range(4):
        search = dump_kind(dump)
        gap, seconds = spinner_stop_during(
            lambda: zvkpack.find(game, search, any_alignment=True))
        if seconds >= CALL_SECONDS / 2:
            break
        dump = dump + dump
    assert seconds >= CALL_SECONDS / 2, "the call was too short to tell"
    if runs_alongside:
        assert gap < seconds / 2, (gap, seconds)
    else:
        assert gap > seconds / 2, (gap, seconds)
