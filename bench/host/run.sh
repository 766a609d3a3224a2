#!/usr/bin/env bash
# Runs the desktop host's benchmarks and prints their figures (see docs/benchmarks.md).
#   bash bench/host/run.sh [start|memory|data|static|flood ...]
# The host always takes the ports 47831-47850; where possible the benchmarks get a network
# namespace of their own so that no other program on the machine shares them.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TAVARO_HOST_BIN="${TAVARO_HOST_BIN:-$(pwd)/build/tavaro-anwesenheit}"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
   unshare --net --pid --fork --mount-proc --kill-child sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare --net --pid --fork --mount-proc --kill-child \
    bash -c 'ip link set lo up && node bench/host/bench.js "$@"' _ "$@"
fi
exec node bench/host/bench.js "$@"
