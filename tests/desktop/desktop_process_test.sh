#!/usr/bin/env bash
# The real executable on the session bus: a second instance takes a name of its own, a cache
# folder that cannot be written leaves Metadata without artUrl (and nothing else changes), and
# Quit over the bus ends each player with exit status 0. Usage: $0 path/to/koveline-player
set -uo pipefail
player=$1
work=$(mktemp -d /tmp/koveline-desktop.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { # the players' own output says what ended them, before the folder goes
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log" >&2; tail -n 60 "$log" >&2; }; done
    exit 1
}

name=org.mpris.MediaPlayer2.koveline_player
call() { # bus name, method, arguments...
    local dest=$1 method=$2
    shift 2
    timeout 30 gdbus call --session -d "$dest" -o /org/mpris/MediaPlayer2 -m "$method" "$@"
}
metadata() { call "$1" org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player Metadata; }
wait_for_name() {
    for _ in $(seq 300); do
        call "$1" org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2 Identity \
            >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

mkdir -p "$work/cache"
XDG_CACHE_HOME="$work/cache" "$player" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for_name "$name" || fail "the first player did not take $name"

# The second player's cache "folder" is a file: nothing can be written under it.
touch "$work/not-a-folder"
XDG_CACHE_HOME="$work/not-a-folder" "$player" >"$work/second.log" 2>&1 &
second=$!
pids+=("$second")
wait_for_name "$name.instance$second" || fail "the second player did not take $name.instance$second"

first_meta=$(metadata "$name") || fail "no Metadata from the first player"
second_meta=$(metadata "$name.instance$second") || fail "no Metadata from the second player"
echo "first:  $first_meta"
echo "second: $second_meta"
grep -q "'mpris:artUrl': <'file://$work/cache/koveline-player/cover-$first-" <<<"$first_meta" ||
    fail "first player: no artUrl in its cache"
grep -q "artUrl" <<<"$second_meta" && fail "second player: artUrl with an unwritable cache"
grep -q "'mpris:trackid'" <<<"$second_meta" || fail "second player: no trackid"

for pid in "$second" "$first"; do
    dest=$name
    [ "$pid" = "$second" ] && dest=$name.instance$second
    call "$dest" org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit refused by $pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "player $pid still running 30 s after Quit"
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "player $pid exited with $status"
done
leftover=$(ls "$work/cache/koveline-player")
[ -z "$leftover" ] || fail "covers left in the cache: $leftover"
echo "PASS"
