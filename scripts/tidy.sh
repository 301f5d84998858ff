#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the sources of the libraries
# that link no Qt Widgets, using a build's compile_commands.json:
#   scripts/tidy.sh [BUILD_DIR]
# Exits non-zero on any finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
jobs="${VEMOR_JOBS:-$(nproc)}"
tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"
# The widget-free targets: the protocol, the socket layer and its Qt Core
# bridge, the settings store, the server core and daemon, the client's chat
# logic and connection, and the format markup.
targets="protocol net net_qt client_settings server_core server_daemon client_chat client_core
         client_chatwindow_markup"
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" $targets <<'PY'
import json, sys
db, root, targets = sys.argv[1], sys.argv[2], set(sys.argv[3:])
for entry in json.load(open(db)):
    command = entry.get("command") or " ".join(entry.get("arguments", []))
    output = command.split(" -o ", 1)[1].split()[0] if " -o " in command else ""
    target = output.split("/CMakeFiles/", 1)[-1].split(".dir/", 1)[0]
    source = entry["file"]
    if target in targets and source.startswith(root + "/") and "/build" not in source[len(root):]:
        print(source)
PY
)
if ((${#files[@]} == 0)); then
  echo "tidy: no sources of $targets in $build/compile_commands.json" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files"
printf '%s\n' "${files[@]}" | sort -u |
  xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
