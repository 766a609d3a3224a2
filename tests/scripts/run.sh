#!/usr/bin/env bash
# Tests of the set-up, build and test scripts under scripts/, run against stand-in system tools
# (apt-get, sudo, dpkg-query, id) on a PATH of their own, so nothing is installed.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/../.."
. scripts/lib/test-files.sh
files=(tests/scripts/)
if [ $# -gt 0 ]; then
  list=$(tvr_resolve_files "$caller" "$PWD/tests/scripts" "$@") || exit 2
  mapfile -t files <<<"$list"
fi
exec node --test "${files[@]}"
