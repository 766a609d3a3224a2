#!/usr/bin/env bash
# Benchmarks of tavaro-cloud (prints figures; not a test). Uses build/tavaro-cloud or
# $TAVARO_CLOUD_BIN, a temporary data folder and a free loopback port.
#   bash bench/cloud/run.sh            # everything
#   bash bench/cloud/run.sh main       # the figures of bench.js (updates, queries, memory)
#   bash bench/cloud/run.sh floor      # commits beside SQLite alone: sizes and 32 clients
#   bash bench/cloud/run.sh floor sizes | floor clients
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${TAVARO_CLOUD_BIN:-build/tavaro-cloud}"
[ -x "$bin" ] || { echo "bench/cloud: $bin is missing; build first" >&2; exit 1; }
export TAVARO_CLOUD_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
what="${1:-all}"
case "$what" in
  all) node bench/cloud/bench.js && node bench/cloud/floor.js ;;
  main) node bench/cloud/bench.js ;;
  floor) shift; node bench/cloud/floor.js "$@" ;;
  *) echo "usage: bench/cloud/run.sh [all|main|floor [sizes] [clients]]" >&2; exit 2 ;;
esac
