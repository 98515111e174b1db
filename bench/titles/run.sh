#!/usr/bin/env bash
# Title change to title shown on the demo station: the status pages' title (the station carries
# titles in the stream too) against the title carried in the stream alone, median and worst, as
# the desktop is told it (MPRIS).
# Usage: bench/titles/run.sh [CHANGES [SONG_SECONDS]]   (default 8 changes of 12 s songs)
#        KOVELINE_BUILD_DIR=build-foo bench/titles/run.sh   (default: build/, any build type)
# A private Xvfb, PulseAudio null sink and D-Bus session are started and stopped here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${KOVELINE_BUILD_DIR:-$root/build}" && pwd)
[ -x "$build/koveline-player" ] || { echo "no player in $build: build it first" >&2; exit 2; }
if [ -z "${KOVELINE_TITLES_ENV:-}" ]; then
    export KOVELINE_TITLES_ENV=1 NO_AT_BRIDGE=1
    exec dbus-run-session -- "$root/scripts/with-test-env" "$0" "$@"
fi
# The station the build plays (a build-time setting); the demo station is started on its port.
url=$(sed -n 's/^KOVELINE_STREAM_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$url")
[ -n "$port" ] || { echo "the build plays $url, not a demo station on 127.0.0.1" >&2; exit 2; }
exec python3 "$root/bench/titles/measure.py" "$build/koveline-player" "$port" "${1:-8}" "${2:-12}"
