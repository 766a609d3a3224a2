#!/usr/bin/env bash
# Configures (once) and builds the Linux products in build/. Extra arguments go to the configure.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ] || [ $# -gt 0 ]; then
  cmake -S . -B build -G Ninja "$@"
fi
cmake --build build
