#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest;
# then builds the non-widget libraries with AddressSanitizer + UBSan and runs
# their tests again (skip that with VEMOR_SKIP_SANITIZE=1). Warnings are errors
# here. Also runs clang-tidy over the libraries without widgets, and each fuzz
# target for VEMOR_FUZZ_SECONDS (20) over its seeds (skip with VEMOR_SKIP_FUZZ=1).
# Also checks that every C++ file has clang-format's layout (VEMOR_FORMAT_CHECK=0 skips it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="${VEMOR_JOBS:-$(nproc)}"
status=0

echo "== build (RelWithDebInfo) =="
bash "$root/scripts/build.sh" "$root/build" -DVEMOR_TESTS=ON -DVEMOR_WERROR=ON
echo "== tests =="
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 600 || status=1
echo "== clang-tidy (libraries without widgets) =="
bash "$root/scripts/tidy.sh" "$root/build" || status=1
if [ "${VEMOR_FORMAT_CHECK:-1}" = "1" ]; then
  echo "== clang-format =="
  bash "$root/scripts/check-format.sh" || status=1
fi

if [ "${VEMOR_SKIP_SANITIZE:-0}" != "1" ]; then
  echo "== build (AddressSanitizer + UBSan: everything without widgets or media) =="
  bash "$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVEMOR_SANITIZE=ON -DVEMOR_WERROR=ON \
    -DVEMOR_BENCH=OFF -DVEMOR_GUI=OFF -DVEMOR_MEDIA=OFF
  echo "== tests under sanitizers =="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure --timeout 900 || status=1
fi

if [ "${VEMOR_SKIP_FUZZ:-0}" != "1" ]; then
  echo "== fuzz targets over their seed corpora (${VEMOR_FUZZ_SECONDS:-20} s each) =="
  bash "$root/scripts/fuzz.sh" "$root/build-fuzz" || status=1
fi
exit $status
