#!/usr/bin/env bash
# Renders the panel offscreen into docs/ (the README's pictures).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh plain >/dev/null
XDG_CONFIG_HOME=$(mktemp -d) QT_QPA_PLATFORM=offscreen build-plain/tools/panel-shot docs 2>/dev/null
# The traffic window after half a minute of drift trimming on the simulated gimbal.
config=$(mktemp -d)
XDG_CONFIG_HOME=$config build-plain/tools/gimbal-sim --port 7 --quiet --drift 120 &
sim=$!
trap 'kill $sim 2>/dev/null' EXIT
for _ in $(seq 50); do [ -e "$config/zelk/ports/COM7" ] && break; sleep 0.1; done
XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=offscreen build-plain/tools/panel-shot docs --traffic COM7 2>/dev/null
# The video view on the simulated gimbal's camera.
kill $sim 2>/dev/null || true
config=$(mktemp -d)
XDG_CONFIG_HOME=$config build-plain/tools/gimbal-sim --port 8 --quiet --video --video-port 47654 --video-fps 30 \
  --target turn --target-speed 3 --target-wait &
sim=$!
for _ in $(seq 50); do [ -e "$config/zelk/ports/COM8" ] && break; sleep 0.1; done
sleep 1
recordings=$(mktemp -d)
printf '[video]\nrecord-dir = %s\n' "$recordings" > "$config/zelk/zelk.conf"
ZELK_SHOT_SIM_PID=$sim XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=offscreen build-plain/tools/panel-shot docs --video COM8 rtsp://127.0.0.1:47654/gimbal "$recordings" 2>/dev/null
rm -rf "$recordings"
