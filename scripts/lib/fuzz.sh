# Runs libFuzzer targets that are built already, all at once, and reports each. Sourced by
# tests/fuzz-*/run.sh.

# tvr_fuzz_targets LABEL BUILD PREFIX CORPUS SECONDS FLAGS TARGET... -> runs BUILD/PREFIXTARGET
# for SECONDS from the seeds in CORPUS/TARGET/, keeping what it finds in BUILD/found-TARGET/ and
# an input that breaks a check in BUILD/artifacts-TARGET/; FLAGS (one word, may be empty) are
# further libFuzzer options. Prints a line per target and the totals; status 1 when any failed.
tvr_fuzz_targets() {
  local label=$1 build=$2 prefix=$3 corpus=$4 seconds=$5 flags=$6
  shift 6
  local targets=("$@") pids=() t i passed=0 failed=0
  for t in "${targets[@]}"; do
    mkdir -p "$build/found-$t" "$build/artifacts-$t"
    # shellcheck disable=SC2086  # FLAGS is one optional word
    "$build/$prefix$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $flags \
      -artifact_prefix="$build/artifacts-$t/" -print_final_stats=1 \
      "$build/found-$t" "$corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then
      passed=$((passed + 1))
      echo "$label: $t ok, $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$t.log" | awk '{print $2}') inputs in ${seconds} s"
    else
      failed=$((failed + 1))
      echo "$label: $t FAILED; from $build/fuzz-$t.log:"
      grep -E -A3 '^(property broken|==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$build/fuzz-$t.log" | head -16
      grep -E '^(artifact_prefix|Test unit written)' "$build/fuzz-$t.log"
    fi
  done
  echo "$label: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
