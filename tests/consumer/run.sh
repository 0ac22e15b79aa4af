#!/usr/bin/env bash
# Installs the release build into a scratch prefix, then builds and runs a
# consumer against it, once through CMake's package and once through pkg-config.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$root"

cmake --workflow --preset release
cmake --install "$root/build/release" --prefix "$scratch/prefix"
test -x "$scratch/prefix/bin/zvkpack"
test -x "$scratch/prefix/bin/zvk"

cmake -S "$root/tests/consumer" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix"
cmake --build "$scratch/build"
"$scratch/build/consumer"

export PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -o "$scratch/consumer-pc" "$root/tests/consumer/consumer.cpp" $(pkg-config --cflags --libs zvkpack)
"$scratch/consumer-pc"
