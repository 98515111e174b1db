#!/usr/bin/env bash
# The audio library's network thread (kv-stream: reading, decoding, converting) while playing the
# demo station (48 kHz MP3), for two builds side by side in each round, so that both see the
# same load: its CPU in per cent of a core over SECONDS, from /proc/PID/task/TID/schedstat.
# First audio_play_stream of each build (the library alone), then each build's player, pressed
# on play over its desktop bus (each player on a session bus of its own, so both can run).
# Ends with the memory the libraries that only libbass.so brings in hold in the last player
# (Rss, Pss, Private_Dirty from /proc/PID/smaps), FFmpeg's own and what FFmpeg pulls in apart.
# Usage: bench/audio/stream_thread.sh BEFORE_BUILD AFTER_BUILD [ROUNDS [SECONDS]]
#   (default 3 rounds of 30 s; builds with -DKOVELINE_BUILD_BENCH=ON, targets koveline-player,
#   koveline_bass, audio_play_stream; the players must be built for the demo station's port)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${KOVELINE_STREAM_THREAD_ENV:-}" ]; then
    [ $# -ge 2 ] || { sed -n '2,12p' "$0" >&2; exit 2; }
    for build in "$1" "$2"; do
        [ -x "$build/audio_play_stream" ] || { echo "no audio_play_stream in $build" >&2; exit 2; }
    done
    export KOVELINE_STREAM_THREAD_ENV=1 NO_AT_BRIDGE=1
    exec "$root/scripts/with-test-env" "$0" "$@"
fi
builds=("$(cd "$1" && pwd)" "$(cd "$2" && pwd)")
labels=(before after)
rounds=${3:-3}
seconds=${4:-30}
settle=8

work=$(mktemp -d /tmp/koveline-stream-thread.XXXXXX)
station=""
trap '[ -n "$station" ] && kill "$station" 2>/dev/null; rm -rf "$work"' EXIT
url=$(sed -n 's/^KOVELINE_STREAM_URL:[A-Z]*=//p' "${builds[0]}/CMakeCache.txt")
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' <<<"$url")
[ -n "$port" ] || { echo "the build plays $url, not a demo station on 127.0.0.1" >&2; exit 2; }
python3 "$root/tools/demo_station.py" --port "$port" --port-file "$work/port" >"$work/station.log" 2>&1 &
station=$!
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/station.log" >&2; exit 1; }

# The kv-stream thread's time on a processor, in ns, once it exists.
thread_ns() {
    local pid=$1 task
    for _ in $(seq 100); do
        for task in /proc/"$pid"/task/*; do
            [ "$(cat "$task/comm" 2>/dev/null)" = kv-stream ] && { awk '{print $1}' "$task/schedstat"; return; }
        done
        sleep 0.1
    done
    echo "no kv-stream thread in $pid" >&2
    return 1
}
thread_tid() {
    local task
    for task in /proc/"$1"/task/*; do
        [ "$(cat "$task/comm")" = kv-stream ] && basename "$task"
    done
}
percent() { awk -v a="$1" -v b="$2" -v s="$seconds" 'BEGIN {printf "%.3f", (b - a) / 1e7 / s}'; }

# A player on its own session bus, pressed on play; writes its kv-stream figure, and its smaps
# when asked, then quits.
cat >"$work/player.sh" <<'EOF'
#!/usr/bin/env bash
build=$1 seconds=$2 settle=$3 out=$4 smaps=$5
"$build/koveline-player" >/dev/null 2>&1 &
pid=$!
dest=(--session --dest=org.mpris.MediaPlayer2.koveline_player /org/mpris/MediaPlayer2)
for _ in $(seq 100); do
    dbus-send --print-reply "${dest[@]}" org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
    sleep 0.2
done
dbus-send "${dest[@]}" --type=method_call org.mpris.MediaPlayer2.Player.Play
sleep "$settle"
tid=""
for task in /proc/$pid/task/*; do [ "$(cat "$task/comm")" = kv-stream ] && tid=$(basename "$task"); done
if [ -n "$tid" ]; then
    a=$(awk '{print $1}' /proc/$pid/task/$tid/schedstat)
    sleep "$seconds"
    b=$(awk '{print $1}' /proc/$pid/task/$tid/schedstat)
    echo "$a $b" >"$out"
    [ -n "$smaps" ] && cp /proc/$pid/smaps "$smaps"
fi
kill $pid
wait $pid 2>/dev/null || true
EOF
chmod +x "$work/player.sh"

printf '| round | what | kv-stream %% of a core, %s |\n|---|---|---|\n' "${labels[*]}"
for round in $(seq "$rounds"); do
    pids=()
    for i in 0 1; do
        # Each driver with its own build's library (its run path names the folder it was built in).
        LD_LIBRARY_PATH="${builds[$i]}" "${builds[$i]}/audio_play_stream" "$url" $((seconds + settle + 4)) >/dev/null 2>&1 &
        pids+=($!)
    done
    sleep "$settle"
    start=() figures=()
    for i in 0 1; do start[i]=$(thread_ns "${pids[$i]}"); done
    sleep "$seconds"
    for i in 0 1; do figures[i]=$(percent "${start[$i]}" "$(thread_ns "${pids[$i]}")"); done
    wait "${pids[@]}" || true
    echo "| $round | audio_play_stream | ${figures[*]} |"
    if [ -x "${builds[0]}/koveline-player" ] && [ -x "${builds[1]}/koveline-player" ]; then
        players=()
        for i in 0 1; do
            smaps=""
            [ "$round" = "$rounds" ] && [ "$i" = 1 ] && smaps="$work/smaps"
            dbus-run-session -- "$work/player.sh" "${builds[$i]}" "$seconds" "$settle" \
                "$work/player$i" "$smaps" &
            players+=($!)
        done
        wait "${players[@]}" || true
        figures=()
        for i in 0 1; do
            read -r a b <"$work/player$i" || { echo "player $i played nothing" >&2; exit 1; }
            figures[i]=$(percent "$a" "$b")
        done
        echo "| $round | koveline-player | ${figures[*]} |"
    fi
done

[ -s "$work/smaps" ] || exit 0
# The libraries libbass.so maps that the player does not link itself, by file name.
names() { ldd "$1" | awk '$3 ~ /^\// {print $3}' | xargs -n1 readlink -f | xargs -n1 basename | sort -u; }
names "${builds[1]}/libbass.so" >"$work/bass"
names "${builds[1]}/koveline-player" >"$work/player"
names "$(ldconfig -p | awk '$1 == "libpulse.so.0" {print $NF; exit}')" >"$work/pulse"
comm -23 "$work/bass" "$work/player" >"$work/only-bass"
python3 - "$work/smaps" "$work/only-bass" "$work/pulse" <<'EOF'
import collections, os, re, sys
smaps, only, pulse = sys.argv[1:]
only = set(open(only).read().split())
pulse = set(open(pulse).read().split())
totals = collections.defaultdict(lambda: [0, 0, 0])
name = None
for line in open(smaps):
    head = re.match(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$', line)
    if head:
        name = os.path.basename(head.group(1)) if head.group(1) else None
        continue
    key = line.split(':')[0]
    if name in only and key in ('Rss', 'Pss', 'Private_Dirty'):
        totals[name][('Rss', 'Pss', 'Private_Dirty').index(key)] += int(line.split()[1])
groups = {'FFmpeg (libav*, libsw*)': [], 'libpulse and what it needs': [],
          'what FFmpeg pulls in besides': []}
for lib in totals:
    if re.match(r'lib(av|sw)', lib):
        groups['FFmpeg (libav*, libsw*)'].append(lib)
    elif lib.startswith('libpulse') or lib in pulse:
        groups['libpulse and what it needs'].append(lib)
    else:
        groups['what FFmpeg pulls in besides'].append(lib)
print('\n| libraries only libbass.so maps, in the playing player | count | Rss KiB | Pss KiB | Private_Dirty KiB |')
print('|---|---|---|---|---|')
for group, libs in groups.items():
    sums = [sum(totals[lib][k] for lib in libs) for k in range(3)]
    print(f'| {group} | {len(libs)} | {sums[0]} | {sums[1]} | {sums[2]} |')
print('\n| the ten largest of what FFmpeg pulls in | Rss KiB | Pss KiB | Private_Dirty KiB |')
print('|---|---|---|---|')
for lib in sorted(groups['what FFmpeg pulls in besides'], key=lambda l: -totals[l][0])[:10]:
    print(f'| {lib} | {totals[lib][0]} | {totals[lib][1]} | {totals[lib][2]} |')
EOF
