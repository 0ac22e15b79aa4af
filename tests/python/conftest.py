"""Shared helpers for the Python package's tests: the command-line tools to
compare with, and generated inputs."""
import os
import pathlib
import random
import subprocess

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"

# The sanitizer build preloads the sanitizer runtime into Python, which is not
# built with it; the tools have their own copy linked in and must not get two.
TOOL_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def tool(variable):
    """The path of a built tool, given by the test run's environment."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set: run through ctest, or set it to the built tool")
    return path


def run_zvkpack(directory, *args):
    """Runs zvkpack in `directory` and returns the one output file's content."""
    before = set(os.listdir(directory))
    result = subprocess.run([tool("ZVKPACK_TOOL"), *args], cwd=directory,
                            stdin=subprocess.DEVNULL, capture_output=True, check=False,
                            env=TOOL_ENVIRONMENT)
    assert result.returncode == 0, result.stdout
    (name,) = set(os.listdir(directory)) - before
    path = os.path.join(directory, name)
    try:
        with open(path, "rb") as f:
            return f.read()
    finally:
        os.remove(path)


def run_zvk(directory, *args):
    """Runs zvk in `directory`: (exit status, standard output, standard error)."""
    result = subprocess.run([tool("ZVK_TOOL"), *map(str, args)], cwd=directory,
                            stdin=subprocess.DEVNULL, capture_output=True, check=False,
                            env=TOOL_ENVIRONMENT)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def zvk_failure(directory, *args):
    """The message of a zvk run that must fail with exit status 1."""
    status, out, err = run_zvk(directory, *args)
    assert (status, out) == (1, ""), (status, out, err)
    assert err.startswith("zvk: ") and err.endswith("\n") and err.count("\n") == 1, err
    return err[len("zvk: "):-1]


def tile_like(rng, nbytes):
    """Bytes like 4bpp tiles: solid rows, repeats and zero runs."""
    out = bytearray()
    while len(out) < nbytes:
        kind = rng.randrange(4)
        if kind == 0:
            out += bytes(32)
        elif kind == 1:
            out += bytes([rng.randrange(16) * 17]) * 32
        else:
            rows = [bytes(rng.randrange(16) * 17 if rng.random() < 0.5 else 0 for _ in range(4))
                    for _ in range(8)]
            out += b"".join(rows)
    return bytes(out[:nbytes])


def generated_inputs(count, seed):
    """`count` inputs of assorted kinds and lengths, the same on every run."""
    rng = random.Random(seed)
    inputs = []
    for k in range(count):
        nbytes = rng.choice([0, 1, 3, 4, 5, 31, 32, 33, 35, 36, 37, 63, 64, 65,
                             rng.randrange(1, 400), rng.randrange(400, 5000)])
        kind = k % 4
        if kind == 0:
            data = rng.randbytes(nbytes)
        elif kind == 1:
            data = bytes(rng.randrange(1, 256) if rng.random() < 0.1 else 0
                         for _ in range(nbytes))
        elif kind == 2:
            data = tile_like(rng, nbytes)
        else:
            data = bytes(rng.choice(b"\x00\xff\x7d") for _ in range(nbytes))
        inputs.append(data)
    return inputs
