#!/usr/bin/env bash
# Builds and tests zvkpack beyond the machine it runs on:
#   cpu-models  x86-64 CPU models under qemu-user (qemu64, Nehalem, Haswell),
#               an optimised and an unoptimised build, each checking that the
#               codec chooses the variants that CPU model should get; the
#               codec's, the round-trip library's and both tools' tests
#   aarch64     cross build run under qemu-aarch64, the same tests, outputs compared
#               with the native tool
#   s390x       the same for big-endian s390x
#   i686        32-bit x86 build, run natively, the whole suite with the 2 GiB input;
#               neither it nor a macOS build for x86_64 and arm64 at once gets
#               x86-64 variants
#   libcxx      Clang with libc++, the libraries' tests (the tools' own code
#               runs under the other builds)
# Usage: .ci/platforms.sh [step ...]    (no step: all of them; aarch64-build
# and s390x-build make only the cross build of that step)
# Builds go under build/platforms/. ZVKPACK_JOBS sets the parallelism (default:
# nproc). Several runs of this script may go at once, each with other steps
# (.ci/run does): the native build they share is made by one at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/platforms"
jobs=${ZVKPACK_JOBS:-$(nproc)}
mkdir -p "$out"

# The instruction-set flags of the x86-64 variants' files.
x86_flags='-m(ssse3|avx|bmi|popcnt)'

log() { printf '\n--- %s\n' "$*"; }

# GoogleTest for the target of a toolchain file, built from the Debian
# source package; prints the directory to give find_package as GTest_DIR.
gtest_for() {
  local name=$1 toolchain=$2 prefix="$out/gtest-$1"
  if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$out/gtest-$name-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
      -DCMAKE_INSTALL_PREFIX="$prefix" >"$out/gtest-$name.log"
    cmake --build "$out/gtest-$name-build" -j "$jobs" >>"$out/gtest-$name.log"
    cmake --install "$out/gtest-$name-build" >>"$out/gtest-$name.log"
  fi
  echo "$prefix/lib/cmake/GTest"
}

# configure_and_build DIR TARGETS -- CMAKE_ARGS...
configure_and_build() {
  local dir=$1 targets=$2
  shift 3
  # Line tables only, as the presets' RelWithDebInfo (CMakePresets.json):
  # full debug information doubles GCC's time for the test programs.
  cmake -S "$root" -B "$dir" -DZVKPACK_WARNINGS_AS_ERRORS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG=-g1 "$@" >"$dir.log" 2>&1 || {
    cat "$dir.log"
    return 1
  }
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets} >>"$dir.log" 2>&1 || {
    tail -n 60 "$dir.log"
    return 1
  }
}

# Runs the queued commands, at most $jobs at a time, each with its own log;
# prints the log of every one that fails and fails if any does.
queued=()
queue() { queued+=("$*"); }
run_queue() {
  local logs="$out/logs-$current_step" i=0 failed=0 pids=() names=()
  rm -rf "$logs"
  mkdir -p "$logs"
  for cmd in "${queued[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    bash -c "start=\$SECONDS; $cmd; rc=\$?; echo \"(\$((SECONDS - start)) s)\"; exit \$rc" >"$logs/$i.log" 2>&1 &
    pids+=($!)
    names+=("$cmd")
    i=$((i + 1))
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      printf '%s %s\n' "$(tail -n 1 "$logs/$i.log")" "${names[$i]}"
    else
      printf 'FAILED: %s\n' "${names[$i]}"
      tail -n 40 "$logs/$i.log"
      failed=1
    fi
  done
  queued=()
  return $failed
}

# The variants the automatic choice must give on each CPU model. The packer
# has portable, ssse3 (SSSE3 and POPCNT) and avx512 (AVX-512 BW, VL, VBMI,
# VBMI2 and BMI2), the unpacker portable, ssse3 and avx2 (AVX2 and POPCNT).
# qemu64 has neither SSSE3 nor POPCNT; Nehalem and Haswell have both, Haswell
# AVX2 as well; none of the models has AVX-512.
expected_pack_variant() {
  case $1 in qemu64) echo portable ;; Nehalem | Haswell) echo ssse3 ;; esac
}
expected_unpack_variant() {
  case $1 in qemu64) echo portable ;; Nehalem) echo ssse3 ;; Haswell) echo avx2 ;; esac
}
# qemu's CPU model, without the system features its emulator lacks (it warns
# about each of them on standard error, which the tool's tests check).
qemu_cpu() {
  case $1 in Haswell) echo "Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-rtm,-invpcid" ;; *) echo "$1" ;; esac
}

# The optimised native build: the CPU models' tests, the test programs of the
# tools' tests on other architectures, the tool the others are compared with.
# ZVKPACK_NATIVE_BUILD may name one made already with those programs (CI
# gives the test preset's build/test: GCC, optimised, warnings as errors).
native=$out/x86-optimised
[ -z "${ZVKPACK_NATIVE_BUILD:-}" ] || native=$(realpath "$ZVKPACK_NATIVE_BUILD")
build_native() {
  [ -z "${ZVKPACK_NATIVE_BUILD:-}" ] || return 0
  (
    flock 9
    configure_and_build "$native" "$emulated_tests $tool_tests zvkpack zvk" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
  ) 9>"$native.lock"
}

# Test programs of a build that run on the emulated CPU itself: all of them,
# or (for the unoptimised x86-64 build, which is there for the codec's
# variants) the first three.
emulated_tests="codec_test args_test file_io_test unpack_blocks_test find_test roundtrip_test"
emulated_codec_tests="codec_test args_test file_io_test"
# Test programs of the tools, which run natively (the optimised native ones)
# and start the emulated tools: their own reference checks on inputs of
# 16 MiB would take minutes emulated. zvk's need zvk in the build.
tool_tests="cli_test zvk_test file_access_test"
# The tools' tests that the emulated tools leave out: the large inputs, and
# the many runs of the output names' and the 32-bit count's checks (two
# thirds of their time under emulation). What they check is the tools' own
# code, the same on every CPU; the native suites (the test preset's, the
# sanitizers', i686's whole one, the Windows tests under wine) run them.
emulated_tool_filter="-*Large*:Cli.OutputNameFollowsArguments:CliFailure.OutputTooLargeForA32BitCount"

# Queues the tests of the build in DIR under the emulator QEMU, with the
# variants the codec must choose there. Emulated test programs leave out the
# tests named *Large* (large inputs, minutes per run under emulation), the
# tools' tests $emulated_tool_filter.
queue_emulated_tests() { # DIR QEMU PACK_VARIANT UNPACK_VARIANT "EMULATED TESTS" "TOOL TESTS"
  local dir=$1 qemu=$2 t
  queue "cd $dir && ZVKPACK_EXPECT_PACK_VARIANT=$3 ZVKPACK_EXPECT_UNPACK_VARIANT=$4" \
    "$qemu tests/codec_test --gtest_filter=-*Large*"
  for t in $5; do
    [ "$t" = codec_test ] || queue "cd $dir && $qemu tests/$t --gtest_filter=-*Large*"
  done
  for t in $6; do
    queue "cd $dir && ZVK_EXE=$dir/zvk ZVKPACK_EXE=$dir/zvkpack ZVKPACK_TEST_RUNNER='$qemu'" \
      "$native/tests/$t --gtest_filter='$emulated_tool_filter'"
  done
}

step_cpu_models() {
  local opt="$native" unopt="$out/x86-unoptimised"
  build_native
  configure_and_build "$unopt" "$emulated_codec_tests zvkpack" -- -DCMAKE_BUILD_TYPE=Debug
  echo "skipped under qemu: *Large* (large inputs, minutes per run under emulation); in the tools' tests $emulated_tool_filter"
  for cpu in qemu64 Nehalem Haswell; do
    local qemu pack unpack
    qemu="qemu-x86_64 -cpu $(qemu_cpu $cpu)" pack=$(expected_pack_variant $cpu) unpack=$(expected_unpack_variant $cpu)
    queue_emulated_tests "$opt" "$qemu" "$pack" "$unpack" "$emulated_tests" "$tool_tests"
    queue_emulated_tests "$unopt" "$qemu" "$pack" "$unpack" "$emulated_codec_tests" cli_test
    # None of these models runs avx512: forced, it must give way to the automatic choice.
    queue "cd $opt && ZVKPACK_CODEC_PATH=avx512 ZVKPACK_EXPECT_PACK_VARIANT=$pack" \
      "ZVKPACK_EXPECT_UNPACK_VARIANT=$unpack $qemu tests/codec_test --gtest_filter=VariantChoice.*"
  done
  run_queue
  echo "cpu models: the codec's and zvkpack's tests passed, optimised and unoptimised, and the" \
    "round-trip library's and zvk's optimised, on qemu64, Nehalem and Haswell"
}

# Every run of the tool on the generated inputs: pack, unpack from offset 0
# and from the listed offset, unpack the packed output again; each run's
# console output and exit status kept beside the files it writes.
tool_outputs() {
  local dest=$1 inputs=$2
  shift 2
  rm -rf "$dest"
  mkdir -p "$dest"
  # xargs puts each line's two words (name, offset) after the fixed arguments.
  # shellcheck disable=SC2016
  xargs -P "$jobs" -L 1 bash -c '
    set -u
    inputs=$1 dest=$2 name=${*: -2:1} offset=${*: -1}
    tool=("${@:3:$#-4}")
    d="$dest/$name"
    mkdir -p "$d/again"
    cd "$d"
    { "${tool[@]}" "$inputs/$name"; echo "exit $?"; } >pack.txt 2>&1
    { "${tool[@]}" "$inputs/$name" 0; echo "exit $?"; } >unpack0.txt 2>&1
    { "${tool[@]}" "$inputs/$name" "$offset"; echo "exit $?"; } >unpack.txt 2>&1
    cd again
    { "${tool[@]}" ../data_000000_enc.bin 0; echo "exit $?"; } >unpack.txt 2>&1
  ' _ "$inputs" "$dest" "$@" <"$inputs/inputs.txt"
}

# The inputs, and the native tool's outputs: made again whenever the native
# tool or the inputs' maker is newer than them, by one run of this script at
# a time.
make_native_outputs() {
  local inputs=$1 made="$out/outputs-native.made"
  (
    flock 9
    if [ ! "$made" -nt "$native/zvkpack" ] || [ ! "$made" -nt "$root/.ci/make_inputs.py" ]; then
      rm -rf "$inputs" "$made"
      mkdir -p "$inputs"
      python3 "$root/.ci/make_inputs.py" 300 "$inputs"
      cp "$root"/examples/{tiles,game_like}.bin "$inputs/"
      printf 'tiles.bin 0\ngame_like.bin 100\n' >>"$inputs/inputs.txt"
      tool_outputs "$out/outputs-native" "$inputs" "$native/zvkpack"
      touch "$made"
    fi
  ) 9>"$out/outputs-native.lock"
}

compare_with_native() {
  local name=$1
  shift
  local inputs="$out/inputs"
  make_native_outputs "$inputs"
  tool_outputs "$out/outputs-$name" "$inputs" "$@"
  diff -r "$out/outputs-native" "$out/outputs-$name"
  echo "$name: outputs byte-identical to the native tool's on $(wc -l <"$inputs/inputs.txt") inputs"
}

# The cross build alone (the step ARCH-build), which needs nothing native.
build_cross() {
  local arch=$1 triple="$1-linux-gnu"
  local toolchain="$root/cmake/toolchains/$triple.cmake"
  local gtest_dir
  gtest_dir=$(gtest_for "$arch" "$toolchain")
  configure_and_build "$out/$arch" "$emulated_tests zvkpack zvk" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DGTest_DIR="$gtest_dir"
}

step_cross() {
  local arch=$1 dir="$out/$1" qemu="qemu-$1 -L /usr/$1-linux-gnu"
  build_cross "$arch"
  build_native
  echo "skipped under qemu: *Large* (large inputs, minutes per run under emulation); in the tools' tests $emulated_tool_filter"
  queue_emulated_tests "$dir" "$qemu" portable portable "$emulated_tests" "$tool_tests"
  run_queue
  # shellcheck disable=SC2086
  compare_with_native "$arch" $qemu "$dir/zvkpack"
}

step_i686() {
  local toolchain="$root/cmake/toolchains/i686-linux-gnu.cmake" dir="$out/i686"
  local gtest_dir
  gtest_dir=$(gtest_for i686 "$toolchain")
  configure_and_build "$dir" "" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DGTest_DIR="$gtest_dir"
  # ELF class 1 (32-bit), machine 3 (i386).
  [ "$(od -An -tx1 -j4 -N1 "$dir/zvkpack" | tr -d ' ')$(od -An -tx1 -j18 -N1 "$dir/zvkpack" | tr -d ' ')" = 0103 ] || {
    echo "$dir/zvkpack is not a 32-bit x86 program"
    return 1
  }
  ZVKPACK_EXPECT_PACK_VARIANT=portable ZVKPACK_EXPECT_UNPACK_VARIANT=portable \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error
  ! grep -qE -- "$x86_flags" "$dir/compile_commands.json" || {
    echo "a 32-bit x86 build compiles x86-64 variants"
    return 1
  }
  # A macOS build for x86_64 and arm64 at once compiles each file for both
  # architectures, so it gets no x86-64 variant either; configuring shows it.
  cmake -S "$root" -B "$out/macos-universal" -DCMAKE_OSX_ARCHITECTURES="x86_64;arm64" -DZVKPACK_BUILD_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$out/macos-universal.log"
  ! grep -qE -- "$x86_flags" "$out/macos-universal/compile_commands.json" || {
    echo "a build for x86_64 and arm64 at once compiles x86-64 variants"
    return 1
  }
}

step_libcxx() {
  local toolchain="$root/cmake/toolchains/clang-libcxx.cmake" dir="$out/libcxx"
  local gtest_dir
  gtest_dir=$(gtest_for libcxx "$toolchain")
  local tests="codec_test unpack_blocks_test find_test roundtrip_test"
  configure_and_build "$dir" "$tests" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DGTest_DIR="$gtest_dir"
  for t in $tests; do
    queue "$dir/tests/$t"
  done
  run_queue
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(cpu-models libcxx i686 aarch64 s390x)
for step in "${steps[@]}"; do
  current_step=$step
  log "platform step: $step"
  start=$SECONDS
  case $step in
  cpu-models) step_cpu_models ;;
  aarch64 | s390x) step_cross "$step" ;;
  aarch64-build | s390x-build) build_cross "${step%-build}" ;;
  i686) step_i686 ;;
  libcxx) step_libcxx ;;
  *)
    echo "unknown step: $step (steps: cpu-models aarch64 s390x i686 libcxx; aarch64-build s390x-build)" >&2
    exit 2
    ;;
  esac
  echo "step $step: $((SECONDS - start)) s"
done
