#!/usr/bin/env bash
# Benchmarks of tavaro-cloud (prints figures; not a test). Uses build/tavaro-cloud or
# $TAVARO_CLOUD_BIN, a temporary data folder and a free loopback port.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${TAVARO_CLOUD_BIN:-build/tavaro-cloud}"
[ -x "$bin" ] || { echo "bench/cloud: $bin is missing; build first" >&2; exit 1; }
export TAVARO_CLOUD_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
node bench/cloud/bench.js
