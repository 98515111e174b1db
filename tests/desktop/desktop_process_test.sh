#!/usr/bin/env bash
# The real executable on the session bus: a second launch presents the first player and ends, a
# cache folder that cannot be written leaves Metadata without artUrl (and nothing else changes),
# two launches at once leave one player, and Quit over the bus ends each player with exit
# status 0. Usage: $0 path/to/koveline-player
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

# Openbox stands for the desktop: it is what minimises, and what un-minimises when asked. It
# manages the screen before the first player starts, as a desktop does: started while the
# player's window was being mapped, it sometimes took the map request and never managed the
# window, which stayed unmapped (about one start in three beside two busy loops under ASan).
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
openbox >"$work/openbox.log" 2>&1 &
wm=$!
pids+=("$wm")
for _ in $(seq 300); do
    managed && break
    # A start that finds no display in its first moments ends at once: start it again.
    if ! kill -0 "$wm" 2>/dev/null; then
        openbox >>"$work/openbox.log" 2>&1 &
        wm=$!
        pids+=("$wm")
    fi
    sleep 0.1
done
managed || fail "openbox did not manage the screen within 30 s"

mkdir -p "$work/cache"
XDG_CACHE_HOME="$work/cache" "$player" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
wait_for_name "$name" || fail "the first player did not take $name"

# A second launch presents the first player's window, minimised or not, and ends with status 0
# within a second, without a name of its own on the bus.
# The name comes before the window (the desktop may call at once), and under a sanitizer on a
# busy machine the first frame can take seconds more: this bounds a hang, not the start-up.
window=
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^Koveline Player$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    # Whether the window exists and how it is mapped tells a lost map from a player that hangs.
    xwininfo -root -tree 2>&1 | grep -F 'Koveline Player' >&2
    fail "the first player's window did not show"
fi
hidden() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; }
for _ in $(seq 50); do
    xdotool windowminimize "$window" 2>/dev/null
    hidden && break
    sleep 0.2
done
hidden || fail "the window manager did not minimise the player"
start=$(date +%s%N)
XDG_CACHE_HOME="$work/cache" timeout 30 "$player" >"$work/second.log" 2>&1
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "second launch: status $status after $elapsed_ms ms"
[ "$status" -eq 0 ] || fail "the second launch ended with status $status"
# A hang, not the speed (the second launch's time is a benchmark figure, printed above).
[ "$elapsed_ms" -lt 30000 ] || fail "the second launch took $elapsed_ms ms to end"
for _ in $(seq 50); do hidden || break; sleep 0.1; done
hidden && fail "the first player's window is still minimised"
[ "$(xdotool getactivewindow)" = "$window" ] || fail "the first player's window is not the active one"
names=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.ListNames)
grep -q "$name.instance" <<<"$names" && fail "a second media-player name: $names"

# A cache "folder" that is a file: nothing can be written under it; Metadata then has no
# artUrl and nothing else changes. (Run after the first player: one player at a time.)
first_meta=$(metadata "$name") || fail "no Metadata from the first player"
echo "first:  $first_meta"
grep -q "'mpris:artUrl': <'file://$work/cache/koveline-player/cover-$first-" <<<"$first_meta" ||
    fail "first player: no artUrl in its cache"
quit() { # pid, bus name
    call "$2" org.mpris.MediaPlayer2.Quit >/dev/null || fail "Quit refused by $1"
    for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$1" 2>/dev/null && fail "player $1 still running 30 s after Quit"
    wait "$1"
    status=$?
    [ "$status" -eq 0 ] || fail "player $1 exited with $status"
}
quit "$first" "$name"
touch "$work/not-a-folder"
XDG_CACHE_HOME="$work/not-a-folder" "$player" >"$work/unwritable.log" 2>&1 &
second=$!
pids+=("$second")
wait_for_name "$name" || fail "the player with an unwritable cache did not take $name"
second_meta=$(metadata "$name") || fail "no Metadata from the player with an unwritable cache"
echo "unwritable cache: $second_meta"
grep -q "artUrl" <<<"$second_meta" && fail "artUrl with an unwritable cache"
grep -q "'mpris:trackid'" <<<"$second_meta" || fail "no trackid with an unwritable cache"
quit "$second" "$name"
leftover=$(ls "$work/cache/koveline-player")
[ -z "$leftover" ] || fail "covers left in the cache: $leftover"

# Two launches at the same moment (a double click): one player stays, the other ends with
# status 0 without waiting for the first's start-up, and one media-player name is on the bus.
start=$(date +%s%N)
XDG_CACHE_HOME="$work/cache" "$player" >"$work/twin1.log" 2>&1 &
twin1=$!
XDG_CACHE_HOME="$work/cache" "$player" >"$work/twin2.log" 2>&1 &
twin2=$!
pids+=("$twin1" "$twin2")
ended= stayed=
for _ in $(seq 600); do
    for pid in "$twin1" "$twin2"; do kill -0 "$pid" 2>/dev/null || ended=$pid; done
    [ -n "$ended" ] && break
    sleep 0.05
done
[ -n "$ended" ] || fail "two launches at once: both still run after 30 s"
wait "$ended"
status=$?
echo "two launches at once: one ended with status $status after $((($(date +%s%N) - start) / 1000000)) ms"
[ "$status" -eq 0 ] || fail "the launch that ended had status $status"
stayed=$([ "$ended" = "$twin1" ] && echo "$twin2" || echo "$twin1")
wait_for_name "$name" || fail "the player that stayed has no $name"
kill -0 "$stayed" 2>/dev/null || fail "both launches ended"
names=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.ListNames)
grep -q "$name.instance" <<<"$names" && fail "a second media-player name: $names"
quit "$stayed" "$name"
echo "PASS"
