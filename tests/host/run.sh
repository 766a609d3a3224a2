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
caller=$(pwd)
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

. "$repo/scripts/lib/test-files.sh"
isolated=0
if tvr_can_isolate "${TAVARO_HOST_TESTS_SERIAL:-}"; then isolated=1; fi

files=()
if [ $# -gt 0 ]; then
  list=$(tvr_resolve_files "$caller" "$here" "$@") || exit 2
  mapfile -t files <<<"$list"
else
  files=(*.test.js)
fi

TVR_ISOLATED_ENV="TAVARO_HOST_TESTS_PRIVATE_MOUNTS=1" tvr_run_test_files host "$out" "$isolated" "${files[@]}"
