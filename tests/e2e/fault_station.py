#!/usr/bin/env python3
"""A misbehaving stream server for the fault tests and figures: the demo station (tools/) with
the faults real stations show, on 127.0.0.1.

  fault_station.py serve --port P [--trickle-status] [--codec-switch-after S] [--cache DIR]
                         [--port-file FILE] [--request-log FILE]
      The demo station, which writes its port file once its first audio can be sent. --trickle-status sends the status pages ("/stats?json=1", "/7.html")
      one byte a second. --codec-switch-after S: each stream connection switches from MP3 to
      AAC (ADTS) after S seconds of real time, on the same connection, as a station whose
      encoder is changed does.
  fault_station.py blackhole --port P
      A port that never accepts: a listening socket whose tiny backlog is already full, so the
      kernel drops every new connection attempt and the client waits until its own time-out.
      Works on loopback, where a non-routable address cannot be faked.

A station that drops and restarts is this script stopped (SIGTERM) and started again on the
same port.
"""
import argparse
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import demo_station  # noqa: E402


class FaultHandler(demo_station.Handler):
    trickle_status = False
    switch_after = None  # seconds, or None
    aac = b""

    request_log = None

    def do_GET(self):
        if self.request_log:
            with open(self.request_log, "a") as log:
                log.write(f"{time.time():.3f} {self.path}\n")
        super().do_GET()

    def send_text(self, text, content_type, status=200):
        if not self.trickle_status or self.path == "/;stream/1":
            return super().send_text(text, content_type, status)
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", f"{content_type}; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        for byte in body:
            self.wfile.write(bytes([byte]))
            self.wfile.flush()
            time.sleep(1)

    def send_audio(self, with_metadata):
        if self.switch_after is None or not self.aac:
            return super().send_audio(with_metadata)
        # MP3 at the live position first (a burst, then real time), then AAC from the same
        # connection, paced at its own rate. No ICY metadata: the switch is the point here.
        station = self.station
        start = time.monotonic()
        sent = 0
        rate = demo_station.BYTE_RATE
        audio = station.audio
        position = 0
        burst = demo_station.BURST_SECONDS * rate
        while time.monotonic() - start < self.switch_after:
            allowed = burst + int((time.monotonic() - start) * rate)
            if sent >= allowed:
                time.sleep(0.05)
                continue
            count = min(allowed - sent, 8192, len(audio) - position)
            self.wfile.write(audio[position:position + count])
            position = (position + count) % len(audio)
            sent += count
        aac = self.aac
        aac_rate = 128000 // 8
        switched = time.monotonic()
        sent = position = 0
        while True:
            allowed = int((time.monotonic() - switched) * aac_rate) + aac_rate // 2
            if sent >= allowed:
                time.sleep(0.05)
                continue
            count = min(allowed - sent, 8192, len(aac) - position)
            self.wfile.write(aac[position:position + count])
            position = (position + count) % len(aac)
            sent += count


AAC_COMMAND = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "mp3", "-i", "pipe:0",
               "-c:a", "aac", "-b:a", "128k", "-f", "adts", "pipe:1"]


def make_aac(station):
    """The station's music as AAC, made from its MP3 (a second of processor time) and kept
    beside it."""
    def transcode():
        return subprocess.run(AAC_COMMAND, input=station.audio, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=True).stdout
    return demo_station.cached(station.cache, "aac", transcode, AAC_COMMAND)


class FaultStation(demo_station.Station):
    """The demo station, with the AAC of the codec switch made before it says it serves."""
    with_aac = False

    def generate_audio(self):
        super().generate_audio()
        if self.with_aac and self.audio:
            self.audio_ready.clear()
            FaultHandler.aac = make_aac(self)
            self.audio_ready.set()


def serve(options):
    station = FaultStation(options.song_seconds, options.cache)
    station.with_aac = options.codec_switch_after is not None
    FaultHandler.station = station
    FaultHandler.trickle_status = options.trickle_status
    FaultHandler.switch_after = options.codec_switch_after
    FaultHandler.request_log = options.request_log
    server = demo_station.http.server.ThreadingHTTPServer(("127.0.0.1", options.port),
                                                          FaultHandler)
    server.daemon_threads = True
    return demo_station.serve_when_ready(server, station, options.port_file, "fault station")


def blackhole(options):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(0)
    # Fill the accept queue; the connections are never accepted. Later attempts get no answer.
    fillers = []
    for _ in range(4):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect(("127.0.0.1", options.port))
        except BlockingIOError:
            pass
        fillers.append(filler)
    if options.port_file:
        with open(options.port_file + ".tmp", "w") as out:
            out.write(str(options.port))
        os.replace(options.port_file + ".tmp", options.port_file)
    while True:
        time.sleep(3600)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["serve", "blackhole"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--port-file")
    parser.add_argument("--song-seconds", type=float, default=15.0)
    parser.add_argument("--trickle-status", action="store_true")
    parser.add_argument("--codec-switch-after", type=float)
    parser.add_argument("--cache", default=demo_station.default_cache(),
                        help="folder keeping the generated audio between runs")
    parser.add_argument("--request-log", help="append each request's time and path here")
    options = parser.parse_args()
    try:
        return (serve if options.mode == "serve" else blackhole)(options) or 0
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main())
