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
# The same start with a hostile zelk.conf: 1.2 MB of bad lines.
hostile=$(mktemp -d)
mkdir -p "$hostile/zelk"
for i in $(seq 1 40000); do echo "[gamepad]"; echo "pan = nothing$i"; done > "$hostile/zelk/zelk.conf"
for i in 1 2 3 4 5; do echo -n "hostile zelk.conf: "; ZELK_BENCH_T0_NS=$(date +%s%N) XDG_CONFIG_HOME=$hostile build/bench/zelk-bench --startup 2>/dev/null; done
