#!/usr/bin/env bash
# Fuzzes tavaro-cloud's parsers of outside input: builds the libFuzzer targets of cloud/fuzz/
# (the value codec, field paths and masks, structured queries, HTTP requests, forms and query
# strings) with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz-cloud/ and
# runs all of them at once, each for SECONDS (default 30), starting from the seeds in
# corpus/NAME/. Inputs found on the way are kept in build-fuzz-cloud/found-NAME/ (and used by
# the next run); an input that breaks a property or a sanitizer check is saved as
# build-fuzz-cloud/artifacts-NAME/crash-* and fails the suite.
#   bash tests/fuzz-cloud/run.sh              # 30 s per target
#   bash tests/fuzz-cloud/run.sh 3600         # an hour per target
#   bash tests/fuzz-cloud/run.sh 600 query    # these targets only
# Rerun one saved input: build-fuzz-cloud/cloud_fuzz_NAME build-fuzz-cloud/artifacts-NAME/crash-...
set -uo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/fuzz.sh
seconds="${1:-30}"
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz-cloud: the time must be a number of seconds, not '$seconds'" >&2; exit 2 ;;
esac
shift $(($# > 0 ? 1 : 0))
build=build-fuzz-cloud
targets=(values field_path query http_request form)
if [ $# -gt 0 ]; then targets=("$@"); fi
for t in "${targets[@]}"; do
  if [ ! -f "cloud/fuzz/${t}_fuzz.cc" ]; then
    echo "fuzz-cloud: no target '$t' (cloud/fuzz/${t}_fuzz.cc)" >&2
    exit 2
  fi
done

if [ ! -f "$build/build.ninja" ]; then
  cmake -S cloud/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" || exit 1

tvr_fuzz_targets fuzz-cloud "$build" cloud_fuzz_ tests/fuzz-cloud/corpus "$seconds" "-max_len=65536" "${targets[@]}"
