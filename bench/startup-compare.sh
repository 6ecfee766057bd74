#!/usr/bin/env bash
# The panel's start-up against a bare Qt dialog with one Chinese label, interleaved,
# under one Xvfb (the xcb platform, as on a desktop): nine runs each.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh plain >/dev/null
Xvfb :57 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
export DISPLAY=:57 QT_QPA_PLATFORM=xcb
for i in $(seq 1 9); do
  ZELK_BENCH_T0_NS=$(date +%s%N) build/bench/bare-dialog 2>/dev/null
  ZELK_BENCH_T0_NS=$(date +%s%N) XDG_CONFIG_HOME=$(mktemp -d) build/bench/zelk-bench --startup 2>/dev/null
done
