#!/usr/bin/env python3
"""A station that floods its listeners with titles, on 127.0.0.1, for the flood tests and figures.

  flood_station.py icy --port P --port-file F [--title-seconds S] [--meta-interval N]
                       [--hang-status] [--stream-delay S] [--request-log FILE]
      MP3 (a 440 Hz tone, made by ffmpeg at start) with an ICY metadata block every 16 bytes of
      audio. By default the title changes in every block; with --title-seconds S it changes
      every S seconds, a station whose songs are short but sane.
      --meta-interval N puts a block every N bytes instead (a sane station: 16000, one a second).
  flood_station.py ogg --port P --port-file F [--hang-status] [--request-log FILE]
      A chained Ogg Vorbis stream whose links last 100 ms, each with a comment header of its own
      title: a new title every 100 ms.

Both send a 2 s burst to a new listener, then keep to real time. Without --hang-status the
status pages ("/stats?json=1", "/7.html") answer 404, so the title carried in the stream is the
one in use; with it they are accepted and never answered. --stream-delay S holds each stream
request S seconds before it answers (a press on play then waits that long). --request-log appends one line per
request: the time and the path; "end" and the path when a listener of the stream goes away;
"search" for a TLS handshake (a player built with this port as its cover search hosts: each
is one search, which then fails). The port file is written once the station listens.
"""
import argparse
import http.server
import os
import subprocess
import sys
import tempfile
import time

BYTE_RATE = 16000          # MP3 at 128 kbit/s
META_INTERVAL = 16         # audio bytes between ICY blocks
BURST_SECONDS = 2
OGG_LINK_SECONDS = 0.1


def tone(codec_args, seconds):
    return subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         f"sine=frequency=440:sample_rate=44100:duration={seconds}", "-ac", "2", *codec_args,
         "pipe:1"], stdout=subprocess.PIPE, check=True).stdout


def metadata_block(title):
    text = f"StreamTitle='{title}';".encode("utf-8")
    blocks = (len(text) + 15) // 16
    return bytes([blocks]) + text.ljust(blocks * 16, b"\x00")


# ---- Ogg: one 100 ms link made once, then copied with a new serial number and title ----

def crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC = crc_table()


def page_crc(page):
    crc = 0
    for byte in page:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC[((crc >> 24) & 0xFF) ^ byte]
    return crc


def ogg_pages(data):
    pages, at = [], 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        pages.append(bytearray(data[at:at + size]))
        at += size
    return pages


TITLE_MARK = b"title=Flot 000000"


def ogg_link(template_pages, number):
    out = bytearray()
    title = f"title=Flot {number % 1000000:06d}".encode()
    for template in template_pages:
        page = bytearray(template)
        page[14:18] = (0x4B000000 + number % 0x1000000).to_bytes(4, "little")
        at = page.find(TITLE_MARK)
        if at >= 0:
            page[at:at + len(TITLE_MARK)] = title  # same length: the lacing stays right
        page[22:26] = b"\x00\x00\x00\x00"
        page[22:26] = page_crc(page).to_bytes(4, "little")
        out += page
    return bytes(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    mode = "icy"
    title_seconds = 0.0
    meta_interval = META_INTERVAL
    hang_status = False
    stream_delay = 0.0
    request_log = None
    mp3 = b""
    ogg_template = []

    def log_message(self, *args):
        pass

    def note(self, what):
        if self.request_log:
            with open(self.request_log, "a") as log:
                log.write(f"{time.time():.3f} {what}\n")

    def handle_one_request(self):
        if self.rfile.peek(1)[:1] == b"\x16":
            self.note("search")
            self.close_connection = True
            return
        super().handle_one_request()

    def do_GET(self):
        self.note(self.path)
        try:
            if self.path == "/;stream/1":
                try:
                    self.stream()
                finally:
                    self.note("end " + self.path)
            elif self.hang_status:
                time.sleep(600)  # accepted, never answered
            else:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
        except OSError:
            pass  # the listener went away

    def stream(self):
        time.sleep(self.stream_delay)
        icy = self.mode == "icy" and self.headers.get("Icy-MetaData", "").strip() == "1"
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg" if self.mode == "icy" else "application/ogg")
        if icy:
            self.send_header("icy-metaint", str(self.meta_interval))
        self.end_headers()
        start = time.monotonic()
        if self.mode == "ogg":
            number = 0
            while True:
                due = BURST_SECONDS + (time.monotonic() - start)
                while number * OGG_LINK_SECONDS < due:
                    self.wfile.write(ogg_link(self.ogg_template, number))
                    number += 1
                self.wfile.flush()
                time.sleep(0.02)
        sent = 0
        block = 0
        position = 0
        audio = self.mp3
        while True:
            allowed = (BURST_SECONDS + (time.monotonic() - start)) * BYTE_RATE
            out = bytearray()
            while sent < allowed and len(out) < 65536:
                interval = self.meta_interval
                chunk = audio[position:position + interval]
                if len(chunk) < interval:
                    position = 0
                    chunk = audio[:interval]
                position += interval
                out += chunk
                sent += interval
                if icy:
                    seconds = time.monotonic() - start
                    number = block if self.title_seconds <= 0 else int(seconds / self.title_seconds)
                    out += metadata_block(f"Flot - Titre {number}")
                    block += 1
            if out:
                self.wfile.write(bytes(out))
                self.wfile.flush()
            time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=("icy", "ogg"))
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--title-seconds", type=float, default=0.0)
    parser.add_argument("--meta-interval", type=int, default=META_INTERVAL)
    parser.add_argument("--hang-status", action="store_true")
    parser.add_argument("--stream-delay", type=float, default=0.0)
    parser.add_argument("--request-log")
    options = parser.parse_args()

    Handler.mode = options.mode
    Handler.title_seconds = options.title_seconds
    Handler.meta_interval = options.meta_interval
    Handler.hang_status = options.hang_status
    Handler.stream_delay = options.stream_delay
    Handler.request_log = options.request_log
    if options.mode == "icy":
        Handler.mp3 = tone(["-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0",
                            "-id3v2_version", "0", "-f", "mp3"], 10)
    else:
        link = tone(["-c:a", "libvorbis", "-metadata", "artist=Station",
                     "-metadata", "title=Flot 000000", "-f", "ogg"], OGG_LINK_SECONDS)
        Handler.ogg_template = ogg_pages(link)
        if not any(TITLE_MARK in page for page in Handler.ogg_template):
            print("flood station: no title comment in the Ogg link", file=sys.stderr)
            return 2

    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    with tempfile.NamedTemporaryFile("w", dir=os.path.dirname(os.path.abspath(options.port_file)),
                                     delete=False) as out:
        out.write(str(server.server_address[1]))
    os.replace(out.name, options.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
