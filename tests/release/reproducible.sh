#!/usr/bin/env bash
# Builds the release a second time, from a fresh clone of the same commit in
# another folder (so other paths for the sources and the build), and fails
# unless every file is the same bytes as in the first build's release folder.
# Usage: tests/release/reproducible.sh   (after cmake --workflow --preset dist)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
version=$(sed -n 's/^project(zvkpack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
first=$root/dist/zvkpack-$version
[ -f "$first/SHA256SUMS" ] || { echo "no $first/SHA256SUMS: run cmake --workflow --preset dist first" >&2; exit 1; }
# The first build's time is its commit's (SOURCE_DATE_EPOCH aside): one from
# another commit cannot be the same.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && [ "$(cat build/dist/release/epoch 2>/dev/null)" != "$(git log -1 --format=%ct)" ]; then
  echo "$first was not built from the last commit: run cmake --workflow --preset dist again" >&2
  exit 1
fi

again=$root/build/dist-again
rm -rf "$again"
git clone --quiet --no-hardlinks "$root" "$again/sources"
git -C "$again/sources" checkout --quiet --detach "$(git rev-parse HEAD)"
(cd "$again/sources" && cmake --preset dist -B "$again/build" -DZVKPACK_DIST_DIR="$again/dist" >/dev/null &&
  cmake --build "$again/build" >"$again/build.log" 2>&1) || { tail -n 40 "$again/build.log"; exit 1; }
if ! diff "$first/SHA256SUMS" "$again/dist/zvkpack-$version/SHA256SUMS"; then
  echo "the release built again in $again differs from $first (above: <, first; >, again)" >&2
  exit 1
fi
echo "the release built again from $again/sources is the same, file for file:"
cat "$first/SHA256SUMS"
rm -rf "$again"
