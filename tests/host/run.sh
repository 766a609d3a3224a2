#!/usr/bin/env bash
# Process tests of the desktop host: each *.test.js file starts the real executable
# (TAVARO_HOST_BIN, default build/tavaro-anwesenheit) with a stub browser and temporary folders.
#
# The host always uses the ports 47831-47850, so files that start hosts cannot share one network.
# Where private namespaces can be made (root with unshare and ip), every file gets a network of
# its own and all run at once; each also gets its own process namespace, so that whatever a
# file leaves running (a host, a stub browser) ends with it. Otherwise the files run one after
# another in the machine's network (which then must leave the port range free). Exits non-zero
# when any test failed. TAVARO_HOST_TESTS_SERIAL=1 forces the second way.
set -uo pipefail
cd "$(dirname "$0")"
here=$(pwd)
repo=$(cd ../.. && pwd)
export TAVARO_HOST_BIN="${TAVARO_HOST_BIN:-$repo/build/tavaro-anwesenheit}"
if [ ! -x "$TAVARO_HOST_BIN" ]; then
  echo "host tests: executable not found: $TAVARO_HOST_BIN (build first)" >&2
  exit 1
fi

out=$(mktemp -d /tmp/tvr-host-tests.XXXXXX)
trap 'rm -rf "$out"' EXIT

isolated=0
if [ -z "${TAVARO_HOST_TESTS_SERIAL:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
   unshare --net --pid --fork --mount-proc --kill-child sh -c 'ip link set lo up' 2>/dev/null; then
  isolated=1
fi

files=()
if [ $# -gt 0 ]; then files=("$@"); else files=(*.test.js); fi

run_file() { # file -> runs node's test runner on it, spec to its log, TAP to its .tap file
  local f=$1 base
  base=$(basename "$f" .test.js)
  local cmd=(node --test --test-reporter=spec --test-reporter-destination=stdout
             --test-reporter=tap "--test-reporter-destination=$out/$base.tap" "$f")
  if [ "$isolated" -eq 1 ]; then
    timeout 300 unshare --net --pid --fork --mount-proc --kill-child \
      env TAVARO_HOST_TESTS_PRIVATE_MOUNTS=1 bash -c 'ip link set lo up && "$@"' _ "${cmd[@]}" \
      >"$out/$base.log" 2>&1
  else
    timeout 300 "${cmd[@]}" >"$out/$base.log" 2>&1
  fi
}

start=$(date +%s)
pids=()
for f in "${files[@]}"; do
  if [ "$isolated" -eq 1 ]; then
    run_file "$f" &
    pids+=($!)
  else
    run_file "$f"
  fi
done
for p in "${pids[@]}"; do wait "$p"; done

status=0
passed=0
failed=0
for f in "${files[@]}"; do
  base=$(basename "$f" .test.js)
  echo "--- $f"
  cat "$out/$base.log"
  p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$out/$base.tap" 2>/dev/null | tail -n1)
  n=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$out/$base.tap" 2>/dev/null | tail -n1)
  if [ -z "$p" ] || [ -z "$n" ]; then
    echo "host tests: $f did not finish"
    failed=$((failed + 1))
    status=1
    continue
  fi
  passed=$((passed + p))
  failed=$((failed + n))
  if [ "$n" -ne 0 ]; then status=1; fi
done
mode=$([ "$isolated" -eq 1 ] && echo "one network namespace per file" || echo "one file after another")
echo "host tests took $(($(date +%s) - start)) s ($mode)"
echo "host: $passed passed, $failed failed"
exit $status
