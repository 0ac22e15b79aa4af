#!/usr/bin/env bash
# Runs every fuzzer for a bounded time from its committed corpus, all at once.
# Usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS
# New corpus entries go to a scratch copy; a crash input is left in
# BUILD_DIR/fuzz-artifacts/ and makes the script fail: save it under
# fuzz/regressions/<target>/ with a name that tells what it shows.
set -uo pipefail
build=${1:?build dir}
seconds=${2:-30}
src=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-work"
rm -rf "$work" && mkdir -p "$work" "$build/fuzz-artifacts"

mapfile -t targets <"$src/targets.txt"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t-" "$work/$t" "$src/corpus/$t" "$src/regressions/$t" \
    >"$work/$t.log" 2>&1 &
  pids+=($!)
done

status=0
i=0
for t in "${targets[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$work/$t.log" | tail -n 1)
    echo "fuzzer $t: ok, $runs(s)"
  else
    echo "fuzzer $t: FAILED"
    tail -n 40 "$work/$t.log"
    status=1
  fi
  i=$((i + 1))
done
exit $status
