#!/usr/bin/env bash
# Installs what is missing, builds, and starts the panel. Unless ZELK_NO_SIM is set,
# a simulated gimbal runs beside it as COM99, opened, its camera in the video view (with
# a target going round, to Shift+click and follow), and ends when the panel ends.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
tools/build.sh app
sim_pid=
video=()
if [ -z "${ZELK_NO_SIM:-}" ] && [ -x build/tools/gimbal-sim ]; then
  said=$(mktemp)
  build/tools/gimbal-sim --port 99 --video ${ZELK_SIM_ARGS:---target turn --target-from 0:-8} >"$said" &
  sim_pid=$!
  trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null || true; rm -f "$said"' EXIT
  # Its camera takes a free port when another RTSP server has the usual one: the
  # address is the one it reports.
  for _ in $(seq 50); do
    grep -q 'video at ' "$said" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  url=$(sed -n 's/^gimbal-sim: video at //p' "$said" | head -n1)
  [ -n "$url" ] && video=(--video "$url")
  video+=(--port COM99)  # the simulator's line: 右 turns the picture at once
fi
# The panel in the background and waited for, so that a SIGTERM, SIGINT or SIGHUP to
# this script reaches it at once (it ends as Esc does) instead of after it ends.
zelk_pid=
trap '[ -n "$zelk_pid" ] && kill -TERM "$zelk_pid" 2>/dev/null || true' INT TERM HUP
build/panel/ZELK "${video[@]}" "$@" &
zelk_pid=$!
status=0
while kill -0 "$zelk_pid" 2>/dev/null; do
  wait "$zelk_pid" && status=0 || status=$?
done
exit "$status"
