#!/usr/bin/env bash
# Starts the real quindle under Xvfb with trayer as the tray host and takes screenshots of the
# tray icon, the open panel and each settings tab into tests/gui/artifacts/.
#   tests/gui/screenshots.sh <quindle binary> [--port-taken | --panels]
# --panels opens the sign-in panel, then remote access with the fake tunnel tool on the search
# path (its QR panel opens by itself), then the About tab's update check.
set -euo pipefail
binary=$1
mode=${2:-}
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/artifacts"
mkdir -p "$out"
work=$(mktemp -d)
display=:$((80 + RANDOM % 100))
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/config/Quindle"
printf '{"serverPort":%s}' "$port" > "$work/config/Quindle/settings.json"
suffix=""
if [ "$mode" = "--panels" ]; then
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexec %q --mode one-chunk "$@"\n' "$here/../fixtures/fake-cloudflared" \
    > "$work/bin/cloudflared"
  chmod +x "$work/bin/cloudflared"
  export PATH="$work/bin:$PATH"
  suffix="-panels"
fi
if [ "$mode" = "--port-taken" ]; then
  python3 -c "import socket,time; s=socket.socket(); s.bind(('0.0.0.0',$port)); s.listen(); time.sleep(600)" &
  pids+=($!)
  suffix="-port-taken"
  sleep 0.5
fi

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
pids+=($!)
sleep 1
export DISPLAY=$display
trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false &
pids+=($!)
sleep 1
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
  HOME="$work" QT_QPA_PLATFORM=xcb "$binary" > "$out/quindle$suffix.log" 2>&1 &
pids+=($!)
sleep 3
# Alerts shown at start-up (none expected with XTEST and RECORD present) would cover the panel.
import -window root "$out/tray$suffix.png"

# The icon sits at the right end of trayer's strip in the top right corner.
xdotool mousemove 1011 13 click 1
sleep 1.5
import -window root "$out/panel$suffix.png"
[ "$mode" = "--port-taken" ] && exit 0

if [ "$mode" = "--panels" ]; then
  xdotool mousemove 812 227 click 1   # "Sign in to Cloud"
  sleep 1.5
  import -window root "$out/signin-panel.png"
  xdotool key Escape
  sleep 0.7
  xdotool mousemove 832 266 click 1   # "Enable Remote Access"
  sleep 5                             # the QR panel opens three seconds after the start
  import -window root "$out/qr-panel.png"
  xdotool key Escape
  sleep 0.7
  xdotool key Escape
  sleep 0.7
  xdotool mousemove 1011 13 click 1
  sleep 1.5
  import -window root "$out/panel-remote-running.png"
  xdotool key Escape
  sleep 0.7
  xdotool mousemove 1011 13 click 1
  sleep 1.5
  # "Settings..." sits lower now that remote access shows three commands.
  xdotool mousemove 795 "${SETTINGS_RUNNING_Y:-417}" click 1
  sleep 1.5
  xdotool mousemove 498 238 click 1   # the About tab
  sleep 0.7
  import -window root "$out/about.png"
  xdotool mousemove 512 "${ABOUT_CHECK_Y:-481}" click 1
  sleep 1.5
  import -window root "$out/about-update-check.png"
  exit 0
fi

# "Settings..." is the third of the four commands at the bottom of the panel; the tabs of the
# centred 500 by 400 window are then clicked one after another.
xdotool mousemove "${SETTINGS_X:-795}" "${SETTINGS_Y:-361}" click 1
sleep 1.5
import -window root "$out/settings-general.png"
for tab in cloud:392 ai:450 about:498; do
  xdotool mousemove "${tab#*:}" 238 click 1
  sleep 0.7
  import -window root "$out/settings-${tab%%:*}.png"
done
