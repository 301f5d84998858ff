#!/usr/bin/env bash
# Installs what is missing, builds, and runs VemorChat:
#  - with a display ($DISPLAY set): the server's operator console (already
#    started on port 7069) and one client window, until both are closed;
#  - without one: the headless server on port 7069 in the foreground (Ctrl+C
#    stops it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DVEMOR_TESTS=OFF
server_bin="$root/build/bin/VemorChatServer"
client_bin="$root/build/bin/VemorChat"
port="${VEMOR_PORT:-7069}"

if [ -n "${DISPLAY:-}" ] && [ -x "$client_bin" ]; then
  "$server_bin" --start --port "$port" &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
  "$client_bin"
  wait $server || true
  exit 0
fi

echo "No display: running the headless server. Connect VemorChat clients to this host, port $port; Ctrl+C stops it."
exec "$root/build/bin/vemorchatd" --port "$port"
