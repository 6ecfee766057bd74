#!/usr/bin/env bash
# Installs what is missing, builds, and starts the panel. Unless ZELK_NO_SIM is set,
# a simulated gimbal runs beside it as COM99, its camera in the video view, and ends
# when the panel ends.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
tools/build.sh app
sim_pid=
if [ -z "${ZELK_NO_SIM:-}" ] && [ -x build/tools/gimbal-sim ]; then
  build/tools/gimbal-sim --port 99 --video ${ZELK_SIM_ARGS:-} &
  sim_pid=$!
  trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null || true' EXIT
  sleep 0.3
fi
# The panel in the background and waited for, so that a SIGTERM, SIGINT or SIGHUP to
# this script reaches it at once (it ends as Esc does) instead of after it ends.
zelk_pid=
trap '[ -n "$zelk_pid" ] && kill -TERM "$zelk_pid" 2>/dev/null || true' INT TERM HUP
video=()
[ -n "$sim_pid" ] && video=(--video rtsp://127.0.0.1:8554/gimbal)
build/panel/ZELK "${video[@]}" "$@" &
zelk_pid=$!
status=0
while kill -0 "$zelk_pid" 2>/dev/null; do
  wait "$zelk_pid" && status=0 || status=$?
done
exit "$status"
