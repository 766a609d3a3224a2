#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ unit tests through CTest, then each test suite
# under tests/ (tests/NAME/run.sh, in name order). Every suite runs even when an earlier one
# failed; the exit status tells whether all passed.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh || exit 1
scripts/build.sh || exit 1

failed=()
echo "== unit tests (ctest)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300 || failed+=("ctest")

for suite in tests/*/run.sh; do
  [ -f "$suite" ] || continue
  echo "== $suite"
  if ! timeout 1800 bash "$suite"; then failed+=("$suite"); fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"
