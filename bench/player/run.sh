#!/usr/bin/env bash
# Whole-process figures of the player: CPU and peak memory over SECONDS of playback of the demo
# station, with the Bars visualizer redrawn every 80 ms. Runs in a private Xvfb and PulseAudio.
# Usage: bench/player/run.sh [SECONDS]      (after a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
if [ -z "${KOVELINE_TEST_ENV:-}" ]; then
    KOVELINE_TEST_ENV=1 exec "$root/scripts/with-test-env" "$0" "$@"
fi
work=$(mktemp -d)
trap 'kill $station 2>/dev/null; rm -rf "$work"' EXIT
python3 "$root/tools/demo_station.py" --port 8750 >/dev/null 2>&1 &
station=$!
sleep 4
/usr/bin/time -v -o "$work/time.txt" "$root/build/koveline-player" &
for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name '^Koveline Player$' | head -1) && [ -n "$id" ] && break
    sleep 0.1
done
sleep 1
height=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
xdotool mousemove --window "$id" 241 $((height - 220 + 181)) click 1
sleep "$seconds"
"$root/build/xclose" "$id" 2>/dev/null || xdotool windowclose "$id"
wait %2 2>/dev/null || true
sleep 1
grep -E 'User time|System time|Maximum resident|Elapsed' "$work/time.txt"
