#!/usr/bin/env bash
# Runs a command as a native Wayland client of a private headless Weston (no X11 display in
# its environment), then stops Weston. Needs XDG_RUNTIME_DIR (scripts/with-test-env sets it).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
: "${XDG_RUNTIME_DIR:?XDG_RUNTIME_DIR must name a private folder}"

socket="koveline-wayland-$$"
log=$(mktemp /tmp/koveline-weston.XXXXXX)
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$log" 2>&1 &
weston_pid=$!
cleanup() {
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
    rm -f "$log"
}
trap cleanup EXIT
for _ in $(seq 300); do
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { echo "Weston did not start" >&2; cat "$log" >&2; exit 1; }

set +e
env -u DISPLAY WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland "$@"
