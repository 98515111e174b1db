#!/usr/bin/env bash
# Every kind of address a station may give, played by this tree's libbass.so: first sound per
# kind, sound back after a server restart, and the longest silence through a 5 s web server
# outage of an HLS stream. Real servers on loopback: Debian's icecast2 fed by ffmpeg, nginx in
# front of it (playlists, a redirect, TLS with a self-signed certificate), and ffmpeg's hls
# muxer writing a live stream into nginx's root. Runs in a private PulseAudio (null sink).
# Usage: bench/addresses/run.sh [ROUNDS]      (about 2 minutes a round; default 2 rounds)
set -euo pipefail
source "$(dirname "$0")/../audio/prepare.sh"
python3 "$root/bench/addresses/measure.py" --library "$build/libbass.so" --rounds "${1:-2}"
