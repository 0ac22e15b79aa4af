# Runs CI's steps, each as soon as the steps it needs have passed, several at
# once where the machine has the processors for it. Sourced by .ci/run:
#
#   step NAME NEEDS COMMAND...   declares a step (NEEDS: names joined by
#                                commas, or - for none)
#   alone NAME                   step NAME runs with no other step beside it
#   run_steps [NAME...]          runs them all, or only those named (their
#                                needs then taken as done: their builds must
#                                be there); fails if any fails
#
# Each step's output goes to build/ci-logs/NAME.log and is printed whole, in
# the order the steps were declared, once the step has ended; a step whose
# needs failed is not run and counts as failed. At most ZVKPACK_CI_STEPS
# steps run at a time (default: a quarter of the processors, rounded up,
# since every build in a step uses them all; but two on two to eight
# processors, where one step alone leaves them idle in its configuring,
# linking and tests that run one at a time).

step_names=()
step_needs=()
step_commands=()
declare -A step_alone=()

step() {
  step_names+=("$1")
  step_needs+=("${2//,/ }")
  shift 2
  step_commands+=("$*")
}

alone() { step_alone[$1]=1; }

steps_at_once() {
  local n=${ZVKPACK_CI_STEPS:-$((($(nproc) + 3) / 4))}
  [ -n "${ZVKPACK_CI_STEPS:-}" ] || [ "$(nproc)" -lt 2 ] || [ "$n" -ge 2 ] || n=2
  [ "$n" -ge 1 ] 2>/dev/null || n=1
  echo "$n"
}

# state[i]: waiting, running, passed, failed, skipped (a need failed) or
# omitted (not named).
run_steps() {
  local logs=build/ci-logs max running=0 printed=0 i n=${#step_names[@]}
  local -a state started seconds
  local -A index_of pid_index
  max=$(steps_at_once)
  rm -rf "$logs"
  mkdir -p "$logs"
  for i in "${!step_names[@]}"; do
    state[i]=waiting
    index_of[${step_names[i]}]=$i
  done
  local need
  for i in "${!step_names[@]}"; do
    for need in ${step_needs[i]}; do
      [ "$need" = - ] || [ -n "${index_of[$need]:-}" ] ||
        { echo "step ${step_names[i]} needs $need, which is no step" >&2; return 2; }
    done
  done
  if [ $# -gt 0 ]; then
    local name
    for i in "${!step_names[@]}"; do state[i]=omitted; done
    for name in "$@"; do
      [ -n "${index_of[$name]:-}" ] || { echo "no step $name (steps: ${step_names[*]})" >&2; return 2; }
      state[${index_of[$name]}]=waiting
    done
    n=$#
  fi
  printf '\n=== %d steps, up to %d at a time (logs in %s/)\n' "$n" "$max" "$logs"
  n=${#step_names[@]}

  local alone_running=0
  while :; do
    for i in "${!step_names[@]}"; do
      [ "${state[i]}" = waiting ] || continue
      case $(needs_state "$i") in
      failed) state[i]=skipped ;;
      passed)
        [ "$running" -lt "$max" ] && [ "$alone_running" -eq 0 ] || continue
        [ -z "${step_alone[${step_names[i]}]:-}" ] || [ "$running" -eq 0 ] || continue
        [ -z "${step_alone[${step_names[i]}]:-}" ] || alone_running=1
        started[i]=$SECONDS
        run_one "$i" </dev/null >"$logs/${step_names[i]}.log" 2>&1 &
        pid_index[$!]=$i
        state[i]=running
        running=$((running + 1))
        ;;
      esac
    done
    while [ "$printed" -lt "$n" ] && [ "${state[printed]}" != waiting ] && [ "${state[printed]}" != running ]; do
      print_step "$printed"
      printed=$((printed + 1))
    done
    [ "$running" -gt 0 ] || break
    local pid rc=0
    wait -n -p pid || rc=$?
    i=${pid_index[$pid]}
    seconds[i]=$((SECONDS - started[i]))
    [ -z "${step_alone[${step_names[i]}]:-}" ] || alone_running=0
    if [ "$rc" -eq 0 ]; then state[i]=passed; else state[i]=failed; fi
    running=$((running - 1))
  done

  local failed=()
  printf '\n=== steps: seconds from start to end, processor seconds\n'
  for i in "${!step_names[@]}"; do
    [ "${state[i]}" != omitted ] || continue
    printf '  %-14s %-8s %5s %6s\n' "${step_names[i]}" "${state[i]}" "${seconds[i]:-}" \
      "$(cat "$logs/${step_names[i]}.cpu" 2>/dev/null)"
    [ "${state[i]}" = passed ] || failed+=("${step_names[i]}")
  done
  if [ ${#failed[@]} -gt 0 ]; then
    printf '\n=== FAILED: %s (each log is printed above; in %s/)\n' "${failed[*]}" "$logs"
    return 1
  fi
}

# Runs step $1, then keeps the processor time it and its children took.
run_one() {
  local rc=0
  bash -c "${step_commands[$1]}" || rc=$?
  local cpu="$logs/${step_names[$1]}.cpu"
  times >"$cpu" # in this shell: a pipe would run it in another, without children
  awk 'NR == 2 { gsub(/[ms]/, " "); printf "%.0f\n", $1 * 60 + $2 + $3 * 60 + $4 }' "$cpu" >"$cpu.s"
  mv "$cpu.s" "$cpu"
  return "$rc"
}

# passed if every need of step $1 passed (or was omitted), failed if one
# failed or was skipped, waiting otherwise.
needs_state() {
  local need j result=passed
  for need in ${step_needs[$1]}; do
    [ "$need" != - ] || continue
    j=${index_of[$need]}
    case ${state[j]} in
    passed | omitted) ;;
    failed | skipped) result=failed ;;
    *) [ "$result" = failed ] || result=waiting ;;
    esac
  done
  echo "$result"
}

print_step() {
  local i=$1 name=${step_names[$1]}
  case ${state[i]} in
  omitted) return ;;
  skipped)
    local need failed=()
    for need in ${step_needs[i]}; do
      case ${state[${index_of[$need]}]} in failed | skipped) failed+=("$need") ;; esac
    done
    printf '\n=== %s: NOT RUN, as %s did not pass\n' "$name" "${failed[*]}"
    return
    ;;
  esac
  printf '\n=== %s: %s\n' "$name" "${step_commands[i]}"
  cat "$logs/$name.log"
  if [ "${state[i]}" = passed ]; then
    printf '=== %s: passed in %d s\n' "$name" "${seconds[i]}"
  else
    printf '=== %s: FAILED after %d s (log: %s/%s.log)\n' "$name" "${seconds[i]}" "$logs" "$name"
  fi
}
