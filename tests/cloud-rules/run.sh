#!/usr/bin/env bash
# The access rules end to end: starts tavaro-cloud on a fresh data folder and a free loopback
# port, signs up accounts through its accounts calls (the first becomes staff), and walks the
# client's reads and writes for staff, a team lead, a viewer, an account without team and a
# blocked account (walk.js). Leaves no process or folder behind.
set -uo pipefail
cd "$(dirname "$0")/../.."
if [ $# -gt 0 ]; then
  echo "cloud-rules: this suite is one walk (walk.js, then the staff commands) and takes no files" >&2
  exit 2
fi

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

PID=
cleanup() {
  if [ -n "$PID" ]; then
    kill "$PID" 2>/dev/null
    wait "$PID" 2>/dev/null
  fi
  rm -rf "$DATA"
}
trap cleanup EXIT

# start_service [extra args]: starts tavaro-cloud in the background and waits until it answers.
start_service() {
  "$BIN" --data "$DATA" --listen "127.0.0.1:$PORT" --project "$PROJECT" --api-key "$KEY" "$@" \
    >>"$DATA/server.out" 2>&1 &
  PID=$!
  for _ in $(seq 1 100); do
    if curl -s --max-time 2 -o /dev/null "$BASE/"; then return 0; fi
    if ! kill -0 "$PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "cloud-rules: tavaro-cloud did not start"
  cat "$DATA/server.out"
  exit 1
}

stop_service() {
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  PID=
}

fail() {
  echo "cloud-rules: $1; last lines of the service's output:"
  tail -n 30 "$DATA/server.out"
  exit 1
}

# status METHOD PATH TOKEN: the HTTP status of a document request.
status() {
  curl -s --max-time 10 -o /dev/null -w '%{http_code}' -X "$1" -H "Authorization: Bearer $3" \
    "$BASE/v1/projects/$PROJECT/databases/(default)/documents/$2"
}

start_service --first-account-staff
timeout 120 node tests/cloud-rules/walk.js "$BASE" "$PROJECT" "$KEY" || fail "the walk failed"

# Staff made on the command line, as a hosted project's console would: on the stopped service's
# data folder, then the account lists what only staff list.
stop_service
"$BIN" --data "$DATA" staff grant LEAD@tavaro-test.de >>"$DATA/server.out" 2>&1 ||
  fail "staff grant failed"
start_service
TOKEN="$(curl -s --max-time 10 -H 'Content-Type: application/json' \
  -d '{"email":"lead@tavaro-test.de","password":"geheim123","returnSecureToken":true}' \
  "$BASE/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=$KEY" |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.parse(s).idToken||""))')"
[ -n "$TOKEN" ] || fail "sign-in after the grant failed"
got="$(status GET tavaro_leiter "$TOKEN")"
[ "$got" = 200 ] || fail "granted account lists the staff collection: got $got, want 200"
stop_service
"$BIN" --data "$DATA" staff revoke lead@tavaro-test.de >>"$DATA/server.out" 2>&1 ||
  fail "staff revoke failed"
start_service
got="$(status GET tavaro_leiter "$TOKEN")"
[ "$got" = 403 ] || fail "revoked account lists the staff collection: got $got, want 403"
echo "cloud-rules: staff grant and revoke on the command line take effect"
