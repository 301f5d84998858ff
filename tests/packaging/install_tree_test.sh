#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands where: the programs
# run from there, the desktop entries name programs and icons that are installed, the
# icons have the size their folder says, the unit starts the installed server, and the
# validators (when installed) accept the desktop files, metainfo and unit.
# Usage: install_tree_test.sh BUILD_DIR CONFIGURED_PREFIX
set -uo pipefail
build="$1"
configured_prefix="$2"
tmp="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
prefix="$tmp/prefix"
passed=0
failed=0
check() {  # check NAME COMMAND...
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    failed=$((failed + 1))
  fi
}

if ! cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi

# Exactly these files, nothing stray (a test helper or a library installed by accident).
client_id=org.vemorchat.VemorChat
console_id=org.vemorchat.VemorChatServer
expected="$tmp/expected"
{
  echo bin/VemorChat
  echo bin/VemorChatServer
  echo bin/vemorchatd
  echo etc/default/vemorchat-server
  echo lib/systemd/system/vemorchat-server.service
  echo share/applications/$client_id.desktop
  echo share/applications/$console_id.desktop
  echo share/metainfo/$client_id.metainfo.xml
  echo share/metainfo/$console_id.metainfo.xml
  echo share/icons/hicolor/scalable/apps/$client_id.svg
  for s in 16 22 24 32 48 64 128 256; do echo share/icons/hicolor/${s}x$s/apps/$client_id.png; done
  for s in 16 24 32 48 64 128 256; do echo share/icons/hicolor/${s}x$s/apps/$console_id.png; done
  for d in README.md client.md chatwindow.md media.md settings.md packaging.md server.md console.md; do
    echo share/doc/vemorchat/$d
  done
} | sort >"$expected"
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/actual"
if ! diff -u "$expected" "$tmp/actual"; then
  echo "FAIL: installed files differ from the expected list (- missing, + unexpected)"
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

check "programs are executable" test -x "$prefix/bin/VemorChat" -a -x "$prefix/bin/VemorChatServer" -a -x "$prefix/bin/vemorchatd"
check "VemorChat --version from the prefix" bash -c "'$prefix/bin/VemorChat' --version | grep -q '^VemorChat 1.0$'"
check "VemorChatServer --version from the prefix" \
  bash -c "'$prefix/bin/VemorChatServer' --version | grep -q '^VemorChatServer'"
check "vemorchatd --version from the prefix" bash -c "'$prefix/bin/vemorchatd' --version | grep -q '^VemorChatServer 1.0$'"

# The installed server serves: its one line names the port it took.
"$prefix/bin/vemorchatd" --port 0 --listen 127.0.0.1 >"$tmp/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q 'listening on' "$tmp/server.out" && break
  sleep 0.05
done
check "installed headless server listens" grep -Eq '^VemorChatServer listening on 127\.0\.0\.1:[1-9][0-9]*$' "$tmp/server.out"
kill -TERM "$server_pid"
wait "$server_pid"
check "installed server exits 0 on SIGTERM" test $? -eq 0
server_pid=""

# PNG width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }
for f in "$prefix"/share/icons/hicolor/*/apps/*.png; do
  dir="$(basename "$(dirname "$(dirname "$f")")")"
  check "$f is $dir" test "$(png_size "$f")" = "$dir"
done

desktop_key() { sed -n "s/^$2=//p" "$1" | head -n1; }
for id in $client_id $console_id; do
  entry="$prefix/share/applications/$id.desktop"
  exec_bin="$(desktop_key "$entry" Exec | cut -d' ' -f1)"
  check "$id: Exec names an installed program" test -x "$prefix/bin/$exec_bin"
  check "$id: Icon is the id" test "$(desktop_key "$entry" Icon)" = "$id"
  check "$id: the metainfo launches this entry" \
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml"
done

unit="$prefix/lib/systemd/system/vemorchat-server.service"
check "unit runs the server at the configured prefix" \
  grep -q "^ExecStart=$configured_prefix/bin/vemorchatd --port \${VEMOR_PORT} --listen \${VEMOR_LISTEN}" "$unit"
for line in DynamicUser=yes Restart=on-failure EnvironmentFile=-/etc/default/vemorchat-server NoNewPrivileges=yes \
  ProtectSystem=strict ProtectHome=yes PrivateTmp=yes; do
  check "unit has $line" grep -qx "$line" "$unit"
done
# The environment file is plain assignments that set the unit's port and address.
check "environment file sets a port and an address" \
  bash -c "set -e; . '$prefix/etc/default/vemorchat-server'; [[ \$VEMOR_PORT =~ ^[0-9]+\$ ]]; [ -n \"\$VEMOR_LISTEN\" ]"

if command -v desktop-file-validate >/dev/null; then
  check "desktop-file-validate" desktop-file-validate "$prefix"/share/applications/*.desktop
else
  echo "skipped: desktop-file-validate is not installed"
fi
if command -v appstreamcli >/dev/null; then
  for f in "$prefix"/share/metainfo/*.xml; do
    check "appstreamcli validate $(basename "$f")" appstreamcli validate --no-net --no-color "$f" >/dev/null
  done
else
  echo "skipped: appstreamcli is not installed"
fi
if command -v systemd-analyze >/dev/null; then
  # Verified with ExecStart pointing into the prefix: verify wants the program to exist.
  sed "s|^ExecStart=$configured_prefix/bin/|ExecStart=$prefix/bin/|" "$unit" >"$tmp/vemorchat-server.service"
  check "systemd-analyze verify" systemd-analyze verify "$tmp/vemorchat-server.service"
else
  echo "skipped: systemd-analyze is not installed"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
