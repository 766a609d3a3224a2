#!/usr/bin/env bash
# HTTP-level tests of tavaro-cloud's accounts and token calls against the real server. The test
# starts its own server on a free loopback port with a temporary data folder and stops it again.
# TAVARO_CLOUD_BIN selects another build of the server (default: build/tavaro-cloud).
set -uo pipefail
caller=$(pwd)
cd "$(dirname "$0")/../.."
. scripts/lib/test-files.sh
# Test files to run: those given (FILE…), else all of tests/cloud-auth.
files=(tests/cloud-auth/)
if [ $# -gt 0 ]; then
  list=$(tvr_resolve_files "$caller" "$PWD/tests/cloud-auth" "$@") || exit 2
  mapfile -t files <<<"$list"
fi
export TAVARO_CLOUD_BIN="${TAVARO_CLOUD_BIN:-$PWD/build/tavaro-cloud}"
if [ ! -x "$TAVARO_CLOUD_BIN" ]; then
  echo "tavaro-cloud not built: $TAVARO_CLOUD_BIN" >&2
  exit 1
fi
# Own process group, so that a server left behind by an aborted run is stopped with it.
setsid timeout 120 node --test --test-concurrency=1 "${files[@]}" &
group=$!
trap 'kill -TERM -- -"$group" 2>/dev/null' EXIT
wait "$group"
