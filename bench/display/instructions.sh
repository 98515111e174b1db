#!/usr/bin/env bash
# Instructions per playing frame and visualizer, counted by callgrind, which a busy machine does
# not change: a tick of display_bench's drawPlayingTick (drawn only) and presentPlayingTick
# (drawn and presented in a window: the half-size update and the copy to the X server, on the
# player's side), everything drawMainScreen runs, divided by its calls. Runs in a private Xvfb.
# Usage: bench/display/instructions.sh   (KOVELINE_BUILD_DIR=build-foo, default build/, built
#        with -DKOVELINE_BUILD_BENCH=ON; needs valgrind)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${KOVELINE_BUILD_DIR:-$root/build}" && pwd)
bench="$build/display_bench"
if [ -z "${KOVELINE_TEST_ENV:-}" ]; then
    [ -x "$bench" ] || { echo "no $bench: configure with -DKOVELINE_BUILD_BENCH=ON" >&2; exit 2; }
    command -v valgrind >/dev/null || { echo "missing: valgrind (apt-get install valgrind)" >&2; exit 2; }
    KOVELINE_TEST_ENV=1 exec "$root/scripts/with-test-env" "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions of every call of FUNCTION (all it calls included) per call, from a callgrind file.
per_frame() {
    python3 - "$1" "$2" <<'PY'
import re, subprocess, sys
path, function = sys.argv[1], sys.argv[2]
names, callee, calls = {}, None, 0
for line in open(path):
    m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
    if m:
        if m.group(2):
            names[m.group(1)] = m.group(2).strip()
        if line.startswith("cfn="):
            callee = names.get(m.group(1))
        continue
    if line.startswith("calls=") and callee == function:
        calls += int(line.split("=")[1].split()[0])
out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                     capture_output=True, text=True).stdout
total = 0
for line in out.splitlines():
    m = re.match(r"\s*([\d,]+)\s.*:" + re.escape(function) + r"\s", line + " ")
    if m:
        total = int(m.group(1).replace(",", ""))
        break
print(f"{total / calls:,.0f}" if calls and total else "–")
PY
}

names=(Ligne Barres "Barres miroir" Cercle Rayons Oscilloscope)
echo "| visualizer | drawn, instructions per frame | drawn and presented, instructions per frame |"
echo "|---|---|---|"
for mode in 0 1 2 3 4 5; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$mode" \
        --toggle-collect='drawnFrame()' --toggle-collect='presentedFrame()' "$bench" \
        --benchmark_filter="^(draw|present)PlayingTick/$mode\$" --benchmark_min_time=1 \
        >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
    echo "| ${names[$mode]} | $(per_frame "$work/$mode" "drawnFrame()") | $(per_frame "$work/$mode" "presentedFrame()") |"
done
