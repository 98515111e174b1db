#!/usr/bin/env bash
# Resident memory over a long listen: Koveline Player with its window shown, minimised and
# stopped (three players side by side) and Goodvibes, all on the demo station with a new title
# every 10 s; RSS sampled every 30 s and its least-squares slope after the first 5 minutes.
# Usage: bench/soak/run.sh [MINUTES [STATES]]   (default 20 minutes, shown,minimised,stopped)
#        KOVELINE_BUILD_DIR=build-foo bench/soak/run.sh 60   (default: build/, any build type)
# A private Xvfb, PulseAudio null sink and D-Bus session are started and stopped here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${KOVELINE_BUILD_DIR:-$root/build}" && pwd)
minutes=${1:-20}
states=${2:-shown,minimised,stopped}

if [ -z "${KOVELINE_SOAK_ENV:-}" ]; then
    declare -A package=([Xvfb]=xvfb [pulseaudio]=pulseaudio [pactl]=pulseaudio-utils
        [xdotool]=xdotool [dbus-run-session]=dbus-daemon [python3]=python3 [ffmpeg]=ffmpeg
        [xdpyinfo]=x11-utils)
    missing=()
    for tool in "${!package[@]}"; do
        command -v "$tool" >/dev/null || missing+=("${package[$tool]}")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "missing: ${missing[*]} (apt-get install ${missing[*]})" >&2
        exit 2
    fi
    [ -x "$build/koveline-player" ] || { echo "no player in $build: build it first" >&2; exit 2; }
    export KOVELINE_SOAK_ENV=1
    # Accessibility bus off for every GTK player alike, as in bench/peers.
    export NO_AT_BRIDGE=1
    exec dbus-run-session -- "$root/scripts/with-test-env" "$0" "$@"
fi

work=$(mktemp -d /tmp/koveline-soak.XXXXXX)
station=""
trap '[ -n "$station" ] && kill "$station" 2>/dev/null; rm -rf "$work"' EXIT

skip=()
command -v goodvibes >/dev/null && command -v goodvibes-client >/dev/null ||
    { echo "Goodvibes not installed (apt-get install goodvibes): left out" >&2; skip+=(--skip goodvibes); }

# The station the build plays (a build-time setting); the demo station is started on its port,
# with a new title every 10 s, so that a run sees hundreds of titles.
url=$(sed -n 's/^KOVELINE_STREAM_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$url")
[ -n "$port" ] || { echo "the build plays $url, not a demo station on 127.0.0.1" >&2; exit 2; }
python3 "$root/tools/demo_station.py" --port "$port" --song-seconds 10 >"$work/station.log" 2>&1 &
station=$!
for _ in $(seq 200); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" \
        2>/dev/null && break
    kill -0 "$station" 2>/dev/null || { echo "demo station failed:" >&2; cat "$work/station.log" >&2; exit 1; }
    sleep 0.1
done

# Closing a window as a window manager would needs a small X client (see bench/peers/run.sh).
xclose="$build/xclose"
if [ ! -x "$xclose" ]; then
    xclose="$work/xclose"
    cc -O2 -o "$xclose" "$root/tests/support/xclose.c" -lX11 2>/dev/null || xclose=""
fi

python3 "$root/bench/soak/soak.py" --build "$build" --url "$url" --minutes "$minutes" \
    --states "$states" --xclose "$xclose" "${skip[@]}"
