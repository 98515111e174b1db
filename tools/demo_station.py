#!/usr/bin/env python3
"""Koveline demo station: a small stand-in for the stream server the player talks to.

Serves on 127.0.0.1 only:
  /;stream/1               endless MP3 (generated at start with ffmpeg), paced in real time
                           after an initial burst, with ICY metadata when the client asks
  /stats?json=1            JSON statistics with "songtitle" and a "streams" array
  /7.html, /7.html?sid=1   <html><body>currentlisteners,streamstatus,peaklisteners,
                           maxlisteners,uniquelisteners,bitrate,songtitle</body></html>
The "now playing" title walks through a playlist of real songs, one every --song-seconds.

Usage: python3 tools/demo_station.py [--port 8750] [--song-seconds 40] [--port-file FILE]
"""
import argparse
import http.server
import json
import os
import subprocess
import sys
import threading
import time

PLAYLIST = [
    ("Daft Punk", "Get Lucky"),
    ("Édith Piaf", "La vie en rose"),
    ("Earth, Wind & Fire", "September"),
    ("Stromae", "Alors on danse"),
    ("Queen", "Don't Stop Me Now"),
    ("Fleetwood Mac", "Dreams"),
    ("Michael Jackson", "Billie Jean"),
    ("Françoise Hardy", "Tous les garçons et les filles"),
    ("Phoenix", "1901"),
    ("ABBA", "Dancing Queen"),
    ("Air", "Sexy Boy"),
    ("The Beatles", "Here Comes the Sun"),
    ("Nina Simone", "Feeling Good"),
    ("Bob Marley & The Wailers", "Could You Be Loved"),
    ("Christine and the Queens", "Tilted"),
    ("Angèle", "Balance ton quoi"),
]

STATION_NAME = "Koveline Demo"
BITRATE = 128                       # kbit/s, constant
BYTE_RATE = BITRATE * 1000 // 8     # bytes of MP3 a second
FRAME_BYTES = 384                   # one MPEG-1 layer III frame at 48 kHz, 128 kbit/s
BURST_SECONDS = 4                   # sent at once to a new listener, like a server's buffer
META_INTERVAL = 16000               # audio bytes between ICY metadata blocks
LOOP_SECONDS = 15                   # 625 whole frames at 48 kHz: the loop has no seam gap


def music_filter():
    """A C - Am - F - G arpeggio over a soft pad, as an ffmpeg aevalsrc expression."""
    note, chord = 0.234375, 1.875  # eight notes a chord, four chords in 7.5 s
    index = f"mod(floor(t/{chord}),4)"
    parts = [
        f"st(0,if(eq({index},0),3,if(eq({index},1),0,if(eq({index},2),-4,-2))))",  # root
        f"st(1,if(eq({index},1),3,4))",                                            # third
        f"st(2,mod(floor(t/{note}),8))",                                           # step
        "st(3,if(eq(ld(2),0),0,if(eq(ld(2),1),ld(1),if(eq(ld(2),2),7,if(eq(ld(2),3),12,"
        "if(eq(ld(2),4),ld(1)+12,if(eq(ld(2),5),12,if(eq(ld(2),6),7,ld(1)))))))))",
        f"st(4,mod(t,{note})/{note})",
        "st(5,(1-ld(4))*(1-ld(4))*min(1,ld(4)*40))",                               # pluck
        f"st(6,mod(t,{chord})/{chord})",
        "st(7,min(1,ld(6)*8)*min(1,(1-ld(6))*30))",                                # pad swell
    ]
    arpeggio = "0.22*ld(5)*sin(2*PI*220*pow(2,(ld(0)+ld(3))/12)*t)"
    pad = ("0.10*ld(7)*(sin(2*PI*110*pow(2,ld(0)/12)*t)+0.6*sin(2*PI*110*pow(2,(ld(0)+7)/12)*t)"
           "+0.4*sin(2*PI*110*pow(2,(ld(0)+ld(1))/12)*t))")
    prefix = ";".join(parts)
    left = f"{prefix};{arpeggio}*0.8+{pad}"
    right = f"{prefix};{arpeggio}*1.1+{pad}"
    return f"aevalsrc='{left}|{right}':s=48000:d={LOOP_SECONDS}"


class Station:
    def __init__(self, song_seconds):
        self.song_seconds = song_seconds
        self.started = time.monotonic()
        self.audio = b""
        self.audio_ready = threading.Event()
        self.lock = threading.Lock()
        self.listeners = 0
        self.peak_listeners = 0

    def generate_audio(self):
        command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
                   "-i", music_filter(), "-c:a", "libmp3lame", "-b:a", f"{BITRATE}k",
                   "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", "pipe:1"]
        try:
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    check=True)
            audio = result.stdout
            self.audio = audio[: len(audio) // FRAME_BYTES * FRAME_BYTES]
        except (OSError, subprocess.CalledProcessError) as error:
            print(f"demo station: no audio ({error})", file=sys.stderr)
        self.audio_ready.set()

    def song(self):
        index = int((time.monotonic() - self.started) // self.song_seconds) % len(PLAYLIST)
        artist, title = PLAYLIST[index]
        return f"{artist} - {title}"

    def join(self):
        with self.lock:
            self.listeners += 1
            self.peak_listeners = max(self.peak_listeners, self.listeners)

    def leave(self):
        with self.lock:
            self.listeners -= 1


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "KovelineDemo/1.0"
    station = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        try:
            if self.path == "/;stream/1":
                self.stream()
            elif self.path == "/stats?json=1":
                self.send_text(self.stats_json(), "application/json")
            elif self.path in ("/7.html", "/7.html?sid=1"):
                self.send_text(self.seven_html(), "text/html")
            else:
                self.send_text("<html><body>Not found</body></html>", "text/html", 404)
        except OSError:
            pass  # the client went away; its thread just ends

    def send_text(self, text, content_type, status=200):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", f"{content_type}; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.wfile.write(body)

    def counts(self):
        with self.station.lock:
            return self.station.listeners, self.station.peak_listeners

    def stats_json(self):
        listeners, peak = self.counts()
        song = self.station.song()
        stream = {"id": 1, "currentlisteners": listeners, "peaklisteners": peak,
                  "maxlisteners": 100, "uniquelisteners": listeners, "bitrate": str(BITRATE),
                  "servertitle": STATION_NAME, "content": "audio/mpeg", "streamstatus": 1,
                  "songtitle": song}
        stats = {"totalstreams": 1, "activestreams": 1, "currentlisteners": listeners,
                 "peaklisteners": peak, "maxlisteners": 100, "uniquelisteners": listeners,
                 "version": "demo", "songtitle": song, "streams": [stream]}
        return json.dumps(stats, ensure_ascii=False)

    def seven_html(self):
        listeners, peak = self.counts()
        fields = [listeners, 1, peak, 100, listeners, BITRATE, self.station.song()]
        return "<html><body>" + ",".join(str(field) for field in fields) + "</body></html>"

    def stream(self):
        station = self.station
        if not station.audio_ready.wait(30) or not station.audio:
            self.send_text("<html><body>Stream not ready</body></html>", "text/html", 503)
            return
        with_metadata = self.headers.get("Icy-MetaData", "").strip() == "1"
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("icy-name", STATION_NAME)
        self.send_header("icy-genre", "Demo")
        self.send_header("icy-br", str(BITRATE))
        self.send_header("icy-pub", "0")
        self.send_header("icy-description", "Generated music for Koveline Player")
        self.send_header("Cache-Control", "no-cache, no-store")
        if with_metadata:
            self.send_header("icy-metaint", str(META_INTERVAL))
        self.end_headers()

        station.join()
        try:
            self.send_audio(with_metadata)
        finally:
            station.leave()

    def send_audio(self, with_metadata):
        station = self.station
        audio = station.audio
        # Join at the live position, a burst's worth back, on a frame boundary.
        live = int((time.monotonic() - station.started) * BYTE_RATE)
        position = (live - BURST_SECONDS * BYTE_RATE) // FRAME_BYTES * FRAME_BYTES % len(audio)
        start = time.monotonic()
        sent = 0
        until_metadata = META_INTERVAL
        last_title = None
        while True:
            allowed = BURST_SECONDS * BYTE_RATE + int((time.monotonic() - start) * BYTE_RATE)
            if sent >= allowed:
                time.sleep(0.05)
                continue
            count = min(allowed - sent, 8192, len(audio) - position)
            if with_metadata:
                count = min(count, until_metadata)
            self.wfile.write(audio[position:position + count])
            position = (position + count) % len(audio)
            sent += count
            if with_metadata:
                until_metadata -= count
                if until_metadata == 0:
                    title = station.song()
                    self.wfile.write(metadata_block(title if title != last_title else None))
                    last_title = title
                    until_metadata = META_INTERVAL


def metadata_block(title):
    """An ICY metadata block: a length byte in 16-byte units, then the padded text."""
    if title is None:
        return b"\x00"
    text = f"StreamTitle='{title}';StreamUrl='';".encode("utf-8")[: 255 * 16]
    blocks = (len(text) + 15) // 16
    return bytes([blocks]) + text.ljust(blocks * 16, b"\x00")


def main():
    parser = argparse.ArgumentParser(description="Koveline demo station on 127.0.0.1")
    parser.add_argument("--port", type=int, default=8750)
    parser.add_argument("--song-seconds", type=float, default=40.0,
                        help="seconds each playlist title stays current")
    parser.add_argument("--port-file", help="write the listening port here (for --port 0)")
    options = parser.parse_args()
    if options.song_seconds <= 0:
        parser.error("--song-seconds must be positive")

    station = Station(options.song_seconds)
    threading.Thread(target=station.generate_audio, daemon=True).start()
    Handler.station = station
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if options.port_file:
        with open(options.port_file + ".tmp", "w") as out:
            out.write(str(port))
        os.replace(options.port_file + ".tmp", options.port_file)
    print(f"Koveline demo station: http://127.0.0.1:{port}/;stream/1", file=sys.stderr)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
