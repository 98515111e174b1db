#!/usr/bin/env bash
# Every kind of address a station may give, played by this tree's libbass.so: first sound per
# kind, sound back after a server restart, and the longest silence through a 5 s web server
# outage of an HLS stream. Real servers on loopback: Debian's icecast2 fed by ffmpeg, nginx in
# front of it (playlists, a redirect, TLS with a self-signed certificate), and ffmpeg's hls
# muxer writing a live stream into nginx's root. Runs in a private PulseAudio (null sink).
# With --peers, the same addresses played by this library, Goodvibes and mpv one after another,
# timed by what the null sink's monitor hears (bench/addresses/peers.py).
# Usage: bench/addresses/run.sh [--peers] [ROUNDS]   (2-3 minutes a round per player; 2 rounds)
set -euo pipefail
source "$(dirname "$0")/../audio/prepare.sh"
script=measure.py
if [ "${1:-}" = --peers ]; then
    script=peers.py
    shift
fi
python3 "$root/bench/addresses/$script" --library "$build/libbass.so" --rounds "${1:-2}"
