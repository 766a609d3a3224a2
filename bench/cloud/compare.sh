#!/usr/bin/env bash
# Side-by-side figures of one masked update and of the reads (a document, a query, a listing):
# build/tavaro-cloud (or $TAVARO_CLOUD_BIN) against a baseline executable given as the first
# argument (for example a build of an older commit).
# Prints figures; not a test.
set -euo pipefail
cd "$(dirname "$0")/../.."
base="${1:?usage: bench/cloud/compare.sh BASELINE_EXECUTABLE}"
bin="${TAVARO_CLOUD_BIN:-build/tavaro-cloud}"
for b in "$base" "$bin"; do [ -x "$b" ] || { echo "bench/cloud: $b is missing" >&2; exit 1; }; done
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
export TAVARO_CLOUD_BIN="$(abs "$bin")" TAVARO_CLOUD_BASE_BIN="$(abs "$base")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export TMPDIR="$tmp"
node bench/cloud/masked.js
