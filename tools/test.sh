#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test. Widget
# tests run offscreen; the real-display tests start their own Xvfb and openbox.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
tools/build.sh ci
ctest --preset ci
