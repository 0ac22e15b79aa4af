#!/usr/bin/env bash
# Runs the README's set-up commands as a newcomer would, from the top of the
# checkout, and fails unless they are exactly two and both succeed: the first
# builds the tools and runs them on the shipped examples, the second builds
# everything and passes the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t commands < <(python3 - <<'PY'
import re
text = open("README.md", encoding="utf-8").read()
section = text.split("\n## Set-up: two commands\n", 1)[1].split("\n## ", 1)[0]
block = re.search(r"^```sh\n(.*?)^```", section, re.S | re.M).group(1)
for line in block.splitlines():
    if line.strip() and not line.lstrip().startswith("#"):
        print(line)
PY
)
if [ ${#commands[@]} -ne 2 ]; then
  echo "the README's set-up has ${#commands[@]} commands, not two:" >&2
  printf '  %s\n' "${commands[@]}" >&2
  exit 1
fi
rm -f examples/data_000000_enc.bin examples/data_000100_dec.bin
for c in "${commands[@]}"; do
  printf '\n$ %s\n' "$c"
  (eval "$c")
done
for f in examples/data_000000_enc.bin examples/data_000100_dec.bin; do
  test -s "$f" || { echo "the first set-up command did not make $f" >&2; exit 1; }
done
