#!/usr/bin/env bash
# Runs one test in surroundings of its own (scripts/with-test-env: a private Xvfb, PulseAudio
# null sink and session bus), so that CTest can run many at once: a recording on the null sink
# then hears only its own test's stream, a player owns its bus names alone, and a window is the
# only one on its display. Loopback servers already take free ports.
# Usage: tests/support/isolated.sh command [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

# CTest asks a test program for its list of tests through this script too; listing needs none
# of the above.
for arg in "$@"; do
    [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done
exec "$(dirname "$0")/../../scripts/with-test-env" "$@"
