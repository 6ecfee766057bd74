#!/usr/bin/env bash
# The panel's start-up against a bare Qt dialog with one Chinese label and against
# the panel's 68 controls alone in a plain dialog, as a user sees it: from exec to the
# first window mapped on one Xvfb (the xcb platform, as on a desktop), interleaved,
# RUNS times each (default 15), with the medians. BEFORE=path/to/an/older/ZELK runs that
# one in turn too.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-15}
tools/build.sh plain >/dev/null
Xvfb :57 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
export DISPLAY=:57 QT_QPA_PLATFORM=xcb
out=$(mktemp)
for i in $(seq 1 "$runs"); do
  build-plain/bench/shown-watch build-plain/bench/bare-dialog --stay 2>/dev/null
  build-plain/bench/shown-watch build-plain/bench/controls-dialog 2>/dev/null
  XDG_CONFIG_HOME=$(mktemp -d) build-plain/bench/shown-watch build-plain/panel/ZELK 2>/dev/null
  if [ -n "${BEFORE:-}" ]; then XDG_CONFIG_HOME=$(mktemp -d) build-plain/bench/shown-watch "$BEFORE" 2>/dev/null | sed 's/^[^ ]*/before/'; fi
done | tee "$out"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { grep "$1" "$out" | awk '{ print $3 }' | median; }
mb() { grep "$1" "$out" | awk '{ print $7 }' | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
bare=$(ms bare-dialog) controls=$(ms controls-dialog) panel=$(ms /panel/ZELK)
echo "median of $runs: bare dialog $bare ms, $(mb bare-dialog) MB; controls alone $controls ms, $(mb controls-dialog) MB;" \
  "panel $panel ms, $(mb /panel/ZELK) MB"
echo "panel against the bare dialog $(ratio "$panel" "$bare"), against its controls alone $(ratio "$panel" "$controls")"
[ -z "${BEFORE:-}" ] || echo "the panel before: $(ms '^before') ms, $(mb '^before') MB, $(ratio "$(ms '^before')" "$bare") of the bare dialog"
rm -f "$out"
