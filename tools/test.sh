#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test. Widget
# tests run offscreen; the real-display tests start their own Xvfb and openbox. Says how
# long installing and building took; ctest's summary, last, says the tests' time.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$(date +%s)
tools/deps.sh test
t1=$(date +%s)
tools/build.sh ci
t2=$(date +%s)
echo "test.sh: install $((t1 - t0)) s, build $((t2 - t1)) s"
ctest --preset ci
