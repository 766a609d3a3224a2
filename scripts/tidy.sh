#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the C++ sources of host/ and cloud/
# (or over the files given), with the compile commands of build/compile_commands.json.
# Prints every finding once (a header's finding shows up in each file that includes it) and the
# number of findings per tree; exits 1 when there is any, 2 when clang-tidy itself cannot run.
# TIDY_JOBS sets how many files are checked at once (default: the number of cores, at most 8).
#
#   bash scripts/tidy.sh                      # host/ and cloud/
#   bash scripts/tidy.sh host/app.cc ...      # these files only
set -uo pipefail
args=()
for f in "$@"; do args+=("$(realpath -m "$f")"); done
cd "$(dirname "$0")/.."
repo=$(pwd)

tidy=$(command -v clang-tidy || command -v clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "tidy: clang-tidy is not installed; bash scripts/setup.sh installs it (Debian package clang-tidy)" >&2
  exit 2
fi
if [ ! -f build/compile_commands.json ]; then
  cmake -S . -B build -G Ninja >/dev/null || exit 2
fi

# Each source with its cache key: the tool's version, the configuration, the compile command,
# the source and every header of its folder. A file whose key is unchanged since the last check
# is not checked again; its findings come from build/tidy-cache/.
list=$(node -e '
  const fs = require("fs"), path = require("path"), crypto = require("crypto");
  const [db, root, version, ...wanted] = process.argv.slice(1);
  const config = fs.readFileSync(path.join(root, ".clang-tidy"));
  const entries = new Map();
  for (const e of JSON.parse(fs.readFileSync(db, "utf8"))) {
    const f = path.resolve(e.directory, e.file);
    if (/^(host|cloud)\//.test(path.relative(root, f))) entries.set(f, e.command || (e.arguments || []).join(" "));
  }
  const files = wanted.length ? wanted.map((f) => path.resolve(f)) : [...entries.keys()].sort();
  const headers = new Map();
  const folderHeaders = (dir) => {
    if (!headers.has(dir)) {
      const h = crypto.createHash("sha1");
      for (const n of fs.readdirSync(dir).filter((n) => n.endsWith(".h")).sort()) {
        h.update(n + "\0").update(fs.readFileSync(path.join(dir, n))).update("\0");
      }
      headers.set(dir, h.digest("hex"));
    }
    return headers.get(dir);
  };
  for (const f of files) {
    if (!entries.has(f)) { console.error("tidy: not in the compile commands: " + f); process.exit(2); }
    const key = crypto.createHash("sha1").update(version).update(config).update(entries.get(f))
      .update(fs.readFileSync(f)).update(folderHeaders(path.dirname(f))).digest("hex");
    console.log(key + " " + f);
  }' "$repo/build/compile_commands.json" "$repo" "$("$tidy" --version)" ${args[@]+"${args[@]}"}) || exit 2
mapfile -t work <<<"$list"
if [ -z "$list" ]; then
  echo "tidy: no sources found in build/compile_commands.json" >&2
  exit 2
fi

jobs=${TIDY_JOBS:-$(nproc)}
if [ -z "${TIDY_JOBS:-}" ] && [ "$jobs" -gt 8 ]; then jobs=8; fi
cache="$repo/build/tidy-cache"
mkdir -p "$cache"
out=$(mktemp -d /tmp/tvr-tidy.XXXXXX)
trap 'rm -rf "$out"' EXIT

start=$(date +%s)
# One output per source, kept in the cache when clang-tidy ran to its end (findings or not).
printf '%s\0' "${work[@]}" | xargs -0 -n1 -P "$jobs" bash -c '
  key=${4%% *} src=${4#* }
  if [ -f "$1/$key.log" ]; then cp "$1/$key.log" "$2/$key.log"; exit 0; fi
  "$3" -p build --quiet "$src" >"$2/$key.log" 2>&1
  rc=$?
  if [ "$rc" -le 1 ]; then cp "$2/$key.log" "$1/$key.log"; fi
  if [ "$rc" -gt 1 ] && ! grep -q ": error: " "$2/$key.log"; then
    echo "$src:1:1: error: clang-tidy failed (status $rc)" >>"$2/$key.log"
  fi
' _ "$cache" "$out" "$tidy"

# Findings: "path:line:col: warning|error: text [check]", each once, paths from the repository.
findings=$(cat "$out"/*.log 2>/dev/null |
  grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
  sed "s|^$repo/||" | sort -u)

if [ -n "$findings" ]; then echo "$findings"; fi
count() { if [ -z "$findings" ]; then echo 0; else grep -c "^$1/" <<<"$findings"; fi; }
host=$(count host)
cloud=$(count cloud)
other=$(( $(grep -c . <<<"$findings") - host - cloud ))
echo "tidy: ${#work[@]} files in $(($(date +%s) - start)) s; findings: host/ $host, cloud/ $cloud$([ "$other" -gt 0 ] && echo ", elsewhere $other")"
if [ -n "$findings" ]; then exit 1; fi
