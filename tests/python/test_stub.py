"""The type stub and docstrings shipped with the package describe the
functions as they are."""
import ast
import inspect
import pathlib

import zvkpack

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
    assert sorted(declared) == sorted(zvkpack.__all__)
    for name, node in declared.items():
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node) == runtime_parameters(getattr(zvkpack, name)), name
        if isinstance(node, ast.ClassDef):
            fields = [n.target.id for n in node.body if isinstance(n, ast.AnnAssign)]
            assert fields == list(getattr(zvkpack, name)._fields)
    assert (PACKAGE / "py.typed").exists()


def test_the_module_and_every_public_function_and_class_have_docstrings():
    assert len(zvkpack.__doc__) > 200
    for name in zvkpack.__all__:
        value = getattr(zvkpack, name)
        if callable(value):
            assert value.__doc__ and len(value.__doc__) > 100, name
