#!/usr/bin/env bash
# The flood table: the whole player against stations and clients that flood it (a title in every
# ICY block, an Ogg comment every 100 ms, 1000 accessible actions), a close during an "Erreur"
# box and the media-player interface during a hanging start-up poll. Release and ASan+UBSan
# builds of this tree, each measured by bench/faults/flood.py in a private Xvfb, PulseAudio and
# session bus (scripts/with-test-env); with --loaded, again beside two `yes > /dev/null`.
# The station (tests/e2e/flood_station.py) listens on 127.0.0.1:PORT, which the builds use as
# their stream and as their two cover search hosts: each search is then one TLS handshake the
# station counts (and refuses).
# Each run's rows are printed as it ends; the flood table, one column per run, at the end.
# Usage: bench/faults/flood.sh [--loaded]      (about 15 minutes, 30 loaded; KOVELINE_FLOOD_PORT=8792)
#   KOVELINE_FLOOD_RUNS="release:idle asan:idle release:loaded" picks the runs and their order.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
port=${KOVELINE_FLOOD_PORT:-8792}
out="$root/build-bench-flood"

if [ -z "${KOVELINE_BENCH_ENV:-}" ]; then
    settings=("-DKOVELINE_STREAM_URL=http://127.0.0.1:$port/;stream/1"
              "-DKOVELINE_ITUNES_SEARCH_HOST=127.0.0.1:$port"
              "-DKOVELINE_DEEZER_SEARCH_HOST=127.0.0.1:$port" -DKOVELINE_BUILD_TESTS=ON)
    cmake -S "$root" -B "$out/release" -DCMAKE_BUILD_TYPE=Release "${settings[@]}" >/dev/null
    cmake -S "$root" -B "$out/asan" -DCMAKE_BUILD_TYPE=Debug \
        -DKOVELINE_SANITIZE=address,undefined "${settings[@]}" >/dev/null
    for build in release asan; do
        cmake --build "$out/$build" -j2 --target koveline-player koveline_bass xclose >/dev/null
    done
    KOVELINE_BENCH_ENV=1 exec "$root/scripts/with-test-env" "$0" "$@"
fi

runs=(release:idle asan:idle)
[ "${1:-}" = "--loaded" ] && runs+=(release:loaded asan:loaded)
[ -n "${KOVELINE_FLOOD_RUNS:-}" ] && read -r -a runs <<<"$KOVELINE_FLOOD_RUNS"
declare -A names=([release:idle]=Release [release:loaded]="Release, loaded" [asan:idle]=ASan
                  [asan:loaded]="ASan, loaded")
columns=()
for run in "${runs[@]}"; do
    build=${run%%:*} load=${run#*:}
    hogs=()
    if [ "$load" = loaded ]; then
        for _ in 1 2; do yes >/dev/null & hogs+=($!); done
    fi
    echo "== $build, $load machine"
    figures="$out/figures-$build-$load.json"
    rm -f "$figures"
    ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 "$root/bench/faults/flood.py" \
        --player "$out/$build/koveline-player" --port "$port" \
        --station "$root/tests/e2e/flood_station.py" \
        --burst "$root/tests/e2e/action_burst.py" --xclose "$out/release/xclose" \
        --json-out "$figures" || true
    for hog in "${hogs[@]}"; do kill "$hog"; done
    [ -s "$figures" ] && columns+=("${names[$run]:-$run}=$figures")
done
echo "== the flood table"
/usr/bin/python3 "$root/bench/faults/flood.py" --table "${columns[@]}"
