# Sourced by the benchmarks that run the built player, with the script's arguments: sets root
# (the project) and build (KOVELINE_BUILD_DIR, default build/, which must hold koveline-player),
# then runs the calling script again inside scripts/with-test-env (a private Xvfb, PulseAudio
# and session bus), unless it already runs there.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${KOVELINE_BUILD_DIR:-$root/build}" && pwd)
if [ -z "${KOVELINE_TEST_ENV:-}" ]; then
    [ -x "$build/koveline-player" ] || { echo "no player in $build: build it first" >&2; exit 2; }
    KOVELINE_TEST_ENV=1 exec "$root/scripts/with-test-env" "$0" "$@"
fi
