#!/usr/bin/env python3
"""Checks that zvk's manual and its --help list the same options, subcommand
by subcommand, so that neither can gain or lose one alone.

Usage: man_options.py ZVK cli/zvk.1.md
"""
import re
import subprocess
import sys

HELP_OPTION = re.compile(r"^\s+((?:-\w,)?--[a-z][a-z-]*)")
MAN_OPTION = re.compile(r"^`(-\w)`, `(--[a-z][a-z-]*)`|^`(--[a-z][a-z-]*)`")


def help_options(zvk, subcommand):
    result = subprocess.run([zvk, subcommand, "--help"], capture_output=True, text=True,
                            check=True)
    found = set()
    for line in result.stdout.splitlines():
        m = HELP_OPTION.match(line)
        if m and m.group(1) != "-h,--help":
            found.add(m.group(1).replace(",", ", "))
    return found


def man_options(page):
    """{subcommand: set of options} from the sections "## zvk SUBCOMMAND ..."."""
    sections = {}
    current = None
    for line in page.splitlines():
        if line.startswith("#"):
            m = re.match(r"^## zvk (\w+)", line)
            current = m.group(1) if m else None
            if current:
                sections[current] = set()
            continue
        m = MAN_OPTION.match(line)
        if m and current:
            sections[current].add(f"{m.group(1)}, {m.group(2)}" if m.group(1) else m.group(3))
    return sections


def main():
    zvk, page = sys.argv[1], open(sys.argv[2], encoding="utf-8").read()
    in_manual = man_options(page)
    listed = subprocess.run([zvk, "--help"], capture_output=True, text=True, check=True).stdout
    subcommands = re.findall(r"^  (\w+) {2,}", listed.split("Subcommands:", 1)[1], re.M)
    failures = []
    if sorted(subcommands) != sorted(in_manual):
        failures.append(f"subcommands: --help {sorted(subcommands)}, manual {sorted(in_manual)}")
    for sub in subcommands:
        in_help = help_options(zvk, sub)
        documented = in_manual.get(sub, set())
        if in_help != documented:
            failures.append(f"zvk {sub}: only in --help {sorted(in_help - documented)}, "
                            f"only in the manual {sorted(documented - in_help)}")
    for f in failures:
        print(f)
    print(f"{len(subcommands)} subcommands compared, {len(failures)} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
