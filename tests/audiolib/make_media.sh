#!/usr/bin/env bash
# Generates the audio library tests' tone files into the folder given (nothing large is kept in
# the repository): a 440 Hz sine at amplitude 0.9 in each codec, and the two halves of a stream
# whose format changes (44100 Hz stereo, then 22050 Hz mono, same pitch).
set -euo pipefail
dir=$1
mkdir -p "$dir"
tone() { # seconds, rate, channels
    local expr="0.9*sin(2*PI*440*t)"
    [ "$3" = 2 ] && expr="$expr|$expr"
    echo "aevalsrc=$expr:s=$2:d=$1"
}
enc() { ffmpeg -nostdin -v error -y -f lavfi -i "$1" "${@:2}"; }
enc "$(tone 20 44100 2)" -c:a libmp3lame -b:a 128k "$dir/tone440.mp3"
enc "$(tone 20 44100 2)" -c:a aac -b:a 128k -f adts "$dir/tone440.aac"
enc "$(tone 20 44100 2)" -c:a libvorbis -q:a 4 "$dir/tone440.ogg"
enc "$(tone 20 48000 2)" -c:a libopus -b:a 96k "$dir/tone440.opus"
# No Xing or ID3 headers: the two files are played back to back as one stream.
enc "$(tone 3 44100 2)" -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 "$dir/change_a.mp3"
enc "$(tone 3 22050 1)" -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 "$dir/change_b.mp3"
# 440 Hz and 1000 Hz taking turns every 0.5 s: when the spectrum turns, against when it is heard.
enc 'aevalsrc=0.9*sin(2*PI*t*if(lt(mod(t\,1)\,0.5)\,440\,1000)):s=44100:d=20' \
    -c:a libmp3lame -b:a 128k "$dir/switch.mp3"
# A tone that steps up 100 Hz every second (400 Hz in the first second, 2300 Hz in the last):
# what is heard tells which second of the stream it is, so live audio and stale audio differ.
enc 'aevalsrc=0.9*sin(2*PI*t*(400+100*floor(t))):s=44100:d=20' -c:a libmp3lame -b:a 128k \
    "$dir/steps.mp3"
# Two songs for the metadata carried in the stream: 2 s of 440 Hz, then 2 s of 1000 Hz, played
# back to back (no Xing or ID3 headers) with a title before each.
enc "$(tone 2 44100 2)" -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 "$dir/song_low.mp3"
enc 'aevalsrc=0.9*sin(2*PI*1000*t)|0.9*sin(2*PI*1000*t):s=44100:d=2' -c:a libmp3lame -b:a 128k \
    -write_xing 0 -id3v2_version 0 "$dir/song_high.mp3"
# An Ogg Vorbis station's song: its title comes in the comment header, before its first audio.
enc "$(tone 20 44100 2)" -c:a libvorbis -q:a 4 -metadata artist="Koveline test" \
    -metadata title="Ogg song" "$dir/titled.ogg"
