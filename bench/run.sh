#!/usr/bin/env bash
# Builds and runs the benchmark; prints the figures that bench/README.md records.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh plain >/dev/null
export QT_QPA_PLATFORM=offscreen
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
build/bench/zelk-bench 2>/dev/null
for i in 1 2 3 4 5; do ZELK_BENCH_T0_NS=$(date +%s%N) XDG_CONFIG_HOME=$(mktemp -d) build/bench/zelk-bench --startup 2>/dev/null; done
for i in 1 2 3 4 5; do ZELK_BENCH_T0_NS=$(date +%s%N) XDG_CONFIG_HOME=$(mktemp -d) build/bench/zelk-bench --startup --gamepad 2>/dev/null; done
