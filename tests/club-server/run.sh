#!/usr/bin/env bash
# Process tests of a club's own server: tavaro-cloud behind a real Caddy (deploy/Caddyfile, with
# Caddy's internal CA that the tests trust) for the host name tavaro.test, the client built for
# it with -DTAVARO_SERVER_URL=https://tavaro.test (build-club/: the site and the desktop
# program; build-win-club/: the Windows archive the site offers), reset mails to local SMTP
# sinks (plain, STARTTLS and TLS with a sign-in), backups and restore while clients write, and
# the limits per client address. Every file runs in a network, process and mount namespace of
# its own (its own ports 443 and 47820, its own /etc/hosts and system CAs), so this suite needs
# root with unshare and ip; elsewhere it says so and is skipped.
set -uo pipefail
caller=$(pwd)
cd "$(dirname "$0")"
here=$(pwd)
repo=$(cd ../.. && pwd)
. "$repo/scripts/lib/test-files.sh"
export TAVARO_CLOUD_BIN="${TAVARO_CLOUD_BIN:-$repo/build/tavaro-cloud}"
if [ ! -x "$TAVARO_CLOUD_BIN" ]; then echo "tavaro-cloud not built: $TAVARO_CLOUD_BIN" >&2; exit 1; fi
for tool in caddy /usr/bin/python3 openssl chromium x86_64-w64-mingw32-g++-posix unzip; do
  if ! command -v "$tool" >/dev/null; then echo "club-server tests: $tool missing (bash scripts/setup.sh)" >&2; exit 1; fi
done
if ! tvr_can_isolate ""; then
  echo "club-server tests skipped: they need root with unshare and ip for namespaces of their own"
  exit 0
fi

# The client for the club's server: the same sources, the third configuration, as the README
# builds it: the Windows archive first (build-win-club/), then the site that offers it and the
# desktop program (build-club/).
win="$repo/build-win-club"
if [ ! -f "$win/build.ninja" ]; then
  cmake -S "$repo" -B "$win" -G Ninja -DTAVARO_SERVER_URL=https://tavaro.test \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" >/dev/null || exit 1
fi
cmake --build "$win" --target windows-archive >/dev/null || exit 1
club="$repo/build-club"
cmake -S "$repo" -B "$club" -G Ninja -DTAVARO_SERVER_URL=https://tavaro.test \
  -DTAVARO_WINDOWS_ARCHIVE="$win/Tavaro-Anwesenheit.zip" >/dev/null || exit 1
cmake --build "$club" --target site tavaro-anwesenheit >/dev/null || exit 1
export TAVARO_CLUB_SITE="$club/site" TAVARO_CLUB_HOST_BIN="$club/tavaro-anwesenheit"

files=()
if [ $# -gt 0 ]; then
  list=$(tvr_resolve_files "$caller" "$here" "$@") || exit 2
  mapfile -t files <<<"$list"
else
  files=(*.test.js)
fi
out=$(mktemp -d /tmp/tvr-club.XXXXXX)
trap 'rm -rf "$out"' EXIT
tvr_run_test_files club-server "$out" 1 "${files[@]}"
