# Sourced by the audio library's benchmarks, with their arguments: runs the calling script again
# inside scripts/with-test-env (a private PulseAudio with the null sink) unless it already runs
# there, then builds the benchmark driver and the library into build-bench/ (RelWithDebInfo).
# Sets root, build and driver.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${KOVELINE_BENCH_ENV:-}" ]; then
    KOVELINE_BENCH_ENV=1 exec "$root/scripts/with-test-env" "$0" "$@"
fi
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVELINE_BUILD_BENCH=ON \
    -DKOVELINE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target audio_play_stream koveline_bass >/dev/null
driver="$build/audio_play_stream"
