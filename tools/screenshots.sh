#!/usr/bin/env bash
# Renders the panel offscreen into docs/ (the README's pictures).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh plain >/dev/null
XDG_CONFIG_HOME=$(mktemp -d) QT_QPA_PLATFORM=offscreen build/tools/panel-shot docs 2>/dev/null
