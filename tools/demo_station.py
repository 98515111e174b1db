#!/usr/bin/env python3
"""Koveline demo station: a small stand-in for the stream server the player talks to.

Serves on 127.0.0.1 only:
  /;stream/1               endless MP3 (generated at start with ffmpeg), paced in real time
                           after an initial burst, with ICY metadata when the client asks
  /stats?json=1            JSON statistics with "songtitle" and a "streams" array
  /7.html, /7.html?sid=1   <html><body>currentlisteners,streamstatus,peaklisteners,
                           maxlisteners,uniquelisteners,bitrate,songtitle</body></html>
  /title                   the current title as plain text, for tools (never asked by the player)
The "now playing" title walks through a playlist of real songs, one every --song-seconds.
--no-status-pages answers 404 for the status pages, as a server without them (Icecast) does:
the title then reaches the player in the stream only.

The music is made once (about 13 s of processor time) and kept in --cache (default
$XDG_CACHE_HOME/koveline-demo-station): later starts serve sound at once. The port file is
written, and "serving" printed, only once the first audio can be sent. --make-music only makes
the music into the cache and exits (scripts/run does it while the player builds).

Usage: python3 tools/demo_station.py [--port 8750] [--song-seconds 40] [--port-file FILE]
                                     [--no-status-pages] [--cache DIR] [--make-music]
"""
import argparse
import array
import hashlib
import http.server
import inspect
import json
import math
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


def synthesize_music():
    """A C - Am - F - G arpeggio with bass, pad, kick and hi-hat: LOOP_SECONDS of 16-bit stereo
    PCM at 48 kHz. Synthesised here rather than with ffmpeg's expression sources so that its
    spectrum spreads over the whole band, as real songs do, for the visualizers to show."""
    rate = 48000
    note = 0.234375                    # eight notes a chord, four chords in 7.5 s
    roots = [0, -3, -7, -5]            # C, A, F, G, in semitones from C
    thirds = [4, 3, 4, 4]
    steps = [0, 1, 2, 3, 4, 3, 2, 1]   # arpeggio: root, third, fifth, octave, ...
    table_size = 4096
    # A bright plucked timbre: the first seven harmonics, falling off like a soft sawtooth.
    bright = [sum(math.sin(2 * math.pi * h * i / table_size) / h for h in range(1, 8)) * 0.55
              for i in range(table_size)]
    sine = [math.sin(2 * math.pi * i / table_size) for i in range(table_size)]
    frames = int(LOOP_SECONDS * rate)
    samples_per_note = int(note * rate)
    out = array.array("h", bytes(4 * frames))
    lead_phase = bass_phase = pad_phase = 0.0
    chord_phases = [0.0] * 6
    noise = 12345
    for n in range(frames):
        step = n // samples_per_note
        within = (n % samples_per_note) / samples_per_note
        chord = (step // 8) % 4
        root, third = roots[chord], thirds[chord]
        degree = [0, third, 7, 12, 12 + third][steps[step % 8]]
        lead_freq = 523.25 * 2 ** ((root + degree) / 12)
        bass_freq = 130.81 * 2 ** (root / 12)
        lead_phase = (lead_phase + lead_freq * table_size / rate) % table_size
        bass_phase = (bass_phase + bass_freq * table_size / rate) % table_size
        pad_phase = (pad_phase + bass_freq * 2 * 2 ** (7 / 12) * table_size / rate) % table_size
        pluck = (1 - within) ** 1.5 * min(1.0, within * 60)
        lead = 0.30 * pluck * bright[int(lead_phase)]
        bass = 0.16 * sine[int(bass_phase)] + 0.05 * sine[int(pad_phase)]
        # A chord of slightly detuned bright voices: a dense spectrum, as a band's mix has.
        chord_sum = 0.0
        for v, (interval, detune) in enumerate(((12, 1.0), (12 + third, 1.003), (19, 0.997),
                                                (24, 1.002), (24 + third, 0.998), (31, 1.004))):
            freq = bass_freq * 2 ** (interval / 12) * detune
            chord_phases[v] = (chord_phases[v] + freq * table_size / rate) % table_size
            chord_sum += bright[int(chord_phases[v])]
        pad = 0.035 * chord_sum
        beat = (n % (2 * samples_per_note)) / rate
        kick = 0.30 * math.exp(-beat * 18) * math.sin(2 * math.pi * (50 + 120 * math.exp(-beat * 40)) * beat)
        noise = (noise * 1103515245 + 12345) & 0x7FFFFFFF
        white = noise / 0x3FFFFFFF - 1.0
        hat = 0.12 * math.exp(-within * note * 30) * white
        snare = 0.18 * math.exp(-(beat - note) * 20) * white if step % 2 else 0.0
        left = lead * 0.85 + bass + pad + kick + hat + snare
        right = lead * 1.15 + bass + pad * 0.9 + kick + hat * 0.8 + snare
        # Mastered loud, as stations are, with a soft limit instead of hard clipping.
        out[2 * n] = int(math.tanh(1.7 * left) * 32000)
        out[2 * n + 1] = int(math.tanh(1.7 * right) * 32000)
    return out.tobytes()


MP3_COMMAND = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "s16le", "-ar", "48000",
               "-ac", "2", "-i", "pipe:0", "-c:a", "libmp3lame", "-b:a", f"{BITRATE}k",
               "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", "pipe:1"]


def default_cache():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "koveline-demo-station")


def cached(cache, extension, make, command=MP3_COMMAND):
    """The bytes `make` returns, kept in `cache` under a name that changes with the synthesis
    and the encoder `command`, so that an edited tune is never served from an old file. Written
    whole or not at all: stations started side by side may make it at the same time."""
    recipe = inspect.getsource(synthesize_music) + " ".join(command)
    name = "music-" + hashlib.sha256(recipe.encode()).hexdigest()[:16] + "." + extension
    path = os.path.join(cache, name) if cache else None
    if path and os.path.exists(path):
        with open(path, "rb") as source:
            return source.read()
    data = make()
    if path and data:
        try:
            os.makedirs(cache, exist_ok=True)
            temporary = f"{path}.{os.getpid()}.tmp"
            with open(temporary, "wb") as out:
                out.write(data)
            os.replace(temporary, path)
        except OSError as error:
            print(f"demo station: music not kept in {cache} ({error})", file=sys.stderr)
    return data


def make_mp3():
    result = subprocess.run(MP3_COMMAND, input=synthesize_music(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=True)
    return result.stdout[: len(result.stdout) // FRAME_BYTES * FRAME_BYTES]


class Station:
    def __init__(self, song_seconds, cache=None):
        self.song_seconds = song_seconds
        self.cache = cache
        self.started = time.monotonic()
        self.audio = b""
        self.audio_ready = threading.Event()
        self.lock = threading.Lock()
        self.listeners = 0
        self.peak_listeners = 0

    def generate_audio(self):
        try:
            self.audio = cached(self.cache, "mp3", make_mp3)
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
    status_pages = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        try:
            if self.path == "/;stream/1":
                self.stream()
            elif self.path == "/title":
                self.send_text(self.station.song(), "text/plain")
            elif not self.status_pages:
                self.send_text("<html><body>Not found</body></html>", "text/html", 404)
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
    parser.add_argument("--no-status-pages", action="store_true",
                        help="no /stats or /7.html: titles only in the stream")
    parser.add_argument("--cache", default=default_cache(),
                        help="folder keeping the music between runs")
    parser.add_argument("--make-music", action="store_true",
                        help="make the music into the cache, then exit")
    options = parser.parse_args()
    if options.song_seconds <= 0:
        parser.error("--song-seconds must be positive")
    if options.make_music:
        return 0 if cached(options.cache, "mp3", make_mp3) else 1

    station = Station(options.song_seconds, options.cache)
    Handler.station = station
    Handler.status_pages = not options.no_status_pages
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    except OSError as error:
        # One line a listener can act on, not a traceback.
        print(f"Koveline demo station: cannot listen on 127.0.0.1:{options.port}: "
              f"{error.strerror}", file=sys.stderr)
        return 2
    server.daemon_threads = True
    return serve_when_ready(server, station, options.port_file, "Koveline demo station")


def serve_when_ready(server, station, port_file, name):
    """Serves at once (the status pages answer while the music is made), and tells that it
    serves (the port file, one line on stderr) only once the first audio can be sent: whoever
    waits for either may press play at once."""
    threading.Thread(target=station.generate_audio, daemon=True).start()
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    station.audio_ready.wait()
    if not station.audio:
        return 1
    port = server.server_address[1]
    if port_file:
        with open(port_file + ".tmp", "w") as out:
            out.write(str(port))
        os.replace(port_file + ".tmp", port_file)
    print(f"{name}: serving http://127.0.0.1:{port}/;stream/1", file=sys.stderr, flush=True)
    try:
        while thread.is_alive():
            thread.join(3600)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
