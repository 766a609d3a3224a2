#!/usr/bin/env bash
# The access rules end to end: starts tavaro-cloud on a fresh data folder and a free loopback
# port, signs up accounts through its accounts calls (the first becomes staff), and walks the
# client's reads and writes for staff, a team lead, a viewer, an account without team and a
# blocked account (walk.js). Leaves no process or folder behind.
set -uo pipefail
cd "$(dirname "$0")/../.."

BIN="${TAVARO_CLOUD_BIN:-build/tavaro-cloud}"
if [ ! -x "$BIN" ]; then
  echo "cloud-rules: $BIN is missing; build first (scripts/build.sh)"
  exit 1
fi

DATA="$(mktemp -d)"
PROJECT=rules-test
KEY=AIzaRulesTestKey00000000000000000000000
PORT="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')"
BASE="http://127.0.0.1:$PORT"

"$BIN" --data "$DATA" --listen "127.0.0.1:$PORT" --project "$PROJECT" --api-key "$KEY" \
  --first-account-staff >"$DATA/server.out" 2>&1 &
PID=$!
cleanup() {
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  rm -rf "$DATA"
}
trap cleanup EXIT

ready=0
for _ in $(seq 1 100); do
  if curl -s -o /dev/null "$BASE/"; then ready=1; break; fi
  if ! kill -0 "$PID" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "cloud-rules: tavaro-cloud did not start"
  cat "$DATA/server.out"
  exit 1
fi

if ! timeout 120 node tests/cloud-rules/walk.js "$BASE" "$PROJECT" "$KEY"; then
  echo "cloud-rules: failed; last lines of the service's output:"
  tail -n 30 "$DATA/server.out"
  exit 1
fi
