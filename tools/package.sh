#!/usr/bin/env bash
# Builds zelk_<version>_amd64.deb into build-ci/ and checks it: lintian, the desktop
# entry and the AppStream data as installed. Any error fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh package
tools/build.sh ci
rm -f build-ci/zelk_*.deb
(cd build-ci && cpack >/dev/null)
deb=$(ls build-ci/zelk_*_amd64.deb)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
status=0
lintian --fail-on error "$deb" >"$tree.lintian" 2>&1 || status=$?
grep -v 'root privileges' "$tree.lintian" || true
rm -f "$tree.lintian"
[ "$status" -eq 0 ] || { echo "lintian: errors in $deb"; exit 1; }
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml
echo "package: $deb checked"
