#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# short time over its seed corpus in fuzz/<part>/corpus/<target>/ (valid
# documents, edge cases and every input that ever found a fault), so that a
# regression on a known input fails: scripts/fuzz.sh [BUILD_DIR] [SECONDS]
# New inputs go to a scratch folder in the build; the checked-in seeds stay as they are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${2:-${VEMOR_FUZZ_SECONDS:-20}}"
jobs="${VEMOR_JOBS:-$(nproc)}"
# target, its folder under fuzz/, extra libFuzzer options
targets=(
  "fuzz_framer protocol"
  "fuzz_xml protocol"
  "fuzz_format_markup chatwindow -max_len=4096"
  "fuzz_client_chat client -dict=$root/fuzz/client/fuzz_client_chat.dict"
  "fuzz_server_core server -max_len=8192 -dict=$root/fuzz/server/fuzz_server_core.dict"
  "fuzz_first_attribute server -max_len=1024 -dict=$root/fuzz/server/fuzz_first_attribute.dict"
)
names=()
for t in "${targets[@]}"; do names+=("${t%% *}"); done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVEMOR_FUZZ=ON -DVEMOR_TESTS=OFF -DVEMOR_BENCH=OFF -DVEMOR_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${names[@]}"

status=0
mkdir -p "$build/fuzz-runs"
for t in "${targets[@]}"; do
  read -r name part opts <<<"$t"
  seeds="$root/fuzz/$part/corpus/$name"
  work="$build/fuzz-runs/$name"
  rm -rf "$work" && mkdir -p "$work"
  # shellcheck disable=SC2086  # opts are separate options
  if "$build/fuzz/$part/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/" $opts "$work" "$seeds" >"$work.log" 2>&1; then
    echo "fuzz: $name: $(grep -c . <(ls "$seeds")) seeds, $(grep -oE 'stat::number_of_executed_units: [0-9]+' "$work.log" | grep -oE '[0-9]+$' || echo '?') inputs in ${seconds} s, no finding"
  else
    echo "fuzz: $name FAILED (log: $work.log, inputs: $work/)" >&2
    tail -n 40 "$work.log" >&2
    status=1
  fi
done
exit $status
