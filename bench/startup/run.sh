#!/usr/bin/env bash
# Start-up as the listener sees it: when the player's window maps and when it first shows a
# frame, in ms from the start, over RUNS starts (medians), in a private Xvfb and PulseAudio
# with no window manager. No station is needed: the first frame comes before any stream.
# Usage: bench/startup/run.sh [RUNS]   (default 15)
#        KOVELINE_BUILD_DIR=build-foo bench/startup/run.sh   (default: build/, any build type)
set -euo pipefail
source "$(dirname "$0")/../player_build.sh" "$@"
runs=${1:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/first_frame" "$root/bench/startup/first_frame.c" -lX11
for _ in $(seq "$runs"); do
    "$work/first_frame" "$build/koveline-player" >>"$work/times"
    sleep 0.5
done
python3 - "$work/times" <<'PY'
import statistics, sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1]) if line.strip()]
mapped = [m for m, _ in rows]
frame = [f for _, f in rows]
gap = [f - m for m, f in rows]
print(f"{len(rows)} starts, medians: window mapped {statistics.median(mapped):.0f} ms, "
      f"first frame {statistics.median(frame):.0f} ms, mapped -> first frame "
      f"{statistics.median(gap):.0f} ms (from {min(gap):.0f} to {max(gap):.0f} ms)")
PY
