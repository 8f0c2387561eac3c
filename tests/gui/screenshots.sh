#!/usr/bin/env bash
# Starts the real quindle under Xvfb with openbox as the window manager and trayer as the tray
# host, and takes screenshots of the tray icon and the open panel into tests/gui/artifacts/
# (or $SHOTS_DIR).
#   tests/gui/screenshots.sh <quindle binary> [--dark | --scale2 | --port-taken | --panels]
# --dark        the dark palette (GTK_THEME=Adwaita:dark)
# --scale2      200 % (QT_SCALE_FACTOR=2 on a 2560x2048 screen)
# --port-taken  the configured port is taken: the panel opens by itself with the error row
# --panels      also the remote-access page (the fake tunnel tool on the search path) and the
#               settings window, which Ctrl+W then closes
set -euo pipefail
binary=$1
mode=${2:-}
here="$(cd "$(dirname "$0")" && pwd)"
out="${SHOTS_DIR:-$here/artifacts}"
mkdir -p "$out"
work=$(mktemp -d)
display=:$((80 + RANDOM % 100))
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

size=1280x1024
scale=1
extra=()
suffix=${mode#--}
suffix=${suffix:-light}
case "$mode" in
  --dark) extra+=(GTK_THEME=Adwaita:dark) ;;
  --scale2) size=2560x2048; scale=2; extra+=(QT_SCALE_FACTOR=2) ;;
esac
width=${size%x*}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/config/Quindle" "$work/run"
chmod 700 "$work/run"
printf '{"serverPort":%s}' "$port" > "$work/config/Quindle/settings.json"
if [ "$mode" = "--panels" ]; then
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexec %q --mode one-chunk "$@"\n' "$here/../fixtures/fake-cloudflared" \
    > "$work/bin/cloudflared"
  chmod +x "$work/bin/cloudflared"
  export PATH="$work/bin:$PATH"
fi
if [ "$mode" = "--port-taken" ]; then
  python3 -c "import socket,time; s=socket.socket(); s.bind(('0.0.0.0',$port)); s.listen(); time.sleep(600)" &
  pids+=($!)
  sleep 0.5
fi

Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp &
pids+=($!)
sleep 1
export DISPLAY=$display
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.7
trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false &
pids+=($!)
sleep 1
env "${extra[@]}" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" HOME="$work" QT_QPA_PLATFORM=xcb \
  "$binary" > "$out/quindle-$suffix.log" 2>&1 &
pids+=($!)
sleep 3
# With the port taken the panel has opened by itself, showing why.
import -window root "$out/tray-$suffix.png"
[ "$mode" = "--port-taken" ] && exit 0

# The icon sits at the right end of trayer's strip in the top right corner.
xdotool mousemove $((width - 13)) 13 click 1
sleep 1.5
import -window root "$out/panel-$suffix.png"
[ "$mode" = "--panels" ] || exit 0

# Rows of the panel at 100 %, counted from the top of the screen.
xdotool mousemove $((width - 192)) 534 click 1   # "Enable Remote Access"
sleep 4
import -window root "$out/remote-page.png"
xdotool key Escape
sleep 0.7
xdotool mousemove $((width - 13)) 13 click 1
sleep 1.5
xdotool mousemove $((width - 192)) "${SETTINGS_Y:-653}" click 1   # "Settings..." below the remote rows
sleep 1.5
import -window root "$out/settings.png"
xdotool key ctrl+w
sleep 1
import -window root "$out/settings-closed.png"
