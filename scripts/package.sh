#!/usr/bin/env bash
# Builds the Debian packages (vemorchat, vemorchat-server, vemorchat-console) into
# build-deb/packages/: scripts/package.sh [--try]
# With --try (as root), also installs them with apt-get, starts the programs once and
# removes the packages again, leaving the machine as it was.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-deb"
out="$build/packages"
bash "$root/scripts/setup.sh"
# The packages' prefix is /usr: the unit names the program there.
bash "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVEMOR_TESTS=OFF -DVEMOR_BENCH=OFF
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log")
rm -rf "$out/_CPack_Packages"
for deb in "$out"/*.deb; do
  echo "== $(basename "$deb")"
  dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print "   " $6 }'
done

[ "${1:-}" = "--try" ] || exit 0
export DEBIAN_FRONTEND=noninteractive
pkgs=(vemorchat vemorchat-server vemorchat-console)
for p in "${pkgs[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "package.sh: $p is installed already; remove it first" >&2
    exit 1
  fi
done
# What apt brings in besides our packages (from its plan, not from a before/after listing
# that would catch others' installs meanwhile) is removed again afterwards.
mapfile -t added < <(apt-get install -s -y "$out"/*.deb | awk '$1 == "Inst" { print $2 }' |
  grep -vxE 'vemorchat|vemorchat-server|vemorchat-console' || true)
status=0
apt-get install -y "$out"/*.deb
(
  set -e
  echo "== installed"
  VemorChat --version
  VemorChatServer --version
  log="$(mktemp)"
  VemorChatServer --headless --port 0 --listen 127.0.0.1 >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do grep -q listening "$log" && break; sleep 0.05; done
  cat "$log"
  kill -TERM $pid
  wait $pid
  echo "server exit status $?"
  grep -q '^VemorChatServer listening on 127.0.0.1:' "$log"
  # As the unit runs it: an unprivileged user, no new privileges, no capabilities.
  setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all \
    /usr/bin/VemorChatServer --headless --port 0 --listen 127.0.0.1 >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do grep -q listening "$log" && break; sleep 0.05; done
  echo "as nobody: $(cat "$log")"
  kill -TERM $pid
  wait $pid
  grep -q '^VemorChatServer listening on 127.0.0.1:' "$log"
  rm -f "$log"
  if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify /usr/lib/systemd/system/vemorchat-server.service && echo "systemd-analyze verify: ok"
  fi
  if [ -d /run/systemd/system ]; then
    systemctl start vemorchat-server && systemctl --no-pager status vemorchat-server && systemctl stop vemorchat-server
  else
    echo "systemd is not running here (PID 1 is $(cat /proc/1/comm)): the unit was verified, not started"
  fi
) || status=1
apt-get remove -y --purge "${pkgs[@]}"
if ((${#added[@]})); then
  apt-get remove -y --purge "${added[@]}"
fi
exit $status
