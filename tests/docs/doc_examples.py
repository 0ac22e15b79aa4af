#!/usr/bin/env python3
"""Runs the shell examples of the documentation, so that a changed message or
option breaks a test instead of the docs going stale in silence.

Every fenced block of a Markdown file is looked at:
- ```console: a transcript. Lines starting with "$ " are commands (a line
  ending in a backslash continues on the next); the lines after a command, up
  to the next one, are what it prints, standard output and standard error
  together. A line "..." matches any number of lines, and a line that ends in
  "..." any line that begins with what comes before.
- ```sh: a script, which must exit with status 0.
- anything else is not shell and is not run here.
A console or sh block right after a line "<!-- not run: REASON -->" is not
run; the reason must say why (it builds the project, it needs root, ...).

The blocks of one file run in order in one shell, in a scratch directory that
holds a copy of examples/ (as in a clone of the repository), with the built
tools first on PATH: a reader who follows a page from its top gets what it
shows.

Usage: doc_examples.py TOOL_DIR FILE.md [FILE.md ...]
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]
NOT_RUN = re.compile(r"^<!--\s*not run:\s*(\S.*?)\s*-->$")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")


def blocks(text):
    """(language, first line number, lines, skipped) of each fenced block."""
    lines = text.split("\n")
    i = 0
    previous = ""
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            if lines[i].strip():
                previous = lines[i].strip()
            i += 1
            continue
        indent, language = m.group(1), m.group(2)
        start = i + 1
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        skipped = NOT_RUN.match(previous) is not None
        if previous.startswith("<!--") and "not run" in previous and not skipped:
            raise SystemExit(f"line {start - 1}: a 'not run' mark needs a reason")
        yield language, start, body, skipped
        previous = ""
        i += 1


def transcript(body):
    """[(command, expected lines)] of a console block."""
    steps = []
    i = 0
    while i < len(body):
        line = body[i]
        if not line.startswith("$ "):
            if steps:
                steps[-1][1].append(line)
            elif line.strip():
                raise ValueError(f"output before any command: {line!r}")
            i += 1
            continue
        command = line[2:]
        while command.endswith("\\") and i + 1 < len(body):
            i += 1
            command = command[:-1] + "\n" + body[i]
        steps.append((command, []))
        i += 1
    return steps


def matches(expected, actual):
    """Whether the lines printed match the lines shown ("..." for any lines)."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    if not actual:
        return False
    same = expected[0] == actual[0] or (expected[0].endswith("...") and
                                        actual[0].startswith(expected[0][:-3]))
    return same and matches(expected[1:], actual[1:])


def run_file(path, tool_dir):
    script = ["exec 2>&1", "trap 'printf \"\\037exited %d\\n\" $?' EXIT"]
    checks = []  # (kind, line number, command, expected)
    for language, line, body, skipped in blocks(path.read_text()):
        if skipped or language not in ("console", "sh"):
            continue
        if language == "sh":
            n = len(checks)
            checks.append(("sh", line, "\n".join(body), None))
            script.append(f"printf '\\036{n}\\n'")
            # In this shell, so that a cd or a variable holds for what follows;
            # a failing command ends the run there.
            script.append("set -e\n" + "\n".join(body) + "\nset +e")
            continue
        for command, expected in transcript(body):
            while expected and not expected[-1].strip():
                expected.pop()
            n = len(checks)
            checks.append(("console", line, command, expected))
            script.append(f"printf '\\036{n}\\n'")
            script.append(command)
    if not checks:
        return []
    with tempfile.TemporaryDirectory() as scratch:
        shutil.copytree(REPO / "examples", pathlib.Path(scratch) / "examples",
                        ignore=shutil.ignore_patterns("data_*.bin"))
        env = dict(os.environ, PATH=f"{tool_dir}{os.pathsep}{os.environ['PATH']}",
                   LC_ALL="C.UTF-8", HOME=scratch)
        result = subprocess.run(["bash", "--noprofile", "--norc"], input="\n".join(script) + "\n",
                                capture_output=True, text=True, cwd=scratch, env=env,
                                timeout=600, check=False)
    outputs = {}
    current = None
    for out_line in result.stdout.split("\n"):
        if out_line.startswith("\037exited") and current is not None:
            outputs[current].append(out_line)
            continue
        if out_line.startswith("\036"):
            current = int(out_line[1:])
            outputs[current] = []
        elif current is not None:
            outputs[current].append(out_line)
    failures = []
    for n, (kind, line, command, expected) in enumerate(checks):
        got = outputs.get(n)
        if got is None:
            failures.append(f"{path}:{line}: never reached: {command}")
            continue
        exits = [g for g in got if g.startswith("\037exited")]
        got = [g for g in got if not g.startswith("\037exited")]
        while got and not got[-1].strip():
            got.pop()
        if kind == "sh":
            if any(e != "\037exited 0" for e in exits):
                failures.append(f"{path}:{line}: the script failed:\n{command}\n--- it printed:\n"
                                + "\n".join(got))
        elif not matches(expected, got):
            failures.append(f"{path}:{line}: $ {command}\n--- shown:\n" + "\n".join(expected)
                            + "\n--- printed:\n" + "\n".join(got))
    return failures


def main():
    tool_dir = pathlib.Path(sys.argv[1]).resolve()
    failures = []
    for name in sys.argv[2:]:
        failures += run_file(pathlib.Path(name).resolve(), tool_dir)
    for f in failures:
        print(f, end="\n\n")
    print(f"{len(sys.argv) - 2} files, {len(failures)} failing examples")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
