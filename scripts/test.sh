#!/usr/bin/env bash
# Sets up, builds and runs the tests. Every suite runs even when an earlier one failed; the exit
# status tells whether all passed.
#
#   bash scripts/test.sh           every test (what .ci/run calls): the C++ unit tests through
#                                  CTest, clang-tidy over host/ and cloud/ (scripts/tidy.sh),
#                                  then each suite tests/NAME/run.sh in name order
#   bash scripts/test.sh --quick   the quick lane, about a minute: the C++ unit tests, clang-tidy
#                                  and the client unit tests with their lint (tests/web/run.sh)
#
# clang-tidy checks again only the sources whose key changed (see scripts/tidy.sh); the first
# run in a fresh build/ checks them all, which takes a few minutes of its own.
#
# One test alone: `ctest --test-dir build -R NAME`, `bash tests/NAME/run.sh [FILE…]`.
set -uo pipefail
cd "$(dirname "$0")/.."

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "test: unknown argument '$1' (none, or --quick)" >&2; exit 2 ;;
esac

start=$(date +%s)
scripts/setup.sh || exit 1
scripts/build.sh || exit 1

failed=()
# the failing tests' reports of every suite, printed again at the end where they are found
export TVR_FAILURE_LOG
TVR_FAILURE_LOG=$(mktemp /tmp/tvr-failures.XXXXXX)
trap 'rm -f "$TVR_FAILURE_LOG"' EXIT
echo "== unit tests (ctest)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 || failed+=("ctest")

echo "== static checks (scripts/tidy.sh)"
scripts/tidy.sh || failed+=("tidy")

if [ "$quick" -eq 1 ]; then
  suites=(tests/web/run.sh)
else
  suites=(tests/*/run.sh)
fi
for suite in "${suites[@]}"; do
  [ -f "$suite" ] || continue
  echo "== $suite"
  if ! timeout 1800 bash "$suite"; then failed+=("$suite"); fi
done

lane=$([ "$quick" -eq 1 ] && echo "quick lane" || echo "all tests")
if [ ${#failed[@]} -gt 0 ]; then
  if [ -s "$TVR_FAILURE_LOG" ]; then
    echo "== the failing tests again"
    cat "$TVR_FAILURE_LOG"
  fi
  echo "FAILED ($lane, $(($(date +%s) - start)) s): ${failed[*]}"
  exit 1
fi
echo "all test suites passed ($lane, $(($(date +%s) - start)) s)"
