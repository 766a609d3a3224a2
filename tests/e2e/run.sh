#!/usr/bin/env bash
# Browser end-to-end tests: playwright-core drives Debian's Chromium (headless) against the real
# tavaro-cloud and the real desktop host. The products come from build/ (build/tavaro-cloud,
# build/tavaro-anwesenheit, build/site); TAVARO_CLOUD_BIN, TAVARO_HOST_BIN and TAVARO_SITE_DIR
# override them. Every file starts the services it needs on temporary folders.
#
# tavaro-cloud must listen on 127.0.0.1:47820 (the client's configuration names it) and the host
# takes the first free port of 47831-47850, so two files cannot share one network. Where private
# namespaces can be made (root with unshare and ip), each file gets a network and a process
# namespace of its own and all files run at once; whatever a file leaves running ends with it.
# Otherwise the files run one after another on the machine's network (which must then leave
# those ports free). TAVARO_E2E_SERIAL=1 forces the second way. Exits non-zero on any failure.
set -uo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
here=$(pwd)
repo=$(cd ../.. && pwd)
export TAVARO_CLOUD_BIN="${TAVARO_CLOUD_BIN:-$repo/build/tavaro-cloud}"
export TAVARO_HOST_BIN="${TAVARO_HOST_BIN:-$repo/build/tavaro-anwesenheit}"
if [ -z "${TAVARO_SITE_DIR:-}" ] && [ -f "$repo/build/site/index.html" ]; then
  export TAVARO_SITE_DIR="$repo/build/site"
fi
# A tree without the sources of both servers (a worktree of the client alone) cannot run these
# tests unless the binaries are given; where the sources are present, a missing build fails.
if { [ ! -d "$repo/cloud" ] || [ ! -d "$repo/host" ]; } && [ ! -x "$TAVARO_CLOUD_BIN" -o ! -x "$TAVARO_HOST_BIN" ]; then
  echo "e2e tests skipped: this tree lacks cloud/ or host/ and TAVARO_CLOUD_BIN/TAVARO_HOST_BIN are not built"
  exit 0
fi
for b in "$TAVARO_CLOUD_BIN" "$TAVARO_HOST_BIN"; do
  if [ ! -x "$b" ]; then echo "e2e tests: executable not found: $b (build first)" >&2; exit 1; fi
done
if [ ! -d "$repo/node_modules/playwright-core" ]; then
  (cd "$repo" && npm ci --no-audit --no-fund) || exit 1
fi

. "$repo/scripts/lib/test-files.sh"
isolated=0
if tvr_can_isolate "${TAVARO_E2E_SERIAL:-}"; then isolated=1; fi

out=$(mktemp -d /tmp/tvr-e2e.XXXXXX)
if [ "$isolated" -eq 0 ]; then
  # Serial mode: the harness notes the process group of every service it starts, and whatever
  # a crashed test process left running is ended here. (In a namespace it ends with the file.)
  export TAVARO_E2E_PIDFILE="$out/pids"
fi
cleanup() {
  if [ -n "${TAVARO_E2E_PIDFILE:-}" ] && [ -f "$TAVARO_E2E_PIDFILE" ]; then
    while read -r p; do # only groups still led by one of the started programs
      exe=$(readlink "/proc/$p/exe" 2>/dev/null) || continue
      case "$exe" in "$TAVARO_CLOUD_BIN"|"$TAVARO_HOST_BIN"|*/tavaro-cloud|*/tavaro-anwesenheit) kill -KILL -- "-$p" 2>/dev/null ;; esac
    done <"$TAVARO_E2E_PIDFILE"
  fi
  rm -rf "$out"
}
trap cleanup EXIT

files=()
if [ $# -gt 0 ]; then
  list=$(tvr_resolve_files "$caller" "$here" "$@") || exit 2
  mapfile -t files <<<"$list"
else
  files=(*.test.js)
fi

tvr_run_test_files e2e "$out" "$isolated" "${files[@]}"
