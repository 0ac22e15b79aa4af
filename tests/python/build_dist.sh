#!/usr/bin/env bash
# Builds the source distribution and, from it alone, the wheel, offline with
# Debian's python3-build (python3 -m build --no-isolation); installs the wheel
# into a bare virtual environment (no system packages, no index) and uses it
# there, runs the package's tests against it (as tests/python/pip_install.sh
# does against pip's install from the tree); then checks that an editable
# install leaves nothing untracked.
# Usage: tests/python/build_dist.sh [BUILD_DIR [WHEEL]]   (from a git
# checkout; the tools the tests compare with from BUILD_DIR, default
# build/test). Given a WHEEL already built the same way (the release's, which
# cmake --workflow --preset dist builds from its source distribution, offline,
# and checks in a bare environment itself), that one is tested instead of
# building another.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools=$(realpath "${1:-build/test}")
python=/usr/bin/python3
scratch=$PWD/build/dist-check
rm -rf "$scratch"
mkdir -p "$scratch"

if [ $# -ge 2 ]; then
  [ $# -eq 2 ] && [ -f "$2" ] || { echo "not one wheel: ${*:2}" >&2; exit 1; }
  wheels=("$(realpath "$2")")
else
  "$python" -m build --no-isolation --outdir "$scratch/dist" . >"$scratch/build.log" 2>&1 ||
    { tail -n 40 "$scratch/build.log"; exit 1; }
  wheels=("$scratch"/dist/zvkpack-*.whl)
fi

# The wheel needs nothing at run time but the Python it was built for.
"$python" -m venv "$scratch/bare"
"$scratch/bare/bin/python" -m pip install --no-index --no-input --quiet "${wheels[@]}"
(cd "$scratch" && "$scratch/bare/bin/python" -c '
import sys, zvkpack
assert zvkpack.__file__.startswith(sys.prefix), zvkpack.__file__
data = bytes(range(256)) * 9
assert zvkpack.unpack(zvkpack.pack(data), nbytes=len(data)) == data
print("wheel", zvkpack.__version__, "works in a bare environment")')

# The package's tests against the wheel, with Debian's pytest beside it, from
# outside the source tree so that only the installed package can be imported.
"$python" -m venv --system-site-packages "$scratch/tested"
"$scratch/tested/bin/python" -m pip install --no-index --no-input --quiet "${wheels[@]}"
(cd "$scratch" && "$scratch/tested/bin/python" -c '
import sys, zvkpack
assert zvkpack.__file__.startswith(sys.prefix), zvkpack.__file__' &&
  PYTHONDONTWRITEBYTECODE=1 ZVKPACK_TOOL="$tools/zvkpack" ZVK_TOOL="$tools/zvk" \
    "$scratch/tested/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/tests/python")

# The editable install takes BUILD_DIR's module where it has one (the test
# preset's does): the wheel above was built by setup.py's own CMake build.
editable_build=()
! grep -qx 'ZVKPACK_BUILD_PYTHON:BOOL=ON' "$tools/CMakeCache.txt" 2>/dev/null ||
  editable_build=(env "ZVKPACK_CMAKE_BUILD_DIR=$tools")
before=$(git status --porcelain --untracked-files=all)
"$python" -m venv --system-site-packages "$scratch/editable"
"${editable_build[@]}" "$scratch/editable/bin/python" -m pip install --no-build-isolation --no-input --quiet -e .
(cd "$scratch" && "$scratch/editable/bin/python" -c 'import zvkpack; zvkpack.pack(b"")')
after=$(git status --porcelain --untracked-files=all)
if [ "$after" != "$before" ]; then
  echo "an editable install left files git does not ignore:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi
echo "editable install: nothing untracked"
rm -f python/zvkpack/_zvkpack.*.so # the editable install's copy, ignored by git
