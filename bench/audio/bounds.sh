#!/usr/bin/env bash
# What the listener feels of the output's buffer, measured on the null sink's monitor: BASS_ChannelPlay
# to first sound (the stream created first, its pre-buffer full, as after a press on play),
# BASS_ChannelStop to the last sound, a volume change (1 -> 0.25) to the tone heard at half its
# level, and the spectrum's lag behind what is heard. RUNS runs of each, alternating with another
# build of the library when one is given (e.g. one made before a change), all in one session.
# Usage: bench/audio/bounds.sh [RUNS [OTHER_BUILD_DIR]]    (default 5 runs)
# Runs itself inside scripts/with-test-env (private PulseAudio with the null sink); builds
# build-bench/ (RelWithDebInfo); OTHER_BUILD_DIR holds the other libbass.so, which this build's
# driver loads in place of its own (LD_LIBRARY_PATH goes before the driver's RUNPATH).
set -euo pipefail
runs=${1:-5}
other=${2:-}
source "$(dirname "$0")/prepare.sh" "$@"
libraries=("this:$build")
[ -n "$other" ] && libraries+=("other:$(cd "$other" && pwd)")

work=$(mktemp -d /tmp/koveline-audio-bounds.XXXXXX)
server=""
silent=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; [ -n "$silent" ] && kill "$silent" 2>/dev/null
      rm -rf "$work"' EXIT
"$root/tests/audiolib/make_media.sh" "$work/media"
python3 "$root/tests/audiolib/stream_server.py" "$work/media" >"$work/server.out" &
server=$!
for _ in $(seq 100); do grep -q PORT "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/{print $2}' "$work/server.out")
tone="http://127.0.0.1:$port/http/tone440.mp3"
# A silent low-latency client keeps the null sink rendering, as a real device does (run.sh);
# without one the first stream of a driver can wait 0.5-2 s for the sink's idle block, with
# either library.
pacat --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 </dev/zero &
silent=$!
sleep 1
switch="http://127.0.0.1:$port/http/switch.mp3"

for run in $(seq "$runs"); do
    for entry in "${libraries[@]}"; do
        name=${entry%%:*}
        m() { LD_LIBRARY_PATH=${entry#*:} python3 "$root/bench/audio/measure.py" "$@"; }
        echo "$name run $run: $(m play-to-sound "$driver" "$tone") $(m stop-silence "$driver" "$tone")" \
            "$(m volume-heard "$driver" "$tone")" \
            "$(m lag "$driver" "$switch" 10 | tr '\n' ' ')"
    done
done
