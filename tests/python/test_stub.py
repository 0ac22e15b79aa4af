"""The type stub and docstrings shipped with the package describe the
functions as they are, and type checkers use the stub."""
import ast
import importlib.metadata
import inspect
import os
import pathlib
import pydoc
import re
import shutil
import subprocess
import sys

import pytest

import zvkpack
from conftest import REPO, TOOL_ENVIRONMENT

PACKAGE = pathlib.Path(zvkpack.__file__).parent


def stub_tree():
    return ast.parse((PACKAGE / "__init__.pyi").read_text())


def stub_parameters(function):
    """(name, kind, default) of each parameter of a stub function."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    out = [(a.arg, "positional", d and ast.literal_eval(d)) for a, d in zip(positional, defaults)]
    out += [(a.arg, "keyword", d and ast.literal_eval(d))
            for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return out


def runtime_parameters(function):
    kinds = {inspect.Parameter.KEYWORD_ONLY: "keyword"}
    return [(p.name, kinds.get(p.kind, "positional"),
             None if p.default is inspect.Parameter.empty else p.default)
            for p in inspect.signature(function).parameters.values()]


def test_the_stub_declares_every_public_name_as_it_is():
    declared = {}
    for node in stub_tree().body:
        if isinstance(node, ast.FunctionDef):
            declared[node.name] = node
        elif isinstance(node, ast.ClassDef):
            declared[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            declared[node.target.id] = node
    assert isinstance(declared.pop("__version__"), ast.AnnAssign)
    assert sorted(declared) == sorted(zvkpack.__all__)
    for name, node in declared.items():
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node) == runtime_parameters(getattr(zvkpack, name)), name
        if isinstance(node, ast.ClassDef):
            fields = [n.target.id for n in node.body if isinstance(n, ast.AnnAssign)]
            value = getattr(zvkpack, name)
            if issubclass(value, tuple):
                assert fields == list(value._fields)
            elif issubclass(value, dict):  # a TypedDict
                assert fields == list(value.__annotations__), name
            else:
                assert all(getattr(value("message"), field) is None for field in fields)
    assert (PACKAGE / "py.typed").exists()


def test_the_module_and_every_public_function_and_class_have_docstrings():
    assert len(zvkpack.__doc__) > 200
    for name in zvkpack.__all__:
        value = getattr(zvkpack, name)
        if callable(value):
            assert value.__doc__ and len(value.__doc__) > 100, name


def test_help_and_inspect_show_the_real_signatures():
    for name in zvkpack.__all__:
        value = getattr(zvkpack, name)
        if inspect.isfunction(value):
            text = pydoc.plain(pydoc.render_doc(value))
            assert f"{name}{inspect.signature(value)}" in text.splitlines()[2], text
    assert str(inspect.signature(zvkpack.unpack)) == "(data, offset=0, *, blocks=None, nbytes=None)"
    assert "PyCapsule" not in pydoc.plain(pydoc.render_doc(zvkpack))


def test_the_docstrings_give_the_round_trip_with_its_size_and_say_there_is_no_check():
    for doc in (zvkpack.__doc__, zvkpack.unpack.__doc__):
        assert "unpack(pack(x), nbytes=len(x)) == x" in doc
        assert "no check" in " ".join(doc.split())


def test_the_version_is_the_projects():
    cmake = (REPO / "CMakeLists.txt").read_text()
    assert re.search(r"project\(zvkpack VERSION ([0-9.]+)", cmake).group(1) == zvkpack.__version__
    try:
        installed = importlib.metadata.version("zvkpack")
    except importlib.metadata.PackageNotFoundError:
        return  # the build tree's copy, not installed
    assert installed == zvkpack.__version__


# Calls a script writer makes, each with the right types.
GOOD_SCRIPT = """
import mmap
from typing import List, Optional, Tuple
import zvkpack

game = bytearray(zvkpack.pack(bytes(64)) + bytes(8))
packed: bytes = zvkpack.pack(memoryview(game))
data: bytes = zvkpack.unpack(game, 0, blocks=2)
pair: Tuple[bytes, int] = zvkpack.unpack_from(bytes(game), nbytes=40)
size: int = zvkpack.extent(game, blocks=1)
matches: List[zvkpack.Match] = zvkpack.find(game, bytes(64), min_blocks=1)
image: bytes = zvkpack.insert(game, 0, data, fill=0)
plan: zvkpack.InsertPlan = zvkpack.insert_into(game, 0, data, force=True)
dry: zvkpack.InsertPlan = zvkpack.plan_insert(mmap.mmap(-1, 100), 0, data, old_blocks=2)
try:
    zvkpack.unpack(game, 1, blocks=99)
except zvkpack.Error as error:
    whole: Optional[int] = error.whole_blocks
version: str = zvkpack.__version__
"""

# Each line marked is a type error that mypy --strict must report.
BAD_SCRIPT = """
import zvkpack

zvkpack.pack("text")  # error
zvkpack.insert_into(b"bytes are immutable", 0, b"x")  # error
zvkpack.unpack(b"", blocks="1")  # error
count: str = zvkpack.extent(b"", blocks=1)  # error
zvkpack.find(b"", "dump")  # error
zvkpack.unpack(b"", 0, 1)  # error
"""


def test_mypy_strict_accepts_right_calls_and_catches_wrong_types(tmp_path):
    pytest.importorskip("mypy", reason="mypy is not installed (apt-get install mypy)")
    # The stub as shipped with this copy of the package, found first.
    stubs = tmp_path / "stubs" / "zvkpack"
    stubs.mkdir(parents=True)
    for name in ("__init__.pyi", "py.typed"):
        shutil.copy(PACKAGE / name, stubs)
    (tmp_path / "good.py").write_text(GOOD_SCRIPT)
    (tmp_path / "bad.py").write_text(BAD_SCRIPT)
    environment = dict(TOOL_ENVIRONMENT, MYPYPATH=str(tmp_path / "stubs"))
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", os.devnull,
                             "--no-error-summary", "good.py", "bad.py"],
                            cwd=tmp_path, env=environment, capture_output=True, text=True,
                            check=False)
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    expected = [f"bad.py:{number}" for number, line in enumerate(BAD_SCRIPT.splitlines(), 1)
                if line.endswith("# error")]
    assert sorted({":".join(line.split(":")[:2]) for line in errors}) == sorted(expected), \
        result.stdout + result.stderr
