#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed player from there: it must find
# its audio library beside itself through the bin/ link (it then reaches BASS_Init, which fails
# here on purpose: no sound server, no display) and exit with status 0.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/koveline-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/koveline-player lib/koveline-player/libbass.so \
         share/applications/koveline-player.desktop \
         share/icons/hicolor/256x256/apps/koveline-player.png; do
    [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
output=$(cd / && env -u DISPLAY -u WAYLAND_DISPLAY PULSE_SERVER="unix:$prefix/no-server" \
         LD_LIBRARY_PATH= "$prefix/bin/koveline-player" 2>&1) && status=0 || status=$?
echo "$output"
[ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
case "$output" in
    *"BASS_Init a échoué"*) echo "installed player found its library" ;;
    *) echo "the installed player did not reach its library"; exit 1 ;;
esac
