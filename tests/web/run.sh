#!/usr/bin/env bash
# Client unit tests: node's test runner with jsdom, the real scripts loaded in order.
#   bash tests/web/run.sh                 ESLint on web/ (the scripts' contracts), then every test
#   bash tests/web/run.sh FILE…           only these test files (a path, or a name in tests/web/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
files=()
for f in "$@"; do
  if [ -f "$f" ]; then files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")")
  elif [ -f "$here/$f" ]; then files+=("$here/$f")
  else echo "tests/web/run.sh: no such test file: $f" >&2; exit 2
  fi
done
cd "$repo"
if [ ! -x node_modules/.bin/eslint ] || [ ! -d node_modules/jsdom ]; then npm ci --no-audit --no-fund --loglevel=error; fi
if [ ${#files[@]} -gt 0 ]; then exec node --test "${files[@]}"; fi
echo "lint: eslint web/ (no-undef against the names each script's contract declares)"
node_modules/.bin/eslint --max-warnings 0 web/
exec node --test tests/web/
