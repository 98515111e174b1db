#!/usr/bin/env bash
# The screen reader's figures: LAUNCHES launches of the player under Debian's Orca, each to be
# announced ("Koveline Player frame", then "Lecture push button") and reviewed (flat review's
# line with "Lecture"), then SONGS new songs, each spoken within 1 s of its title shown (the
# title label's change as Orca received it, against Orca's words). The keyboard's presses to
# the first sound are counted by the walk itself: the window opens on "Lecture", Return plays.
# Needs a test build (station_player). Runs in a private Xvfb, PulseAudio and session bus.
# Usage: bench/orca/run.sh [LAUNCHES [SONGS]]
#        KOVELINE_BUILD_DIR=build-foo bench/orca/run.sh   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${KOVELINE_BUILD_DIR:-$root/build}" && pwd)
[ -x "$build/station_player" ] || { echo "no station_player in $build: build the tests" >&2; exit 2; }
exec "$root/scripts/with-test-env" /usr/bin/python3 "$root/tests/e2e/orca_walk.py" \
    --player "$build/station_player" --launches "${1:-10}" --songs "${2:-10}"
