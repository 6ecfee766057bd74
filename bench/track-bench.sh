#!/bin/sh
# Following a moving object against the simulator's truth: the goals' runs, each with a
# simulator and a panel of its own (bench/README.md, "Following a moving object").
#   bench/track-bench.sh [BUILD [SECONDS]]
set -eu
build=${1:-build}
seconds=${2:-30}
run() {
  s=$1
  shift
  "$build/bench/track-bench" --seconds "$s" "$@" 2>/dev/null
}
run "$seconds" --speed 2
run "$seconds" --speed 6
run "$seconds" --speed 6 --post
run "$seconds" --path turn --speed 2
run "$seconds" --path stop --speed 4
run "$seconds" --speed 2 --size 1280x720
run 8 --speed 6 --dash
run 8 --speed 2 --dash
run 8 --speed 6 --dash --fps 20
run 8 --speed 6 --dash --fps 15
