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
import sys
import threading
import time

import pytest

import zvkpack

GAME = random.Random(1).randbytes(64 << 10)
CALL_SECONDS = 0.2


class Spinner(threading.Thread):
    """Counts and notes the longest gap between two of its turns, by `clock`."""

    def __init__(self, clock=time.perf_counter):
        super().__init__(daemon=True)
        self.clock = clock
        self.running = True
        self.turns = 0
        self.longest_gap = 0.0

    def run(self):
        last = self.clock()
        while self.running:
            now = self.clock()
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


def spinner_stop_during(call, clock=time.perf_counter):
    """(longest gap of a spinning thread while `call` ran, the call's time),
    both by `clock`."""
    spinner = Spinner(clock)
    spinner.start()
    try:
        while spinner.turns == 0:
            time.sleep(0.001)
        spinner.longest_gap = 0.0
        start = clock()
        call()
        seconds = clock() - start
        # The spinner notes how long it was stopped when it runs again.
        turns = spinner.turns
        while spinner.turns == turns:
            time.sleep(0.001)
        return spinner.longest_gap, seconds
    finally:
        spinner.running = False
        spinner.join()


class BytesSubclass(bytes):
    """A subclass of bytes, whose memory the module does not take as fixed."""


# (game as, dump as, whether other threads run during the call)
CASES = {
    "bytes": (bytes, bytes, True),
    "memoryview of bytes": (memoryview, memoryview, True),
    "bytearray": (bytearray, bytes, False),
    "read-only memoryview of a bytearray": (lambda b: memoryview(bytearray(b)).toreadonly(),
                                            bytes, False),
    "bytearray as the dump": (bytes, bytearray, False),
    "bytes subclass": (BytesSubclass, bytes, False),
    "bytes subclass as the dump": (bytes, BytesSubclass, False),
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


# ---- every other call that takes a buffer -------------------------------------
#
# These calls are too fast to be made as long as the search above with
# inputs of a sensible size, and on a busy machine the system keeps a thread
# off the processors for as long as they take. So each is sized for about
# SHORT_CALL_SECONDS here, and both the call and the spinner's gaps are timed
# by the processor time of the calling thread, which stands still while that
# thread waits for the GIL or for a processor. A call that keeps the GIL
# while it works stops the spinner for at least that long, on any machine:
# every try must show that. A call that lets it go shows a short gap unless
# the system kept the spinner waiting meanwhile: one try in several must show
# that.
SHORT_CALL_SECONDS = 0.05
# extent walks 64 MiB in under 10 ms on a quiet machine: it needs more
# (random.randbytes takes less than 256 MiB).
MAX_INPUT_NBYTES = 128 << 20
SWITCH_INTERVAL_SECONDS = 0.0005
# A call tells whether it let the GIL go when it lasts many of the
# interpreter's switch intervals.
TELLING_SECONDS = 8 * SWITCH_INTERVAL_SECONDS
HELD_TRIES = 2
RELEASED_TRIES = 6

# How a buffer argument is given: (make it from bytes, whether a call may let
# other threads run while it reads it).
KINDS = {
    "bytes": (bytes, True),
    "memoryview of bytes": (memoryview, True),
    "bytes subclass": (BytesSubclass, False),
    "bytearray": (bytearray, False),
    "read-only memoryview of a bytearray": (lambda b: memoryview(bytearray(b)).toreadonly(),
                                            False),
}


def pack_inputs(nbytes):
    return {"data": random.Random(3).randbytes(nbytes)}


def packed_inputs(nbytes):
    return {"data": zvkpack.pack(random.Random(3).randbytes(nbytes))}


def insert_inputs(nbytes):
    tiles = random.Random(3).randbytes(nbytes)
    return {"game": zvkpack.pack(tiles), "data": tiles}


# name: (inputs of about n unpacked bytes, the call on them, whether a call
# with every input as bytes lets other threads run)
CALLS = {
    "pack": (pack_inputs, lambda data: zvkpack.pack(data), True),
    "unpack": (packed_inputs, lambda data: zvkpack.unpack(data, 0), True),
    "unpack_from": (packed_inputs, lambda data: zvkpack.unpack_from(data, 0), True),
    "extent": (packed_inputs,
               lambda data: zvkpack.extent(data, 0, blocks=len(data) // 36), True),
    "insert": (insert_inputs, lambda game, data: zvkpack.insert(game, 0, data), True),
    "plan_insert": (insert_inputs, lambda game, data: zvkpack.plan_insert(game, 0, data), True),
    # The buffer changed in place is always one that can change.
    "insert_into": (insert_inputs,
                    lambda game, data: zvkpack.insert_into(bytearray(game), 0, data), False),
}


def processor_seconds(call, inputs):
    start = time.thread_time()
    call(**inputs)
    return time.thread_time() - start


_sized_inputs = {}


def grown_nbytes(nbytes, seconds):
    grown = int(nbytes * 1.2 * SHORT_CALL_SECONDS / max(seconds, 1e-6)) // 32 * 32
    return min(MAX_INPUT_NBYTES, max(2 * nbytes, grown))


def sized_inputs(name, at_least_nbytes=1 << 20):
    """The call's inputs, as bytes, sized for SHORT_CALL_SECONDS of processor
    time here (or MAX_INPUT_NBYTES), and their size."""
    if name not in _sized_inputs or _sized_inputs[name][0] < at_least_nbytes:
        _sized_inputs.clear()  # the cases come call by call: one call's inputs at a time
        make, call, _ = CALLS[name]
        nbytes = at_least_nbytes
        while True:
            inputs = make(nbytes)
            seconds = min(processor_seconds(call, inputs) for _ in range(2))
            if seconds >= SHORT_CALL_SECONDS or nbytes == MAX_INPUT_NBYTES:
                break
            nbytes = grown_nbytes(nbytes, seconds)
        _sized_inputs[name] = (nbytes, inputs)
    return _sized_inputs[name]


CALL_CASES = [(name, argument, kind)
              for name, (make, _, _) in CALLS.items()
              for argument in make(32)
              for kind in KINDS]


@pytest.fixture(scope="module")
def short_switch_interval():
    """The GIL handed over often, so that a call that lets it go shows a
    short gap."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(SWITCH_INTERVAL_SECONDS)
    yield
    sys.setswitchinterval(before)


def this_threads_processor_time():
    clock = time.pthread_getcpuclockid(threading.get_ident())
    return lambda: time.clock_gettime(clock)


@pytest.mark.skipif(not hasattr(time, "pthread_getcpuclockid"),
                    reason="needs the processor clock of a thread")
@pytest.mark.parametrize("name, argument, kind", CALL_CASES,
                         ids=[f"{n}-{a}-{k}" for n, a, k in CALL_CASES])
def test_every_call_taking_a_buffer_lets_other_threads_run_exactly_when_it_cannot_change(
        short_switch_interval, name, argument, kind):
    _, call, releases = CALLS[name]
    make_kind, fixed = KINDS[kind]
    nbytes, sized = sized_inputs(name)
    inputs = dict(sized)
    inputs[argument] = make_kind(inputs[argument])
    runs_alongside = releases and fixed
    clock = this_threads_processor_time()
    tries = []
    for _ in range(RELEASED_TRIES if runs_alongside else HELD_TRIES):
        gap, seconds = spinner_stop_during(lambda: call(**inputs), clock)
        tries.append((round(gap, 4), round(seconds, 4)))
        # The sizing's processor time can come out several times the call's
        # (a busy machine's caches, a first touch of fresh pages): too short
        # a call tells nothing, so it is made longer and tried again.
        while seconds <= TELLING_SECONDS and nbytes < MAX_INPUT_NBYTES:
            nbytes, sized = sized_inputs(name, grown_nbytes(nbytes, seconds))
            inputs = dict(sized)
            inputs[argument] = make_kind(inputs[argument])
            gap, seconds = spinner_stop_during(lambda: call(**inputs), clock)
            tries.append((round(gap, 4), round(seconds, 4)))
        assert seconds > TELLING_SECONDS, ("the call was too short to tell", tries)
        if runs_alongside and gap < seconds / 2:
            return
        if not runs_alongside:
            assert gap > seconds / 2, ("other threads ran during the call", tries)
    assert not runs_alongside, ("other threads never ran during the call", tries)
