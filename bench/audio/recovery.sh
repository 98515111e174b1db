#!/usr/bin/env bash
# Recovery and idle-output figures of the audio library, optionally side by side with another
# build of it (e.g. the previous commit's, to show before and after):
#   time from a station answering again (after 20 s away) to sound; the longest silence when a
#   station switches MP3 -> AAC on the same connection; time from BASS_ChannelPlay to sound
#   after 20 s with the output open and nothing playing; the sound server's CPU over 60 s while
#   the only stream is stopped.
# Usage: bench/audio/recovery.sh [OTHER_BUILD_DIR]   (a build dir holding audio_play_stream)
# Runs itself inside scripts/with-test-env (private PulseAudio with the null sink); no other
# client of that server runs while the CPU figure is taken.
set -euo pipefail
source "$(dirname "$0")/prepare.sh" "$@"
builds=("this:$build")
[ $# -gt 0 ] && builds+=("other:$1")

work=$(mktemp -d /tmp/koveline-audio-recovery.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
"$root/tests/audiolib/make_media.sh" "$work/media"
server=(python3 "$root/tests/audiolib/stream_server.py" "$work/media")
# Starts a stream server and sets port. Not called in a subshell: the server ends when the
# shell that started it does.
start_server() { # output file, extra arguments...
    local out=$1
    shift
    "${server[@]}" "$@" >"$out" &
    pids+=($!)
    for _ in $(seq 100); do grep -q PORT "$out" 2>/dev/null && break; sleep 0.1; done
    port=$(awk '/PORT/{print $2}' "$out")
}
measure=(python3 "$root/bench/audio/measure.py")

for entry in "${builds[@]}"; do
    name=${entry%%:*}
    driver=${entry#*:}/audio_play_stream
    echo "== $name build ($driver)"
    "${measure[@]}" station-back "$driver" "${server[@]}"
    start_server "$work/switch-$name.out" --seconds-per-file 8
    "${measure[@]}" codec-switch "$driver" \
        "http://127.0.0.1:$port/switch/tone440.mp3,tone440.aac"
    start_server "$work/plain-$name.out"
    for run in 1 2 3; do
        "${measure[@]}" play-after-idle "$driver" "http://127.0.0.1:$port/http/tone440.mp3" 20
    done
    "${measure[@]}" server-cpu-stopped "$driver" "http://127.0.0.1:$port/http/tone440.mp3" 60
done
