#!/usr/bin/env bash
# Fuzzes the desktop host's parsers of outside input: builds the libFuzzer targets of this
# folder with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz-host/ and
# runs all of them at once, each for SECONDS (default 30), starting from the seeds in
# corpus/NAME/. Inputs found on the way are kept in build-fuzz-host/found-NAME/ (and used by
# the next run); an input that breaks a property or a sanitizer check is saved as
# build-fuzz-host/artifacts-NAME/crash-* and fails the suite.
#   bash tests/fuzz-host/run.sh            # 30 s per target
#   bash tests/fuzz-host/run.sh 3600       # an hour per target
# Rerun one saved input: build-fuzz-host/fuzz_NAME build-fuzz-host/artifacts-NAME/crash-...
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/fuzz.sh
seconds="${1:-30}"
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz-host: the time must be a number of seconds, not '$seconds'" >&2; exit 2 ;;
esac
build=build-fuzz-host
targets=(json_text envelope save_request)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S tests/fuzz-host -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" || exit 1

tvr_fuzz_targets fuzz-host "$build" fuzz_ tests/fuzz-host/corpus "$seconds" "" "${targets[@]}"
