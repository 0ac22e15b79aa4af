#!/usr/bin/env bash
# Cross-builds zvkpack.exe, then runs the command-line tests against it under
# wine and checks that it writes the same files as the Linux build.
# Needs the Linux test build (cmake --workflow --preset test) for cli_test.
# ZVKPACK_WINDOWS_BUILD names a build of the Windows programs made already
# (CI gives the release's, build/dist/release/windows-build, so that the
# programs tested are the ones shipped); zvk_test_hooks.exe is built there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

if [ -n "${ZVKPACK_WINDOWS_BUILD:-}" ]; then
  windows_build=$(realpath "$ZVKPACK_WINDOWS_BUILD")
  cmake --build "$windows_build" --target zvk_test_hooks
else
  cmake --workflow --preset windows
  windows_build=$root/build/windows
fi
exe="$windows_build/zvkpack.exe"
linux_exe="$root/build/test/zvkpack"
cli_test="$root/build/test/tests/cli_test"

wine_cmd=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
wineserver_cmd=$(command -v wineserver || echo /usr/lib/wine/wineserver)
scratch=$(mktemp -d)
# wine takes the arguments' bytes in the locale's encoding: UTF-8 file names.
export WINEPREFIX="$scratch/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8
cleanup() {
  "$wineserver_cmd" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# One wineserver for the whole run, ended by cleanup. Debian's runs with
# persistence 0: whenever no program runs, even between two test commands,
# it shuts down with the prefix's services, and the next command starts
# another. A program that wine starts while a server stops or starts can end
# with exit status 1 and print nothing (the status of a process the server
# ends, or of a new server that failed), and tests failed so now and then.
# The server wants the prefix's directory to exist; wineboot fills it.
mkdir -p "$WINEPREFIX"
"$wineserver_cmd" -p
# Start the prefix and its services first, so that no test run pays for it.
"$wine_cmd" wineboot -i >/dev/null 2>&1 || true

ZVKPACK_EXE="$exe" ZVKPACK_TEST_RUNNER="$wine_cmd" ZVKPACK_EXPECT_CRLF=1 "$cli_test"
# zvk.exe through zvk's command tests and the file access tests (zvkpack.exe
# where they compare with it or run it).
for t in zvk_test file_access_test zvk_build_test; do
  ZVK_EXE="$windows_build/zvk.exe" ZVKPACK_EXE="$exe" ZVKPACK_TEST_RUNNER="$wine_cmd" \
    ZVKPACK_EXPECT_CRLF=1 ZVK_WITHOUT_PNG=1 "$root/build/test/tests/$t"
done
# zvk.exe's file handling: the lock that makes concurrent inserts wait (and
# zvk_test_hooks.exe, which can hold off its rename, to make them meet).
ZVK_EXE="$windows_build/zvk.exe" ZVK_TEST_HOOKS_EXE="$windows_build/zvk_test_hooks.exe" \
  ZVKPACK_TEST_RUNNER="$wine_cmd" ZVKPACK_EXPECT_CRLF=1 "$root/build/test/tests/zvk_files_test"

# Both builds on the same inputs, in both directions: identical files.
for build in linux windows; do
  mkdir -p "$scratch/$build"
  cp examples/tiles.bin examples/game_like.bin "$scratch/$build/"
done
(cd "$scratch/linux" && "$linux_exe" tiles.bin >/dev/null && "$linux_exe" game_like.bin 100 >/dev/null)
(cd "$scratch/windows" && "$wine_cmd" "$exe" tiles.bin >/dev/null && "$wine_cmd" "$exe" game_like.bin 100 >/dev/null)
# zvk on both: exactly the blocks found, and an insert of them changed.
zvk_round_trip() { # zvk command words...
  "$@" unpack game_like.bin 104 --blocks 63 -o tiles63.bin >/dev/null
  head -c 32 /dev/zero | dd of=tiles63.bin bs=32 seek=1 conv=notrunc status=none
  cp game_like.bin inserted.bin && "$@" insert inserted.bin 104 tiles63.bin --fill 0 >/dev/null
}
(cd "$scratch/linux" && zvk_round_trip "$root/build/test/zvk")
(cd "$scratch/windows" && zvk_round_trip "$wine_cmd" "$windows_build/zvk.exe")
for f in data_000000_enc.bin data_000100_dec.bin tiles63.bin inserted.bin; do
  cmp "$scratch/linux/$f" "$scratch/windows/$f"
done
echo "windows build: command-line tests passed, outputs identical to the Linux build"
