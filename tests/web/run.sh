#!/usr/bin/env bash
# Client unit tests: node's test runner with jsdom, the real scripts loaded in order.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node --test tests/web/
