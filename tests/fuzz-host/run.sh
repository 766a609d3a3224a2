#!/usr/bin/env bash
# Fuzzes the desktop host's parsers of outside input: builds the libFuzzer targets of this
# folder with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz-host/ and
# runs all of them at once, each for SECONDS (default 30), starting from the seeds in
# corpus/NAME/. Inputs found on the way are kept in build-fuzz-host/found-NAME/ (and used by
# the next run); an input that breaks a property or a sanitizer check is saved as
# build-fuzz-host/artifacts-NAME/crash-* and fails the suite.
#   bash tests/fuzz-host/run.sh            # 30 s per target
#   bash tests/fuzz-host/run.sh 3600       # an hour per target
# Rerun one saved input: build-fuzz-host/fuzz_NAME build-fuzz-host/artifacts-NAME/crash-...
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-30}"
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz-host: the time must be a number of seconds, not '$seconds'" >&2; exit 2 ;;
esac
build=build-fuzz-host
targets=(json_text envelope save_request)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S tests/fuzz-host -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" || exit 1

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/found-$t" "$build/artifacts-$t"
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts-$t/" -print_final_stats=1 \
    "$build/found-$t" "tests/fuzz-host/corpus/$t" >"$build/fuzz-$t.log" 2>&1 &
  pids+=($!)
done
passed=0
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    echo "fuzz-host: $t ok, $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$t.log" | awk '{print $2}') inputs in ${seconds} s"
  else
    failed=$((failed + 1))
    echo "fuzz-host: $t FAILED; from $build/fuzz-$t.log:"
    grep -E -A1 '^(property broken|==[0-9]+==ERROR|SUMMARY)' "$build/fuzz-$t.log" | head -12
    grep -E '^(artifact_prefix|Test unit written)' "$build/fuzz-$t.log"
  fi
done
echo "fuzz-host: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
