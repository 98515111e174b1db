#!/usr/bin/env bash
# Figures of the whole player under network faults, this tree beside an earlier commit (default
# main): time to the first frame with trickling status pages, the longest wait of a click while
# a poll waits on a trickling or never-accepting station, and whether a 20 s drop ends in sound.
# Both programs are built with the station on 127.0.0.1:PORT and search hosts that refuse, then
# measured by bench/faults/measure.py in a private Xvfb and PulseAudio (scripts/with-test-env).
# Usage: bench/faults/run.sh [BEFORE_REF]      (about 15 minutes; KOVELINE_FAULT_PORT=8791)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
before=${1:-main}
port=${KOVELINE_FAULT_PORT:-8791}
out="$root/build-bench-faults"

if [ -z "${KOVELINE_BENCH_ENV:-}" ]; then
    settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DKOVELINE_STREAM_URL=http://127.0.0.1:$port/;stream/1"
              -DKOVELINE_ITUNES_SEARCH_HOST=127.0.0.1:1 -DKOVELINE_DEEZER_SEARCH_HOST=127.0.0.1:1)
    cmake -S "$root" -B "$out/after" -DKOVELINE_BUILD_TESTS=ON "${settings[@]}" >/dev/null
    cmake --build "$out/after" -j2 --target koveline-player koveline_bass xping xclose >/dev/null
    rm -rf "$out/before-src" && mkdir -p "$out/before-src"
    git -C "$root" archive "$before" | tar -x -C "$out/before-src"
    cmake -S "$out/before-src" -B "$out/before" -DKOVELINE_BUILD_TESTS=OFF "${settings[@]}" >/dev/null
    cmake --build "$out/before" -j2 --target koveline-player koveline_bass >/dev/null
    echo "before: $before ($(git -C "$root" rev-parse --short "$before")), after: this tree"
    KOVELINE_BENCH_ENV=1 exec "$root/scripts/with-test-env" "$0" "$@"
fi

for build in before after; do
    printf '%s: ' "$build"
    python3 "$root/bench/faults/measure.py" --player "$out/$build/koveline-player" --port "$port" \
        --station "$root/tests/e2e/fault_station.py" --xping "$out/after/xping" \
        --xclose "$out/after/xclose"
done
