#!/usr/bin/env bash
# Installs the Python package with pip, offline, into a fresh virtual
# environment made from Debian's own interpreter (as docs/python.md shows), then
# runs the package's tests against the installed copy.
# Usage: tests/python/pip_install.sh [BUILD_DIR]   (tools from BUILD_DIR, default build/test)
set -euo pipefail
cd "$(dirname "$0")/../.."
tools=$(realpath "${1:-build/test}")
venv=$PWD/build/python-venv
python=/usr/bin/python3

rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --no-build-isolation --no-input --quiet .

# From outside the source tree, so only the installed package can be imported.
cd build
"$venv/bin/python" -c 'import sys, zvkpack; assert zvkpack.__file__.startswith(sys.prefix), zvkpack.__file__'
PYTHONDONTWRITEBYTECODE=1 ZVKPACK_TOOL="$tools/zvkpack" ZVK_TOOL="$tools/zvk" \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider ../tests/python
