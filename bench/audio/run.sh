#!/usr/bin/env bash
# Audio library benchmark against mpv on the same loopback stream: CPU seconds per minute of
# playback, time to first audible sample (after creation, and for a play after 10 s stopped),
# and the spectrum's lag behind what is heard.
# Usage: bench/audio/run.sh [seconds of playback for the CPU figure, default 60]
# Runs itself inside scripts/with-test-env (private PulseAudio with the null sink).
set -euo pipefail
seconds=${1:-60}
source "$(dirname "$0")/prepare.sh" "$@"

work=$(mktemp -d /tmp/koveline-audio-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

"$root/tests/audiolib/make_media.sh" "$work/media"

python3 "$root/tests/audiolib/stream_server.py" "$work/media" >"$work/server.out" &
pids+=($!)
for _ in $(seq 100); do grep -q PORT "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/PORT/{print $2}' "$work/server.out")
url="http://127.0.0.1:$port/http/tone440.mp3"
python3 "$root/tests/audiolib/stream_server.py" "$work/media" --burst 0 >"$work/slow.out" &
pids+=($!)
for _ in $(seq 100); do grep -q PORT "$work/slow.out" 2>/dev/null && break; sleep 0.1; done
slowport=$(awk '/PORT/{print $2}' "$work/slow.out")

# A silent low-latency client keeps the null sink waking every few ms, as a real device does;
# otherwise the first stream after a quiet spell waits for the sink's long idle block.
pacat --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 </dev/zero &
pids+=($!)
silent=$!
sleep 1

echo "== CPU for $seconds s of playback (MP3 128 kb/s, 44100 Hz stereo, loopback HTTP)"
lib=$( { /usr/bin/time -f "%U %S" "$driver" "$url" "$seconds" >/dev/null; } 2>&1 | tail -1)
mpv=$( { /usr/bin/time -f "%U %S" mpv --no-config --no-video --ao=pulse --really-quiet \
    --length="$seconds" "$url" >/dev/null; } 2>&1 | tail -1)
awk -v l="$lib" -v m="$mpv" -v s="$seconds" 'BEGIN {
    split(l, a, " "); split(m, b, " ");
    lc = (a[1] + a[2]) * 60 / s; mc = (b[1] + b[2]) * 60 / s;
    printf "libbass.so: %.2f CPU s per minute (user %s, system %s)\n", lc, a[1], a[2];
    printf "mpv --no-video: %.2f CPU s per minute (user %s, system %s)\n", mc, b[1], b[2];
    printf "ratio libbass.so / mpv: %.2f\n", lc / mc }'

first_audio() { # label, URL
    echo "-- $1"
    for run in 1 2 3; do
        python3 "$root/bench/audio/measure.py" first-audio lib "$driver" "$2" |
            awk '/^first_audio_ms/ {c = $2} /launch/ {l = $2}
                 END {printf "libbass.so: %s ms from BASS_StreamCreateURL, %s ms from driver start\n", c, l}'
        python3 "$root/bench/audio/measure.py" first-audio mpv "$2" |
            awk '/launch/ {printf "mpv: %s ms from process start\n", $2}'
    done
}
echo "== time to first audible sample (monitor of the null sink), three runs each"
first_audio "server sends a 2 s burst, then real time (as stream servers do)" "$url"
first_audio "server sends in real time from the first byte" \
    "http://127.0.0.1:$slowport/http/tone440.mp3"

echo "== spectrum lag behind the monitor (tone switching 440/1000 Hz every 0.5 s, 20 s)"
python3 "$root/bench/audio/measure.py" lag "$driver" "http://127.0.0.1:$port/http/switch.mp3" 20

# Play after Stop: the stream played 3 s, stopped 10 s (the library meanwhile lets go of its
# stream to the sound server), played again. The pre-buffer is filled again from the live
# stream, so about 0.5 s of this is the station's own pace. Measured with the silent client
# (as with a real device), then without it, with a short-latency recorder and with a long one
# (which leaves the null sink on its long idle blocks, as an idle sink with no client is).
echo "== BASS_ChannelPlay after 10 s stopped to first audible sample, three runs each"
after_stop() { # label, recorder latency ms
    echo "-- $1"
    for run in 1 2 3; do
        python3 "$root/bench/audio/measure.py" play-after-stop "$driver" "$url" 10 "$2"
    done
}
after_stop "silent low-latency client connected, recorder 5 ms" 5
kill "$silent"
sleep 1
after_stop "no other client, recorder 5 ms" 5
after_stop "no other client, recorder 2000 ms" 2000
