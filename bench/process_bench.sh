#!/usr/bin/env bash
# Whole-process figures on a 64 MiB tile-like file: time against cp of the
# same sizes (hyperfine), and peak memory (GNU time). Run after
# `cmake --workflow --preset bench`; needs hyperfine and time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$root/build/bench/zvkpack"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/bench/bench/make_corpus" tiles $((64 << 20)) tiles.bin
"$tool" tiles.bin >/dev/null
cp data_000000_enc.bin packed.bin
"$tool" packed.bin 0 >/dev/null
out_nbytes=$(stat -c %s data_000000_dec.bin)
head -c "$out_nbytes" /dev/zero > unpacked_size.bin
echo "tiles.bin: $((64 << 20)) bytes, packed: $(stat -c %s packed.bin) bytes, unpacked again: $out_nbytes bytes"

hyperfine -N --warmup 3 --runs 40 --export-json times.json \
  -n "cp 64 MiB" "cp tiles.bin copy.bin" \
  -n "zvkpack pack" "$tool tiles.bin" \
  -n "cp output-size" "cp unpacked_size.bin copy2.bin" \
  -n "zvkpack unpack" "$tool packed.bin 0"

# Medians: this kind of machine is shared, and single runs vary widely.
python3 - <<'PY'
import json
r = {x["command"]: x for x in json.load(open("times.json"))["results"]}
med = {k: sorted(v["times"])[len(v["times"]) // 2] * 1000 for k, v in r.items()}
for k, v in med.items():
    print(f"median {k}: {v:.1f} ms")
print(f"pack / cp of the file:            {med['zvkpack pack'] / med['cp 64 MiB']:.2f}")
print(f"unpack / cp of the output's size: {med['zvkpack unpack'] / med['cp output-size']:.2f}")
PY

for args in "tiles.bin" "packed.bin 0"; do
  # shellcheck disable=SC2086
  rss=$(/usr/bin/time -f %M "$tool" $args 2>&1 >/dev/null | tail -n 1)
  echo "peak RSS of zvkpack $args: ${rss} KiB"
done
