#!/usr/bin/env bash
# The release's wheel in a bare virtual environment (no system packages, no
# package index): it installs, takes no library from the system but the C
# library and the C++ runtime, says the project's version, and does the round
# trip on the shipped examples; the source distribution is of that version.
#   check_wheel.sh DIST_DIR VERSION PYTHON EXAMPLES_DIR
set -euo pipefail
dist=$1 version=$2 python=$3 examples=$4
source "$(dirname "$0")/check_common.sh"
source "$(dirname "$0")/libraries.sh"

wheels=("$dist"/zvkpack-"$version"-*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || fail "the release holds not one wheel: ${wheels[*]}"
"$python" -m venv "$scratch/bare"
"$scratch/bare/bin/python" -m pip install --no-index --no-input --quiet "${wheels[0]}"
(cd "$scratch" && "$scratch/bare/bin/python" - "$version" "$examples" <<'PY') || fail "the wheel"
import pathlib, sys, zvkpack
version, examples = sys.argv[1], pathlib.Path(sys.argv[2])
assert zvkpack.__file__.startswith(sys.prefix), zvkpack.__file__
assert zvkpack.__version__ == version, zvkpack.__version__
game = (examples / "game_like.bin").read_bytes()
tiles = zvkpack.unpack(game, 0x100, blocks=64)
assert tiles == (examples / "tiles.bin").read_bytes()
edited = tiles[:64] + b"\xbb" * 32 + tiles[96:]
assert zvkpack.unpack(zvkpack.insert(game, 0x100, edited, fill=0), 0x100, blocks=64) == edited
PY
# Beyond the C library and the C++ runtime, the extension's libraries come
# from the wheel.
extension=("$scratch"/bare/lib/python3*/site-packages/zvkpack/_zvkpack*.so)
libraries_beyond "$c_library|$cxx_runtime" "${extension[0]}" >"$scratch/libraries" || fail "the extension's libraries"
while read -r name path; do
  [ "$(dirname "$path")" = "$(dirname "${extension[0]}")" ] || fail "the extension takes $name from $path, not from the wheel"
done <"$scratch/libraries"

python3 - "$dist/zvkpack-$version.tar.gz" "$version" <<'PY' || fail "the source distribution"
import sys, tarfile
with tarfile.open(sys.argv[1]) as tar:
    info = tar.extractfile(f"zvkpack-{sys.argv[2]}/PKG-INFO").read().decode()
assert f"\nVersion: {sys.argv[2]}\n" in info, info
PY
echo "the wheel $(basename "${wheels[0]}") works in a bare environment"
