#!/usr/bin/env bash
# Installs what this project needs on Debian 12: Debian packages listed in scripts/apt/*.txt
# (one or more per line, # starts a comment) and the npm packages of package.json.
#
#   bash scripts/setup.sh        # building and testing: every list except run.txt, and npm
#   bash scripts/setup.sh run    # running the program: base.txt, cloud.txt and run.txt
#
# Packages already installed are not fetched again, so a second run is quick. Missing packages
# are installed with apt-get: directly as root, through sudo otherwise; where there is no sudo,
# the script names the packages, says how to install them as root and stops.
set -euo pipefail
cd "$(dirname "$0")/.."

lane=${1:-test}
case "$lane" in
  run) lists=(scripts/apt/base.txt scripts/apt/cloud.txt scripts/apt/run.txt) ;;
  test) mapfile -t lists < <(ls scripts/apt/*.txt | grep -v '/run\.txt$') ;;
  *) echo "setup: unknown argument '$lane' (none, or 'run')" >&2; exit 2 ;;
esac

want=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $want; do
  # Node.js may come from another source than Debian (its own package carries npm).
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  how="apt-get update && apt-get install --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup: these Debian packages are missing: ${missing[*]}" >&2
    echo "setup: installing them needs root, and this user is not root and has no sudo." >&2
    echo "setup: install them as root, for example with:  su -c '$how'" >&2
    echo "setup: then run this command again." >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}${as_root[*]:+ (through sudo)}"
  if ! "${as_root[@]}" apt-get update -qq ||
     ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "setup: installing the packages failed; install them as root with:  $how" >&2
    exit 1
  fi
fi

if [ "$lane" = test ] && { [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; }; then
  echo "setup: installing npm packages"
  npm ci --no-audit --no-fund --loglevel=error
fi
