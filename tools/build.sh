#!/usr/bin/env bash
# Configures and builds with a preset of CMakePresets.json (default: plain, into build-plain/).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-plain}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
