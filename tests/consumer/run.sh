#!/usr/bin/env bash
# Installs the release build into a scratch prefix, then builds and runs a
# consumer against it, once through CMake's package and once through pkg-config,
# and once more from the source tree through add_subdirectory().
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
# The libraries are static archives, so what they link (libspng) comes with
# --static.
# shellcheck disable=SC2046
c++ -o "$scratch/consumer-pc" "$root/tests/consumer/consumer.cpp" $(pkg-config --static --cflags --libs zvkpack)
"$scratch/consumer-pc" | tee "$scratch/consumer-pc.out"
# Where libspng is installed, the release build has PNG pictures, and the
# consumer must have linked and used them.
if pkg-config --exists spng; then
  grep -q 'as a PNG of' "$scratch/consumer-pc.out"
fi

# The source tree added by add_subdirectory(): it must build neither its tests
# nor its install rules then.
mkdir -p "$scratch/super"
cat > "$scratch/super/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(zvkpack_superproject LANGUAGES CXX)
add_subdirectory("$root" zvkpack)
add_executable(consumer "$root/tests/consumer/consumer.cpp")
target_link_libraries(consumer PRIVATE zvkpack::png)
EOF
cmake -S "$scratch/super" -B "$scratch/super-build"
grep -q '^ZVKPACK_BUILD_TESTS:BOOL=OFF$' "$scratch/super-build/CMakeCache.txt"
grep -q '^ZVKPACK_INSTALL:BOOL=OFF$' "$scratch/super-build/CMakeCache.txt"
cmake --build "$scratch/super-build" --target consumer
"$scratch/super-build/consumer"
