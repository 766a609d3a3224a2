#!/usr/bin/env bash
# Builds the Windows executable with mingw-w64 in build-win/ and tests it under Wine, together
# with a check of its resources. The Wine tests use the ports 47831-47850; where namespaces can
# be made (root), each file runs in a network of its own.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/../.."
repo=$(pwd)
. scripts/lib/test-files.sh
# Test files to run: those given (FILE…), else all of tests/win.
files=()
if [ $# -gt 0 ]; then
  list=$(tvr_resolve_files "$caller" "$repo/tests/win" "$@") || exit 2
  mapfile -t files <<<"$list"
fi
if [ ! -f build-win/build.ninja ]; then
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
fi
cmake --build build-win
mkdir -p build-win/tests
x86_64-w64-mingw32-g++-posix -O1 -static -municode -o build-win/tests/stub_browser.exe \
  tests/win/stub_browser.cc -lws2_32

isolated=0
if tvr_can_isolate "${TAVARO_WIN_TESTS_SERIAL:-}"; then isolated=1; fi
out=$(mktemp -d /tmp/tvr-win-tests.XXXXXX)
trap 'rm -rf "$out"' EXIT
cd tests/win
if [ ${#files[@]} -eq 0 ]; then files=(*.test.js); fi
tvr_run_test_files win "$out" "$isolated" "${files[@]}"
