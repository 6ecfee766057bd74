#!/usr/bin/env bash
# Picture latency as the eye sees it: the simulator's stamp read back from the X server
# (latcap) in the video view and in a bare GStreamer player on the same stream, grabbed
# in turn (A B A B …) in one run.
#   bench/eye-latency.sh WxH FPS SAMPLES [CODEC] [sim options…]
# AUTH=USER:PASSWORD: the camera asks for them (digest), both players give them.
# ZELK_BIN: another build of the panel (its helper beside it), to compare two.
# BARE_NICE=N: the bare player at that priority (the helper decodes at nice 10).
# Needs Xvfb, openbox, xdotool, gstreamer1.0-x and latcap's source ($LATCAP_SRC, by
# default ../shared/tools/latcap/latcap.c beside the project).
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1280x720} fps=${2:-30} n=${3:-300} codec=${4:-h264}
shift $(( $# < 4 ? $# : 4 ))
w=${size%x*} h=${size#*x}
src=${LATCAP_SRC:-../shared/tools/latcap/latcap.c}
work=$(mktemp -d)
gcc -O2 -o "$work/latcap" "$src" -lX11 -lXext
export DISPLAY=:${ZELK_BENCH_DISPLAY:-87} LATCAP_BITS=40
Xvfb "$DISPLAY" -screen 0 $((2 * w + 260))x$((h + 300))x24 >/dev/null 2>&1 &
pids=($!)
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)
port=$((20000 + RANDOM % 20000))
auth=()
[ -n "${AUTH:-}" ] && auth=(--video-auth "digest:$AUTH")
build/tools/gimbal-sim --port 97 --video-port "$port" --video-size "$size" --video-fps "$fps" --video-codec "$codec" "${auth[@]}" "$@" >/dev/null 2>&1 &
pids+=($!)
sleep 1
shown=rtsp://127.0.0.1:$port/gimbal
url=rtsp://${AUTH:+$AUTH@}127.0.0.1:$port/gimbal
"${ZELK_BIN:-build/panel/ZELK}" --video "$url" >/dev/null 2>&1 & pids+=($!)
sleep 3
view=$(xdotool search --name "— $shown" | head -1)
# The picture 1:1: as wide as the view inside its margins of 4, taller than it.
xdotool windowsize "$view" $((w + 8)) $((h + 200))
xdotool windowmove "$view" 0 0
nice -n "${BARE_NICE:-0}" gst-launch-1.0 -q rtspsrc location="$url" latency=0 ! decodebin ! videoconvert ! ximagesink sync=false >/dev/null 2>&1 &
bare=$!
pids+=("$bare")
sleep 4
panel=${pids[3]}
# The decoder is the child of the process the panel starts, which waits outside its namespaces.
waiter=$(pgrep -P "$panel" zelk-video | head -1)
helper=$(pgrep -P "${waiter:-0}" zelk-video | head -1)
helper=${helper:-$waiter}
# CPU of the view (panel and helper together) and of the bare player over the grabs.
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
cpu0_view=$(ticks "$panel" "$helper") cpu0_bare=$(ticks "$bare") t0=$(date +%s.%N)
read -r ax ay _ < <("$work/latcap" locate 0 0 $((w + 100)) $((h + 250)))
read -r bx by _ < <("$work/latcap" locate $((w + 100)) 0 $((w + 160)) $((h + 250)))
echo "view stamp at $ax,$ay; bare at $bx,$by; $(uptime | sed 's/.*load/load/')"
for _ in $(seq "$n"); do
  "$work/latcap" sample "$ax" "$ay" 1 5 30 | awk '$5 == 1 {print "view", $4}'
  "$work/latcap" sample "$bx" "$by" 1 5 30 | awk '$5 == 1 {print "bare", $4}'
done > "$work/samples"
cpu1_view=$(ticks "$panel" "$helper") cpu1_bare=$(ticks "$bare") t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
awk -v v=$((cpu1_view - cpu0_view)) -v b=$((cpu1_bare - cpu0_bare)) -v t0="$t0" -v t1="$t1" -v hz="$hz" \
  'BEGIN { s = t1 - t0; printf "CPU of one core: view (panel + helper) %.1f %%, bare %.1f %%\n", 100 * v / hz / s, 100 * b / hz / s }'
python3 - "$work/samples" <<'PY'
import statistics, sys
d = {}
for line in open(sys.argv[1]):
    k, v = line.split()
    d.setdefault(k, []).append(float(v))
for k in ("view", "bare"):
    v = sorted(d.get(k, [0]))
    print("%s: n=%d median %.1f ms, p95 %.1f ms" % (k, len(v), statistics.median(v), v[min(len(v) - 1, int(0.95 * len(v)))]))
m = {k: statistics.median(d[k]) for k in d}
p = {k: sorted(d[k])[int(0.95 * len(d[k]))] for k in d}
print("ratio: median %.2f×, p95 %.2f×" % (m["view"] / m["bare"], p["view"] / p["bare"]))
PY
