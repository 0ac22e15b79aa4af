#!/usr/bin/env python3
"""Checks that every relative link and image in the documentation points to a
file that exists and, for a link with #anchor, to a heading of that file (the
anchors GitHub and GitLab make: lower case, punctuation dropped, blanks as
hyphens).

Usage: check_links.py FILE.md [FILE.md ...]
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*```")


def prose(text):
    """The text outside fenced code blocks and code spans."""
    out = []
    fenced = False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            out.append(re.sub(r"`[^`]*`", "", line))
    return out


def anchors(path):
    found = set()
    seen = {}
    for line in prose(path.read_text(encoding="utf-8")):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def check(path):
    failures = []
    for target in LINK.findall("\n".join(prose(path.read_text(encoding="utf-8")))):
        if re.match(r"^[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        dest = (path.parent / file_part).resolve() if file_part else path
        if not dest.exists():
            failures.append(f"{path}: link to {target}: no such file")
        elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
            failures.append(f"{path}: link to {target}: no such heading")
    return failures


def main():
    failures = []
    for name in sys.argv[1:]:
        failures += check(pathlib.Path(name).resolve())
    for f in failures:
        print(f)
    print(f"{len(sys.argv) - 1} files, {len(failures)} broken links")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
