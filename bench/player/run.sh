#!/usr/bin/env bash
# Whole-process figures of the player: CPU and peak memory over SECONDS of playback of the demo
# station, with the Bars visualizer redrawn every 80 ms. Runs in a private Xvfb and PulseAudio.
# Usage: bench/player/run.sh [SECONDS]
#        KOVELINE_BUILD_DIR=build-foo bench/player/run.sh   (default: build/, tests optional)
set -euo pipefail
source "$(dirname "$0")/../player_build.sh" "$@"
seconds=${1:-60}
work=$(mktemp -d)
station="" player=""
cleanup() {
    # Whatever happened above, nothing started here outlives the run.
    if [ -n "$player" ]; then
        kill $(pgrep -P "$player") "$player" 2>/dev/null
    fi
    [ -n "$station" ] && kill "$station" 2>/dev/null
    rm -rf "$work"
    true
}
trap cleanup EXIT
url=$(sed -n 's/^KOVELINE_STREAM_URL:[A-Z]*=//p' "$build/CMakeCache.txt")
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$url")
[ -n "$port" ] || { echo "the build plays $url, not a demo station on 127.0.0.1" >&2; exit 2; }
python3 "$root/tools/demo_station.py" --port "$port" >/dev/null 2>&1 &
station=$!
sleep 4

# Closing the window as a window manager's close button does (Xvfb runs none) needs a small X
# client. The test build has one; otherwise it is compiled here.
xclose="$build/xclose"
if [ ! -x "$xclose" ]; then
    xclose="$work/xclose"
    cc -O2 -o "$xclose" "$root/tests/support/xclose.c" -lX11 || xclose=""
fi

/usr/bin/time -v -o "$work/time.txt" "$build/koveline-player" &
player=$! # the time process; the player is its only child
id=""
for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^Koveline Player$' | head -1) && [ -n "$id" ] && break
    sleep 0.1
done
[ -n "$id" ] || { echo "the player's window did not appear" >&2; exit 1; }
sleep 1
height=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
xdotool mousemove --window "$id" 241 $((height - 220 + 181)) click 1
sleep "$seconds"
if [ -n "$xclose" ]; then
    "$xclose" "$id"
else
    echo "no X compiler: the player gets SIGTERM, its shutdown is not measured" >&2
    kill -TERM $(pgrep -P "$player")
fi
for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$player" 2>/dev/null; then
    echo "the player did not quit within 10 s of its window closing" >&2
    exit 1
fi
wait "$player" || true
player=""
grep -E 'User time|System time|Maximum resident|Elapsed' "$work/time.txt"
