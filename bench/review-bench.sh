#!/bin/sh
# Review of a long recording: makes one (a minute of 1280x720 at 30 a second, a key frame
# each second, looped to MINUTES without encoding again) in the recorder's two forms,
# finished (with its index) and cut off (written as a live stream, no index), with a CSV
# of ten rows a second; then opens each for review and seeks in it.
#   bench/review-bench.sh [BUILD [MINUTES [SEEKS]]]
set -eu
build=${1:-build}
minutes=${2:-60}
seeks=${3:-50}
work=${REVIEW_BENCH_DIR:-/tmp/zelk-review-bench}
mkdir -p "$work"
cd "$work"
if [ ! -s "finished-$minutes.mkv" ]; then
  gst-launch-1.0 -q videotestsrc num-buffers=1800 pattern=ball ! video/x-raw,width=1280,height=720,framerate=30/1 ! \
    x264enc speed-preset=ultrafast tune=zerolatency key-int-max=30 bitrate=2000 ! h264parse ! matroskamux ! filesink location=minute.mkv
  ffmpeg -v error -y -stream_loop $((minutes - 1)) -i minute.mkv -c copy -f matroska looped.mkv
  # As the recorder writes: clusters of half a second to a second; the cut-off form has no index.
  for form in finished cut; do
    streamable=false
    [ "$form" = cut ] && streamable=true
    gst-launch-1.0 -q filesrc location=looped.mkv ! matroskademux ! h264parse ! \
      matroskamux streamable=$streamable min-cluster-duration=500000000 max-cluster-duration=1000000000 ! filesink location="$form-$minutes.mkv"
  done
  awk -v n=$((minutes * 600)) 'BEGIN { print "video_s,time_ms,direction,bytes,meaning,checksum";
    for (i = 0; i < n; i++) printf "%d.%03d,%d.000,%s,#QJUG2wGSY325B,pan at a speed 50,good\n", i / 10, (i % 10) * 100, i * 100 + 1000, (i % 2 ? "out" : "in") }' > rows.csv
  cp rows.csv "finished-$minutes.csv"
  cp rows.csv "cut-$minutes.csv"
  rm -f looped.mkv
fi
cd - > /dev/null
for form in finished cut; do
  "$build/bench/zelk-bench" --review "$work/$form-$minutes.mkv" "$seeks"
done
