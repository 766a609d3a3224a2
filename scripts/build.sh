#!/usr/bin/env bash
# Configures (once) and builds the Linux products in build/: everything, or only the targets
# named with --target (as the run command does: the two programs and the site). The other
# arguments go to the configure step, which then runs again.
#
#   bash scripts/build.sh                                   # everything, test programs included
#   bash scripts/build.sh --target tavaro-cloud --target site
#   bash scripts/build.sh -DCMAKE_BUILD_TYPE=Debug
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
configure=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target)
      if [ $# -lt 2 ]; then echo "build: --target needs a target name" >&2; exit 2; fi
      targets+=("$2")
      shift 2
      ;;
    *) configure+=("$1"); shift ;;
  esac
done
if [ ! -f build/build.ninja ] || [ ${#configure[@]} -gt 0 ]; then
  cmake -S . -B build -G Ninja ${configure[@]+"${configure[@]}"}
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build build --target "${targets[@]}"
else
  cmake --build build
fi
