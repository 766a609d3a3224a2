# Runs node test files of a suite whose files each need the machine's fixed ports to themselves.
# Sourced by tests/*/run.sh. Where private namespaces can be made (root with unshare and ip),
# every file gets a network and a process namespace of its own and all files run at once, so
# whatever a file leaves running ends with it; otherwise they run one after another on the
# machine's network.

# Inside a file's namespace: loopback up, and outgoing connections get local ports above the
# fixed ones (47820-47870), so that a test's own client socket never holds a port that a server
# of the next test must listen on (Linux's default range starts at 32768).
TVR_NETNS_SETUP='ip link set lo up && echo "49152 60999" > /proc/sys/net/ipv4/ip_local_port_range'

# tvr_can_isolate SERIAL_FLAG -> status 0 when files can run in namespaces of their own and the
# flag (e.g. "$TAVARO_E2E_SERIAL") is empty.
tvr_can_isolate() {
  [ -z "$1" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare --net --pid --fork --mount-proc --kill-child sh -c "$TVR_NETNS_SETUP" 2>/dev/null
}

# tvr_run_test_files LABEL OUTDIR ISOLATED FILE... -> prints each file's report and the totals;
# status 1 when any test failed or a file did not finish. Each file gets at most 300 s. Variables
# named in TVR_ISOLATED_ENV (e.g. "A=1 B=2") are set for the files run in namespaces. The
# failing tests' reports are added to the file TVR_FAILURE_LOG names, when it is set.
tvr_run_test_files() {
  local label=$1 out=$2 isolated=$3
  shift 3
  local files=("$@") pids=() f base start
  start=$(date +%s)
  for f in "${files[@]}"; do
    base=$(basename "$f" .test.js)
    local cmd=(node --test --test-reporter=spec --test-reporter-destination=stdout
               --test-reporter=tap "--test-reporter-destination=$out/$base.tap" "$f")
    if [ "$isolated" -eq 1 ]; then
      # shellcheck disable=SC2086
      timeout 300 unshare --net --pid --fork --mount-proc --kill-child \
        env ${TVR_ISOLATED_ENV:-} bash -c "$TVR_NETNS_SETUP"' && "$@"' _ "${cmd[@]}" \
        >"$out/$base.log" 2>&1 &
      pids+=($!)
    else
      timeout 300 "${cmd[@]}" >"$out/$base.log" 2>&1 || true
    fi
  done
  # A file's outcome is read from its report below, not from its exit status.
  for p in "${pids[@]}"; do wait "$p" || true; done

  local status=0 passed=0 failed=0 p n
  for f in "${files[@]}"; do
    base=$(basename "$f" .test.js)
    echo "--- $f"
    cat "$out/$base.log"
    p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$out/$base.tap" 2>/dev/null | tail -n1)
    n=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$out/$base.tap" 2>/dev/null | tail -n1)
    if [ -z "$p" ] || [ -z "$n" ]; then
      echo "$label tests: $f did not finish"
      if [ -n "${TVR_FAILURE_LOG:-}" ]; then
        { echo "--- $label: $f did not finish; the end of its output:"; tail -n 30 "$out/$base.log"; } >>"$TVR_FAILURE_LOG"
      fi
      failed=$((failed + 1))
      status=1
      continue
    fi
    passed=$((passed + p))
    failed=$((failed + n))
    if [ "$n" -ne 0 ]; then
      status=1
      # the failures again at the end of the whole run (scripts/test.sh prints this file last)
      if [ -n "${TVR_FAILURE_LOG:-}" ]; then
        { echo "--- $label: $f"; sed -n '/^✖ failing tests:/,$p' "$out/$base.log"; } >>"$TVR_FAILURE_LOG"
      fi
    fi
  done
  local mode
  mode=$([ "$isolated" -eq 1 ] && echo "one network namespace per file" || echo "one file after another")
  echo "$label tests took $(($(date +%s) - start)) s ($mode)"
  echo "$label: $passed passed, $failed failed"
  return $status
}

# tvr_resolve_files CALLER_DIR SUITE_DIR FILE... -> prints the absolute path of each test file
# given to a suite's run.sh, one a line: a path as given from where the command was started, or
# else one within the suite's folder (`tests/e2e/run.sh edit.test.js` and
# `tests/e2e/run.sh tests/e2e/edit.test.js` both work). Status 1, with a message, when one of
# them is not there.
tvr_resolve_files() {
  local caller=$1 suite=$2 f
  shift 2
  for f in "$@"; do
    if [[ $f == /* ]] && [ -f "$f" ]; then
      echo "$f"
    elif [ -f "$caller/$f" ]; then
      realpath "$caller/$f"
    elif [ -f "$suite/$f" ]; then
      realpath "$suite/$f"
    else
      echo "no such test file: $f (neither from $caller nor in $suite)" >&2
      return 1
    fi
  done
}
