#!/usr/bin/env bash
# The reliability figures: runs every attack program of a build and prints one
# table (Markdown) of their rows.
#
#   bash bench/reliability.sh [BUILD_DIR] [--scale F]
#
# BUILD_DIR (default build-release) is a build with benchmarks, preferably
# Release. Every executable named *_attacks under BUILD_DIR/bench/ is run as
#   PROGRAM --build BUILD_DIR [--scale F]
# and prints its rows on stdout: one line per row, six fields separated by
# single tabs (case, what was done, time to drop, memory before / peak /
# after in MiB, a normal client's latency during the attack, verdict "ok" or
# "FAIL: why"); anything else goes to stderr. The exit status is 1 when a
# program fails or a row's verdict is not "ok".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-release}"
shift || true
if [ ! -d "$build/bench" ]; then
  echo "reliability.sh: no benchmarks in $build (build with -DVEMOR_BENCH=ON)" >&2
  exit 2
fi
rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
status=0
while IFS= read -r program; do
  echo "== $program" >&2
  "$program" --build "$build" "$@" >>"$rows" || status=1
done < <(find "$build/bench" -type f -perm -u+x -name '*_attacks' | sort)
echo "| case | what was done | time to drop | memory before / peak / after (MiB) | normal client's latency (p50 / max) | verdict |"
echo "|---|---|---|---|---|---|"
awk -F'\t' 'NF == 6 { printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }' "$rows"
if awk -F'\t' 'NF != 6 || $6 != "ok" { bad = 1 } END { exit !bad }' "$rows"; then
  status=1
fi
exit $status
