#!/usr/bin/env bash
# Koveline Player beside Goodvibes and `mpv --no-video`, all playing the demo station in one
# run: CPU, wake-ups and memory while playing (this player shown in each visualizer and
# minimised through the window manager) and while stopped, the sound server's and the X
# server's CPU meanwhile, medians over ROUNDS rounds whose order rotates, and the ratios. It
# ends with the whole-desktop table (player, sound server, X server, ratio to Goodvibes, RSS).
# Usage: bench/peers/run.sh [ROUNDS [SECONDS [peers.py options...]]]  (default 3 rounds, 30 s)
#        e.g. bench/peers/run.sh 3 20 --accessibility --skip mpv   (this player also with the
#        accessibility bus and with a screen reader reading it)
#        KOVELINE_BUILD_DIR=build-foo bench/peers/run.sh   (default: build/, any build type)
#        KOVELINE_BEFORE_DIR=/path/to/other/build: that build of the player too, in the same rounds
#        KOVELINE_PEERS_SKIP="mpv goodvibes": leave those peers out
#        bench/peers/run.sh 3 30 --no-visualizers   (this player shown in Barres only)
# A private Xvfb with openbox, PulseAudio null sink and D-Bus session are started and stopped
# here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${KOVELINE_BUILD_DIR:-$root/build}" && pwd)
rounds=${1:-3}
seconds=${2:-30}

if [ -z "${KOVELINE_PEERS_ENV:-}" ]; then
    declare -A package=([Xvfb]=xvfb [pulseaudio]=pulseaudio [pactl]=pulseaudio-utils
        [xdotool]=xdotool [dbus-run-session]=dbus-daemon [python3]=python3 [ffmpeg]=ffmpeg
        [xdpyinfo]=x11-utils [xprop]=x11-utils [openbox]=openbox)
    missing=()
    for tool in "${!package[@]}"; do
        command -v "$tool" >/dev/null || missing+=("${package[$tool]}")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "missing: ${missing[*]} (apt-get install ${missing[*]})" >&2
        exit 2
    fi
    [ -x "$build/koveline-player" ] || { echo "no player in $build: build it first" >&2; exit 2; }
    export KOVELINE_PEERS_ENV=1
    # Accessibility bus off for every GTK player alike: it is not what is compared here.
    export NO_AT_BRIDGE=1
    exec dbus-run-session -- "$root/scripts/with-test-env" "$0" "$@"
fi

work=$(mktemp -d /tmp/koveline-peers.XXXXXX)
station="" wm=""
trap '[ -n "$station" ] && kill "$station" 2>/dev/null; [ -n "$wm" ] && kill "$wm" 2>/dev/null
      rm -rf "$work"' EXIT

# A real window manager, so that minimising is what a desktop does (the window iconified and
# unmapped by it) and the players' windows are decorated and focused as on a desktop.
# Xvfb now and then refuses a new connection for a moment: openbox is started again then.
for _ in 1 2 3; do
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break 2
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.1
    done
    kill "$wm" 2>/dev/null || true
    wm=""
    sleep 1
done
[ -n "$wm" ] || { echo "openbox did not start within 3 tries:" >&2; cat "$work/openbox.log" >&2; exit 1; }

skip=()
command -v goodvibes >/dev/null && command -v goodvibes-client >/dev/null ||
    { echo "Goodvibes not installed (apt-get install goodvibes): left out" >&2; skip+=(--skip goodvibes); }
command -v mpv >/dev/null || { echo "mpv not installed (apt-get install mpv): left out" >&2; skip+=(--skip mpv); }
for peer in ${KOVELINE_PEERS_SKIP:-}; do skip+=(--skip "$peer"); done
before=()
if [ -n "${KOVELINE_BEFORE_DIR:-}" ]; then
    before=(--before-build "$(cd "$KOVELINE_BEFORE_DIR" && pwd)")
    [ -x "${before[1]}/koveline-player" ] || { echo "no player in ${before[1]}" >&2; exit 2; }
fi

# The station the build plays (a build-time setting); the demo station is started on its port.
url=$(sed -n 's/^KOVELINE_STREAM_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$url")
[ -n "$port" ] || { echo "the build plays $url, not a demo station on 127.0.0.1" >&2; exit 2; }
python3 "$root/tools/demo_station.py" --port "$port" >"$work/station.log" 2>&1 &
station=$!
for _ in $(seq 200); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2).close()" \
        2>/dev/null && break
    kill -0 "$station" 2>/dev/null || { echo "demo station failed:" >&2; cat "$work/station.log" >&2; exit 1; }
    sleep 0.1
done

# Closing the window as the window manager's close button does needs a small X client; a
# build without tests has none, so it is compiled here, and without a compiler the player
# gets SIGTERM instead.
xclose="$build/xclose"
if [ ! -x "$xclose" ]; then
    xclose="$work/xclose"
    cc -O2 -o "$xclose" "$root/tests/support/xclose.c" -lX11 2>/dev/null || xclose=""
fi

python3 "$root/bench/peers/peers.py" --build "$build" --url "$url" --rounds "$rounds" \
    --seconds "$seconds" --xclose "$xclose" --wm-pid "$wm" "${skip[@]}" "${before[@]}" "${@:3}"
