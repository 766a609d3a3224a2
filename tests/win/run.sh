#!/usr/bin/env bash
# Builds the Windows executable with mingw-w64 in build-win/ and tests it under Wine, together
# with a check of its resources.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -f build-win/build.ninja ]; then
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
fi
cmake --build build-win
mkdir -p build-win/tests
x86_64-w64-mingw32-g++-posix -O1 -static -municode -o build-win/tests/stub_browser.exe \
  tests/win/stub_browser.cc -lws2_32
exec node --test --test-concurrency=1 tests/win/
