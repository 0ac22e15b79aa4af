#!/usr/bin/env bash
# Builds the release a second time, from a fresh clone of the same commit in
# another folder (so other paths for the sources and the build), and fails
# unless every file is the same bytes as in the first build's release folder.
# Usage: tests/release/reproducible.sh [build | compare]
#   (no word: after cmake --workflow --preset dist, both; build: only the
#   second build, which needs nothing of the first, so the two may run at
#   once; compare: then, once the first is made too)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
mode=${1:-both}
version=$(sed -n 's/^project(zvkpack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
first=$root/dist/zvkpack-$version
again=$root/build/dist-again

check_first_build() {
  [ -f "$first/SHA256SUMS" ] || { echo "no $first/SHA256SUMS: run cmake --workflow --preset dist first" >&2; exit 1; }
  # The first build's time is its commit's (SOURCE_DATE_EPOCH aside): one from
  # another commit cannot be the same.
  if [ -z "${SOURCE_DATE_EPOCH:-}" ] && [ "$(cat build/dist/release/epoch 2>/dev/null)" != "$(git log -1 --format=%ct)" ]; then
    echo "$first was not built from the last commit: run cmake --workflow --preset dist again" >&2
    exit 1
  fi
}

build_again() {
  rm -rf "$again"
  git clone --quiet --no-hardlinks "$root" "$again/sources"
  git -C "$again/sources" checkout --quiet --detach "$(git rev-parse HEAD)"
  (cd "$again/sources" && cmake --preset dist -B "$again/build" -DZVKPACK_DIST_DIR="$again/dist" >/dev/null &&
    cmake --build "$again/build" >"$again/build.log" 2>&1) || { tail -n 40 "$again/build.log"; exit 1; }
  echo "the release built again in $again/dist from a fresh clone of $(git rev-parse --short HEAD)"
}

case $mode in
both) check_first_build && build_again ;;
build) build_again; exit 0 ;;
compare)
  check_first_build
  [ -f "$again/dist/zvkpack-$version/SHA256SUMS" ] &&
    [ "$(git -C "$again/sources" rev-parse HEAD 2>/dev/null)" = "$(git rev-parse HEAD)" ] ||
    { echo "no second build of $(git rev-parse --short HEAD) in $again: run $0 build first" >&2; exit 1; }
  ;;
*) echo "usage: $0 [build | compare]" >&2; exit 2 ;;
esac
if ! diff "$first/SHA256SUMS" "$again/dist/zvkpack-$version/SHA256SUMS"; then
  echo "the release built again in $again differs from $first (above: <, first; >, again)" >&2
  exit 1
fi
echo "the release built again from $again/sources is the same, file for file:"
cat "$first/SHA256SUMS"
rm -rf "$again"
