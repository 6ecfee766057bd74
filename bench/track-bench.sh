#!/bin/sh
# Following a moving object against the simulator's truth: the goals' runs, each with a
# simulator and a panel of its own (bench/README.md, "Following a moving object").
#   bench/track-bench.sh [BUILD [SECONDS]]
# With four cores or more, the panel and its helper run on two and the simulator, whose
# encoder stands in for the camera's, on the rest; the last run puts all on two.
set -eu
build=${1:-build}
seconds=${2:-30}
cores=$(nproc)
apart=""
[ "$cores" -ge 4 ] && apart="--panel-cpus 0,1 --sim-cpus 2-$((cores - 1))"
run() {
  s=$1
  shift
  # shellcheck disable=SC2086
  "$build/bench/track-bench" --seconds "$s" $apart "$@" 2>/dev/null
}
run "$seconds" --speed 2
run "$seconds" --speed 6
run "$seconds" --speed 6 --post
run "$seconds" --speed 2 --post
run "$seconds" --path turn --speed 2
run "$seconds" --path stop --speed 4
run "$seconds" --speed 2 --size 1280x720
run "$seconds" --speed 2 --zoom
run 8 --speed 6 --dash
run 8 --speed 2 --dash
run 8 --speed 6 --dash --fps 20
run 8 --speed 6 --dash --fps 15
if [ -n "$apart" ]; then
  taskset -c 0,1 "$build/bench/track-bench" --seconds "$seconds" --speed 2 --size 1280x720 2>/dev/null
fi
