#!/usr/bin/env bash
# HTTP-level tests of tavaro-cloud's documents, durability, concurrency, staff commands and
# site. Each test file starts the real build/tavaro-cloud on a temporary data folder and a free
# loopback port and kills it at the end.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/../.."
. scripts/lib/test-files.sh
# Test files to run: those given (FILE…), else all of tests/cloud.
files=(tests/cloud/*.test.js)
if [ $# -gt 0 ]; then
  list=$(tvr_resolve_files "$caller" "$PWD/tests/cloud" "$@") || exit 2
  mapfile -t files <<<"$list"
fi
bin="${TAVARO_CLOUD_BIN:-build/tavaro-cloud}"
if [ ! -x "$bin" ]; then
  echo "tests/cloud: $bin is missing; build first (scripts/build.sh)" >&2
  exit 1
fi
export TAVARO_CLOUD_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
# Own process group, so that no server outlives an aborted run.
setsid timeout 600 node --test --test-concurrency=2 "${files[@]}" &
group=$!
trap 'kill -TERM -- -"$group" 2>/dev/null || true; rm -rf "$tmp"' EXIT
wait "$group"
