#!/usr/bin/env bash
# Benchmarks of a club's own server (prints figures; not a test): the daily backup of a database
# of 100 000 documents, and a one-field commit's p99 while it runs against without it; a
# one-field commit through Caddy with TLS against the same commit directly. Uses
# build/tavaro-cloud (or $TAVARO_CLOUD_BIN) and Debian's caddy, in a network, process and mount
# namespace of its own (needs root with unshare), on a temporary data folder on disk.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin="${TAVARO_CLOUD_BIN:-build/tavaro-cloud}"
[ -x "$bin" ] || { echo "bench/club-server: $bin is missing; build first" >&2; exit 1; }
export TAVARO_CLOUD_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
command -v caddy >/dev/null || { echo "bench/club-server: caddy is missing (bash scripts/setup.sh)" >&2; exit 1; }
if [ "${TVR_IN_NAMESPACE:-}" != 1 ]; then
  exec unshare --net --pid --fork --mount-proc --kill-child env TVR_IN_NAMESPACE=1 bash "$0" "$@"
fi
ip link set lo up
tmp="$(mktemp -d /var/tmp/tvr-bench-club.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
# The club client's site is not needed: the benchmark talks to the REST interface.
export TAVARO_CLUB_SITE="$tmp"
node bench/club-server/bench.js
