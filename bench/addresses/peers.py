#!/usr/bin/env python3
"""The same addresses as measure.py, played by this player's library, Goodvibes and mpv, one
after another, each timed by what the null sink's monitor hears (parec): the first 440 Hz tone
after the start, the longest silence through a restart of icecast2 and its source (and whether sound is back
20 s after), and the longest silence while the HLS
web server is away for 5 s. Run by bench/addresses/run.sh --peers.
"""
import argparse
import math
import signal
import subprocess
import sys
import threading
import time

from measure import Library, Servers

RATE = 44100
CHUNK = 441  # 10 ms


class Monitor:
    """parec on the null sink's monitor: for each 10 ms, whether the 440 Hz tone is in it."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["parec", "-d", "koveline_null.monitor", "--format=float32le", "--rate=44100",
             "--channels=1", "--raw", "--latency-msec=10"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.heard = []  # (monotonic time, tone present)
        self.lock = threading.Lock()
        coefficient = 2 * math.cos(2 * math.pi * 440 / RATE)
        self.coefficient = coefficient
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        import array
        pending = b""
        while True:
            data = self.proc.stdout.read(CHUNK * 4)
            if not data:
                return
            data = pending + data
            if len(data) < CHUNK * 4:
                pending = data
                continue
            pending = data[CHUNK * 4:]
            samples = array.array("f")
            samples.frombytes(data[:CHUNK * 4])
            s1 = s2 = 0.0
            for x in samples:
                s1, s2 = x + self.coefficient * s1 - s2, s1
            power = s1 * s1 + s2 * s2 - self.coefficient * s1 * s2
            amplitude = 2 * math.sqrt(max(power, 0)) / CHUNK
            with self.lock:
                self.heard.append((time.monotonic(), amplitude > 0.01))

    def tone_since(self, start, limit, present=True):
        """Seconds from start to the first 10 ms with (or without) the tone; None after limit."""
        while time.monotonic() - start < limit:
            with self.lock:
                for t, tone in self.heard:
                    if t >= start and tone == present:
                        return t - start
            time.sleep(0.01)
        return None

    def longest_silence(self, start, end):
        with self.lock:
            span = [(t, tone) for t, tone in self.heard if start <= t <= end]
        longest, last = 0.0, start
        for t, tone in span:
            if tone:
                longest = max(longest, t - last)
                last = t
        return max(longest, end - last)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


class Ours:
    name = "Koveline (libbass.so)"

    def __init__(self, library):
        self.lib = Library(library)
        self.handle = 0

    def start(self, url):
        self.handle, _ = self.lib.create(url)
        if self.handle:
            self.lib.bass.BASS_ChannelPlay(self.handle, 0)

    def close(self):
        if self.handle:
            self.lib.free(self.handle)
        self.handle = 0


class Goodvibes:
    name = "Goodvibes"

    def start(self, url):
        self.proc = subprocess.Popen(["goodvibes", url], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["goodvibes-client", "quit"], capture_output=True, timeout=10)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Mpv:
    name = "mpv"

    def start(self, url):
        self.proc = subprocess.Popen(["mpv", "--no-video", "--no-config", "--really-quiet", url],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def fmt(value, unit="s"):
    return f"{value:.2f} {unit}" if value is not None else "none"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    servers = Servers()
    monitor = Monitor()
    try:
        servers.start_all()
        mount = servers.mount()
        kinds = [("Icecast MP3 mount", mount), (".pls", servers.web("station.pls")),
                 (".m3u", servers.web("station.m3u")), (".xspf", servers.web("station.xspf")),
                 ("302 redirect", servers.web("moved")),
                 ("HLS", servers.web("hls/live.m3u8"))]
        players = [Ours(args.library), Goodvibes(), Mpv()]
        for round_number in range(1, args.rounds + 1):
            print(f"round {round_number}")
            for player in players:
                for name, url in kinds:
                    start = time.monotonic()
                    player.start(url)
                    first = monitor.tone_since(start, 15)
                    player.close()
                    monitor.tone_since(time.monotonic(), 5, present=False)
                    print(f"  {player.name:22} {name:18} first sound {fmt(first)}", flush=True)
                # icecast2 and its source restart under a playing .pls
                player.start(servers.web("station.pls"))
                monitor.tone_since(time.monotonic(), 15)
                time.sleep(5)
                down = time.monotonic()
                servers.end("source")
                servers.end("icecast")
                servers.start_icecast()
                answered = time.monotonic()
                time.sleep(20)
                end = time.monotonic()
                longest = monitor.longest_silence(down, end)
                playing = monitor.longest_silence(end - 1, end) < 0.5
                player.close()
                print(f"  {player.name:22} {'icecast2 restart':18} down "
                      f"{answered - down:.2f} s, longest silence {fmt(longest)}, "
                      f"{'playing' if playing else 'silent'} 20 s later", flush=True)
                monitor.tone_since(time.monotonic(), 5, present=False)
                # nginx away for 5 s under a playing HLS stream
                player.start(servers.web("hls/live.m3u8"))
                monitor.tone_since(time.monotonic(), 15)
                time.sleep(8)
                start = time.monotonic()
                servers.end("nginx", signal.SIGKILL)
                time.sleep(5)
                servers.start_nginx()
                time.sleep(10)
                longest = monitor.longest_silence(start, time.monotonic())
                player.close()
                print(f"  {player.name:22} {'HLS 5 s outage':18} longest silence {fmt(longest)}",
                      flush=True)
                monitor.tone_since(time.monotonic(), 5, present=False)
    finally:
        monitor.stop()
        servers.stop()


if __name__ == "__main__":
    main()
