#!/usr/bin/env bash
# Installs the Debian packages that the panel needs, skipping those already there:
# `tools/deps.sh run` what building and running it needs, `tools/deps.sh test` that and
# what the tests, sanitizers, fuzzer and real-display tests need, `tools/deps.sh
# package` what building and checking the Debian package needs. Root or sudo.
set -euo pipefail
group=${1:-test}
shift || true
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libsodium-dev libssl-dev libsdl2-dev libfftw3-dev libsecret-1-dev libseccomp-dev fonts-wqy-microhei
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav glib-networking qt6-translations-l10n)
if [ "$group" = test ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev xvfb openbox libx11-dev libxtst-dev ser2net openssl gstreamer1.0-tools gstreamer1.0-plugins-base-apps ffmpeg gnome-keyring dbus libsecret-tools gdb)
fi
if [ "$group" = package ]; then
  packages+=(dpkg-dev file lintian desktop-file-utils appstream)
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
