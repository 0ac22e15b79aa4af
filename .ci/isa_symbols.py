#!/usr/bin/env python3
"""Checks that no function is shared between an object built with extra
instruction-set flags (-mavx2, -mavx512bw, ...) and another object of the same
program or library.

Inline functions and template instances that several objects define are weak
symbols, and the linker keeps one copy for the whole program. If one copy was
compiled for AVX-512 and another for the baseline, the linker may keep the
AVX-512 one, and then the portable path runs AVX-512 instructions on a CPU
without them. This shows mostly in unoptimised builds, where inline functions
are not inlined. So:
- a function of the project's own (namespace zvkpack) that an
  instruction-set object defines with external linkage must be defined by no
  other object of that target (it must be internal, e.g. in an unnamed
  namespace, or exist only there);
- a standard-library instance that such an object shares with another must be
  the same machine code in every copy, so that the linker's choice is harmless.

Usage: isa_symbols.py BUILD_DIR (configured with CMAKE_EXPORT_COMPILE_COMMANDS);
the targets not built there are left out.
Exit status 1 and a list of the shared functions when the check fails."""
import collections
import json
import os
import re
import subprocess
import sys

ISA_FLAG = re.compile(r"^-m(sse|ssse3|avx|bmi|popcnt|fma|f16c|lzcnt|movbe|pclmul|aes|gfni|vpclmul|arch=)")
PROJECT = "7zvkpack"  # mangled namespace name, as in _ZN7zvkpack...


def defined_external(obj):
    """Symbol -> nm type of every symbol the object defines."""
    out = subprocess.run(["nm", "--defined-only", obj], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TWVu":
            symbols[parts[2]] = parts[1]
    return symbols


def code_of(obj, symbol):
    """The disassembly of one function, without addresses, for comparison."""
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", "--disassemble=" + symbol, obj],
                         check=True, capture_output=True, text=True).stdout
    body = out.split(f"<{symbol}>:", 1)[-1]
    return [line.split("\t", 1)[-1].strip() for line in body.splitlines() if "\t" in line]


def demangle(symbol):
    return subprocess.run(["c++filt", symbol], capture_output=True, text=True).stdout.strip() or symbol


def main():
    build = sys.argv[1]
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    targets = collections.defaultdict(list)  # target directory -> [(object, isa flags)]
    for c in commands:
        words = c.get("arguments") or c["command"].split()
        obj = c.get("output") or words[words.index("-o") + 1]
        obj = os.path.normpath(os.path.join(c["directory"], obj))
        if not os.path.exists(obj):
            continue  # a target this build did not make
        flags = [w for w in words if ISA_FLAG.match(w)]
        targets[os.path.dirname(obj).split(".dir")[0]].append((obj, flags))

    faults = []
    checked = 0
    for target, objects in sorted(targets.items()):
        isa_objects = [obj for obj, flags in objects if flags]
        if not isa_objects:
            continue
        checked += len(isa_objects)
        # Functions only (T, W): shared constant data is the same bytes whatever the flags.
        defined = {obj: {s for s, kind in defined_external(obj).items() if kind in "TW"} for obj, _ in objects}
        for symbol in sorted(set().union(*(defined[o] for o in isa_objects))):
            holders = [obj for obj, _ in objects if symbol in defined[obj]]
            if len(holders) < 2:
                continue
            where = ", ".join(os.path.basename(o) + (" (" + " ".join(f) + ")" if f else "")
                              for o, f in objects if o in holders)
            if PROJECT in symbol:
                faults.append(f"{demangle(symbol)}: defined in {where}; make it internal to each file")
            elif len({tuple(code_of(o, symbol)) for o in holders}) > 1:
                faults.append(f"{demangle(symbol)}: different code in {where}")
    if faults:
        print(f"functions shared between instruction-set objects and other objects in {build}:")
        for f in faults:
            print("  " + f)
        return 1
    print(f"{build}: {checked} objects built with extra instruction-set flags share no function")
    return 0


if __name__ == "__main__":
    sys.exit(main())
