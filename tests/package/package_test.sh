#!/usr/bin/env bash
# The Debian package as a listener gets it: built by scripts/package, checked by lintian and by
# the desktop-entry and AppStream validators, composed into a software centre's catalog, then
# unpacked into a scratch root (dpkg -x) and started from there through its /usr/bin link under
# the test display and sound server: its window opens and the demo station is heard on the null
# sink. Needs scripts/with-test-env (Xvfb, PulseAudio with the null sink koveline_null).
# Usage: package_test.sh XCLOSE    (XCLOSE: the tests' helper that closes a window the way a
#                                   window manager's close button does)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
xclose=$1
work=$(mktemp -d /tmp/koveline-package.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
    exit 1
}
wait_for() { # seconds, command...: polls the command until it succeeds or the time is up
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.2
    done
}

# The stream URL is compiled in, so the package under test is built for a demo station started
# first on a port the system picked: the default port 8750 may be held by a running player's
# station (scripts/run) or by another build on a shared machine. The cover search hosts point at
# a closed port, so nothing leaves the machine.
# Its port file comes once it can send audio: on a first start, once its music is made (about
# 13 s of processor time, a minute or more on a busy machine), kept in the build folder after.
python3 "$root/tools/demo_station.py" --port 0 --port-file "$work/port" --song-seconds 30 \
    --cache "${KOVELINE_PACKAGE_BUILD_DIR:-$root/build-package-test}/station-music" \
    >"$work/station.log" 2>&1 &
pids+=($!)
wait_for 180 test -s "$work/port" || fail "the demo station did not start"
port=$(cat "$work/port")
# KOVELINE_PACKAGE_BUILD_DIR: a folder scripts/package built before (scripts/test's normal
# build), so that only the station settings are compiled again.
"$root/scripts/package" --build-dir "${KOVELINE_PACKAGE_BUILD_DIR:-$root/build-package-test}" \
    --output-dir "$work/out" -DKOVELINE_BUILD_TESTS=OFF -DKOVELINE_WERROR=ON \
    "-DKOVELINE_STREAM_URL=http://127.0.0.1:$port/;stream/1" \
    -DKOVELINE_ITUNES_SEARCH_HOST=127.0.0.1:1 -DKOVELINE_DEEZER_SEARCH_HOST=127.0.0.1:1 >/dev/null
version=$(sed -n 's/^project(KovelinePlayer VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb="$work/out/koveline-player_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); built: $(ls "$work/out")"

echo "-- lintian"
# Left at information level, not failing: binary-has-unneeded-section .comment (the compiler's
# version string, which CPack's strip keeps).
lintian --fail-on error,warning --display-info "$deb" || fail "lintian found errors or warnings"

# Both the program (GTK) and its audio library (FFmpeg, PulseAudio) bring their dependencies.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libcurl4 libavformat libpulse0; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

scratch="$work/root"
dpkg -x "$deb" "$scratch"
share="$scratch/usr/share"
for f in usr/lib/koveline-player/koveline-player usr/lib/koveline-player/libbass.so \
         usr/share/applications/koveline-player.desktop \
         usr/share/icons/hicolor/256x256/apps/koveline-player.png \
         usr/share/man/man1/koveline-player.1.gz usr/share/doc/koveline-player/copyright \
         usr/share/doc/koveline-player/changelog.gz; do
    [ -f "$scratch/$f" ] || fail "missing from the package: $f"
done
[ "$(readlink "$scratch/usr/bin/koveline-player")" = ../lib/koveline-player/koveline-player ] ||
    fail "usr/bin/koveline-player is not the link into lib/koveline-player"

echo "-- desktop-file-validate, appstreamcli validate"
desktop-file-validate "$share/applications/koveline-player.desktop" ||
    fail "desktop entry invalid"
metainfo=$(ls "$share"/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "$metainfo" || fail "AppStream metadata invalid"
grep -q "<id>$(basename "$metainfo" .metainfo.xml)</id>" "$metainfo" ||
    fail "the metadata's file name and id differ"
grep -q '<launchable type="desktop-id">koveline-player.desktop</launchable>' "$metainfo" ||
    fail "the metadata does not launch koveline-player.desktop"

# What a software centre shows comes from the catalog composed from the package's files: the
# metadata joined with its desktop entry (the categories come from there) and the icon.
echo "-- appstreamcli compose"
appstreamcli compose --no-net --origin koveline --result-root="$work/catalog" "$scratch" \
    >"$work/compose.log" 2>&1 || fail "appstreamcli compose failed"
catalog=$(zcat "$work"/catalog/usr/share/swcatalog/xml/koveline.xml.gz)
for want in '<name>Koveline Player</name>' '<description>' '<description xml:lang="fr">' \
            '<icon type="cached"' '<category>Audio</category>' "<release type=\"stable\" version=\"$version\""; do
    [[ "$catalog" == *"$want"* ]] || fail "the composed catalog lacks $want"
done
ls "$work"/catalog/usr/share/swcatalog/icons/koveline/128x128/*.png >/dev/null ||
    fail "no icon in the composed catalog"

echo "-- the installed player plays the station"
parec -d koveline_null.monitor --format=float32le --rate=44100 --channels=2 --raw \
    --latency-msec=20 >"$work/heard.raw" 2>"$work/parec.log" &
pids+=($!)
(cd / && exec env -u LD_LIBRARY_PATH "$scratch/usr/bin/koveline-player" >"$work/player.log" 2>&1) &
player=$!
pids+=("$player")
player_window() {
    kill -0 "$player" 2>/dev/null || fail "the player ended early"
    # This player's own window: one left on the display by an earlier test's player would
    # otherwise take the clicks.
    window=$(xdotool search --all --onlyvisible --pid "$player" --name '^Koveline Player$' \
        2>/dev/null | head -1)
    [ -n "$window" ]
}
wait_for 120 player_window || fail "the player's window did not open"
grep -q "$scratch/usr/lib/koveline-player/libbass.so" "/proc/$player/maps" ||
    fail "the player did not load the packaged libbass.so"

# The play button's centre is at (482, 362) in canvas pixels, two pixels a point, and the
# 220-point-high canvas lies under the menu bar at the window's bottom.
# The window may still grow once mapped (the menu bar joins it): the height is read when it has
# stayed the same for half a second, and again for every press.
window_height() {
    xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p'
}
settled_height() {
    local before
    before=$(window_height)
    sleep 0.5
    [ -n "$before" ] && [ "$before" = "$(window_height)" ]
}
press_play() {
    wait_for 20 settled_height || true
    local height
    height=$(window_height)
    xdotool mousemove --window "$window" 241 $((height - 220 + 181)) click 1
}
press_play
heard() { # the root mean square of the last second heard on the null sink is above 0.01
    python3 - "$work/heard.raw" <<'EOF'
import array, math, sys
data = open(sys.argv[1], "rb").read()
samples = array.array("f", data[len(data) // 4 * 4 - 44100 * 2 * 4:])
sys.exit(0 if len(samples) == 88200 and math.sqrt(sum(s * s for s in samples) / len(samples)) > 0.01 else 1)
EOF
}
# A press that reaches a window still busy starting is queued, not lost; one more press, should
# the first go astray on a loaded machine, only restarts the stream.
wait_for 60 heard || { press_play; wait_for 90 heard; } ||
    fail "nothing heard on the null sink after pressing play"
echo "heard the station"

"$xclose" "$window"
for _ in $(seq 150); do kill -0 "$player" 2>/dev/null || break; sleep 0.2; done
kill -0 "$player" 2>/dev/null && fail "the player did not end after its window was closed"
wait "$player" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the player ended with status $status"
echo "package test passed"
