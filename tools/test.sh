#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Widget tests run offscreen;
# the real-display tests start their own Xvfb and openbox.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
tools/build.sh build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 600
