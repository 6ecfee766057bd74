#!/bin/sh
# The repair of a segment a kill cut off, as the next start makes it: a segment in the
# recorder's form (clusters of half a second to a second, a key frame each second, a CSV
# of ten rows a second), its last 64 KiB cut away (the index and part of a cluster), then
# given whole again by the helper within its walls. Two segments: ten minutes at 700
# kbit/s (a segment that ends by its time) and the most a segment is let grow (one that
# ends by its size, at the simulator's 3000 kbit/s). Also the look at a segment that is
# whole already (no copy made).
#   bench/repair-bench.sh [BUILD [RUNS]]
set -eu
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
work=${REPAIR_BENCH_DIR:-/tmp/zelk-repair-bench}
mkdir -p "$work"
cd "$work"
make_segment() {  # NAME SECONDS KBIT
  [ -s "$1.whole" ] && return
  gst-launch-1.0 -q videotestsrc pattern=snow num-buffers=$(($2 * 30)) ! video/x-raw,width=640,height=360,framerate=30/1 ! \
    x264enc speed-preset=ultrafast tune=zerolatency bitrate="$3" key-int-max=30 ! h264parse ! \
    matroskamux min-cluster-duration=500000000 max-cluster-duration=1000000000 ! filesink location="$1.whole"
  awk -v n=$(($2 * 10)) 'BEGIN { print "video_s,time_ms,direction,bytes,meaning,checksum";
    for (i = 0; i < n; i++) printf "%d.%03d,%d.000,%s,#QJUG2wGSY325B,pan at a speed 50,good\n", i / 10, (i % 10) * 100, i * 100 + 1000, (i % 2 ? "out" : "in") }' > "$1.csv"
}
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
make_segment 20270104-080000 600 700
make_segment 20270104-090000 140 3000
for name in 20270104-080000 20270104-090000; do
  bytes=$(stat -c %s "$name.whole")
  times="" looks=""
  for run in $(seq "$runs"); do
    rm -f "$name.mkv" ".$name.repair.mkv"
    head -c $((bytes - 65536)) "$name.whole" > "$name.mkv"
    start=$(date +%s%N)
    said=$("$build/panel/zelk-video" --repair "$work" "$name.mkv" --sandbox auto | grep '^repair')
    times="$times $(ms "$start")"
    [ "$said" = "repair made $name.mkv" ] || { echo "repair-bench: $said" >&2; exit 1; }
    cp "$name.whole" "$name.mkv"
    start=$(date +%s%N)
    said=$("$build/panel/zelk-video" --repair "$work" "$name.mkv" --sandbox auto | grep '^repair')
    looks="$looks $(ms "$start")"
    [ "$said" = "repair whole $name.mkv" ] || { echo "repair-bench: $said" >&2; exit 1; }
  done
  cut=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 -select_streams v:0 "$name.whole")
  head -c $((bytes - 65536)) "$name.whole" > "$name.mkv"
  cutframes=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 -select_streams v:0 "$name.mkv")
  frames=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 -select_streams v:0 ".$name.repair.mkv")
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 ".$name.repair.mkv")
  echo "$name: $((bytes / 1048576)) MiB, $cut pictures whole, $cutframes left by the cut, $frames in the repaired copy ($duration s);" \
    "repair median $(echo $times | median) ms (runs:$times), the look at a whole one median $(echo $looks | median) ms"
done
