#!/usr/bin/env bash
# Takes the README's screenshots of the wall: a headless server and four clients on
# loopback (test picture and tone instead of camera and microphone), driven with
# xdotool under Xvfb :16 with openbox, at 1x, 2x (QT_SCALE_FACTOR=2) and in a dark palette.
#   bash docs/images/take-screenshots.sh [BUILD_DIR]
# Needs xvfb, openbox, xdotool and imagemagick. Stops everything it started.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/images"
work="$(mktemp -d)"
pids=()
cleanup() {
  [ -f "$work/clients" ] && xargs -r kill <"$work/clients" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=:16
Xvfb :16 -screen 0 2600x1700x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/bin/VemorChatServer" --headless --port "$port" >/dev/null 2>&1 & pids+=($!)
sleep 0.5

# One client: connects as NAME to the server and joins the first room of the list.
# Activates window $1 and gives it the keyboard.
focus() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  sleep 0.3
}

# One client: connects as NAME to the server and joins the first room of the list. Its
# window is placed at X,Y so that no other client's window covers it.
client() {  # SHOT NAME BROADCAST_PORT X Y [extra environment...] [-- program arguments...]
  local shot=$1 name=$2 bport=$3 x=$4 y=$5; shift 5
  local envs=() args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ $# -gt 0 ] && shift && args=("$@")
  mkdir -p "$work/$shot/$name"
  env VEMOR_SETTINGS_DIR="$work/$shot/$name" XDG_CONFIG_HOME="$work/$shot/$name" VEMOR_MEDIA_TEST_SOURCES=1 \
    VEMOR_BROADCAST_PORT="$bport" VEMOR_MEDIA_AUDIO_SINK=fakesink "${envs[@]}" "$build/bin/VemorChat" \
    "${args[@]}" >/dev/null 2>&1 &
  local pid=$!
  echo "$pid" >>"$work/clients"  # this runs in a subshell: the parent stops them from the file
  local win dlg
  win=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name "VemorChat" | head -1)
  xdotool windowmove --sync "$win" "$x" "$y"
  focus "$win"
  xdotool key alt+f; sleep 0.4; xdotool key c
  # The login box opens on the user name, after the server address and port.
  dlg=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name "^Login$" | head -1)
  focus "$dlg"
  xdotool type "$name"
  xdotool key shift+Tab ctrl+a; xdotool type "$port"
  xdotool key shift+Tab ctrl+a; xdotool type "127.0.0.1"
  xdotool key Return
  sleep 1
  focus "$win"
  xdotool key alt+t; sleep 0.4; xdotool key j
  dlg=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name "^Room" | head -1)
  focus "$dlg"
  xdotool key Home Return
  sleep 1
  echo "$win"
}

shoot() {  # FILE WIDTH HEIGHT [extra environment for ann...] [-- arguments for ann]
  local file=$1 w=$2 h=$3; shift 3
  local bob cleo
  bob=$(client "$file" bob 27170 1500 0)
  focus "$bob"; xdotool key ctrl+e   # bob turns his camera off
  cleo=$(client "$file" cleo 27171 1500 600)
  focus "$cleo"; xdotool key ctrl+d  # cleo mutes her microphone
  client "$file" dan 27172 1500 1100 >/dev/null
  local win
  win=$(client "$file" ann 27179 0 0 "$@")
  xdotool windowsize --sync "$win" "$w" "$h"
  focus "$win"
  sleep 5  # pictures, the black ones and the speaking frames settle
  import -window root -crop "$((w + 10))x$((h + 40))+0+0" +repage "$out/$file"
  xargs -r kill <"$work/clients" 2>/dev/null || true
  : >"$work/clients"
  sleep 2
}

cat >"$work/dark.qss" <<'QSS'
QWidget { background-color: #2b2d31; color: #e3e5e8; }
QMenuBar, QMenu, QToolBar, QStatusBar, QDockWidget { background-color: #1e1f22; color: #e3e5e8; }
QMenu::item:selected, QMenuBar::item:selected { background-color: #3d6fb4; }
QLineEdit, QListWidget, QComboBox { background-color: #1e1f22; color: #e3e5e8; }
QTextEdit { background-color: #ffffff; color: #000000; }
QSS

shoot wall-1x.png 1280 800
shoot wall-2x.png 2400 1560 QT_SCALE_FACTOR=2
shoot wall-dark.png 1280 800 -- -stylesheet "$work/dark.qss"
