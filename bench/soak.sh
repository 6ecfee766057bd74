#!/usr/bin/env bash
# tools/run.sh's pair for a shift: the simulator with its camera and its target going
# round, the panel on its line with the video view playing, on a display of its own
# (Xvfb). Every minute, each process's resident memory and the CPU it used over that
# minute (per cent of one core): the simulator, the panel, and the panel's video helper.
#   bench/soak.sh [MINUTES]     (default 60; the build of tools/run.sh, build/)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
[ -x build/panel/ZELK ] || tools/build.sh app >/dev/null
config=$(mktemp -d)
said=$(mktemp)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$config" "$said"
}
trap cleanup EXIT
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
sleep 1
export XDG_CONFIG_HOME=$config DISPLAY=$display
build/tools/gimbal-sim --port 99 --quiet --video --target turn --target-from 0:-8 >"$said" 2>&1 & sim=$!; pids+=($sim)
for _ in $(seq 50); do grep -q 'video at ' "$said" && break; sleep 0.1; done
url=$(sed -n 's/^gimbal-sim: video at //p' "$said" | head -n1)
build/panel/ZELK --port COM99 --video "$url" >/dev/null 2>&1 & panel=$!; pids+=($panel)
sleep 5
# The decoder is the child of the process the panel starts, which waits outside its namespaces.
helper() {
  local waiter decoder
  waiter=$(pgrep -P "$panel" zelk-video | head -n1)
  decoder=$(pgrep -P "${waiter:-0}" zelk-video | head -n1)
  echo "${decoder:-$waiter}"
}
ticks=$(getconf CLK_TCK)
rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo "-"; }
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
declare -A last
for p in sim panel; do last[$p]=$(cpu "${!p}"); done
h=$(helper); last[helper]=$(cpu "${h:-0}"); helpers=1
printf '%6s  %12s %8s  %12s %8s  %12s %8s  %s\n' minute "sim MB" "sim %" "panel MB" "panel %" "helper MB" "helper %" helpers
for m in $(seq "$minutes"); do
  sleep 60
  kill -0 "$sim" 2>/dev/null && kill -0 "$panel" 2>/dev/null || { echo "a process has ended"; exit 1; }
  now=$(helper)
  if [ "${now:-}" != "${h:-}" ]; then helpers=$((helpers + 1)); h=$now; last[helper]=$(cpu "${h:-0}"); fi
  row=()
  for p in sim panel helper; do
    if [ "$p" = helper ]; then pid=${h:-0}; else pid=${!p}; fi
    c=$(cpu "$pid")
    row+=("$(rss "$pid")" "$(awk -v a="$c" -v b="${last[$p]}" -v t="$ticks" 'BEGIN { printf "%.1f", (a - b) / t / 60 * 100 }')")
    last[$p]=$c
  done
  printf '%6d  %12s %8s  %12s %8s  %12s %8s  %d\n' "$m" "${row[@]}" "$helpers"
done
