#!/bin/sh
# Runs a test in a D-Bus session of its own with a GNOME keyring unlocked in it (a home
# of its own, thrown away after): the desktop's Secret Service as operators have it.
#   dbus-run-session -- tests/with-keyring.sh PROGRAM [ARGS...]
set -e
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home" XDG_DATA_HOME="$home/.local/share" ZELK_TEST_SECRET_SERVICE=1
printf 'zelk-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
