#!/usr/bin/env bash
# Sets up and builds, then runs the main job: tavaro-cloud (the local stand-in for the hosted
# services, which also serves the web version) and the desktop host, which opens its app window.
# Ends when the desktop host ends (its window closed, or "Programm beenden").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
# Only what runs here: the two programs and the web version's site, not the test programs.
scripts/build.sh --target tavaro-anwesenheit --target tavaro-cloud --target site

cloud_pid=""
cleanup() { if [ -n "$cloud_pid" ]; then kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT INT TERM

if [ -x build/tavaro-cloud ]; then
  cloud_data="${TAVARO_CLOUD_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/tavaro-cloud}"
  cloud_args=(--data "$cloud_data")
  if [ ! -e "$cloud_data/tavaro-cloud.sqlite" ]; then
    # A fresh local service: the first account registered becomes staff.
    cloud_args+=(--first-account-staff)
  fi
  if [ -d build/site ]; then cloud_args+=(--site build/site); fi
  build/tavaro-cloud "${cloud_args[@]}" &
  cloud_pid=$!
  for _ in $(seq 50); do
    curl -fsS -o /dev/null http://127.0.0.1:47820/version.json 2>/dev/null && break
    sleep 0.1
  done
  echo "Lokaler Dienst (tavaro-cloud): http://127.0.0.1:47820/  (Webversion; Daten in $cloud_data)"
fi

echo "Desktop-Programm: build/tavaro-anwesenheit (Fenster öffnet sich; Adresse in build/Tavaro-Anwesenheit-Daten/protokoll.txt)"
build/tavaro-anwesenheit &
host_pid=$!
for _ in $(seq 30); do
  addr=$(grep -o 'Läuft auf .*' build/Tavaro-Anwesenheit-Daten/protokoll.txt 2>/dev/null | head -n1 | cut -d' ' -f3- || true)
  if [ -n "$addr" ]; then echo "Desktop-Programm läuft auf $addr"; break; fi
  sleep 0.1
done
wait "$host_pid" || true
