#!/usr/bin/env bash
# Lists the C++ files of the tree that clang-format (with .clang-format) would
# change, and exits non-zero when there is any: scripts/check-format.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
format="$(command -v clang-format-14 || command -v clang-format)"
cd "$root"
status=0
while IFS= read -r -d '' file; do
  if ! "$format" --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "$file"
    status=1
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if ((status)); then
  echo "check-format: the files above differ from clang-format's layout (clang-format -i FILE)" >&2
fi
exit $status
