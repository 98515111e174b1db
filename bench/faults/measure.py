#!/usr/bin/env python3
"""Measures one player executable under network faults, as a listener meets them: the real
program in the test environment's Xvfb and PulseAudio null sink, the fault station of
tests/e2e on a fixed port (the one compiled into the program), xdotool for the person, xping
for the desktop's liveness check, parec for what is heard.

Prints one JSON object: time to the first frame at start-up with trickling status pages; for
each network fault, the longest wait of a click (a drag of the volume knob, seen on screen)
and whether the window answered a ping while a poll waited; after a 20 s drop, whether the
sound came back by itself or after one press on play.

Usage: measure.py --player PATH --port N --station fault_station.py --xping PATH --xclose PATH
"""
import argparse
import json
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

CAP = 150.0  # seconds: longer waits are reported as this cap


def sh(*args, timeout=30):
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return ""


class PlayerWindow:
    """The player executable as a bench runs it (flood.py too): started with its main window
    found (self.window, an X id), closed as a window manager's close button does."""

    def __init__(self, player, xclose):
        self.player_path = player
        self.xclose = xclose
        self.player = None  # the process
        self.window = None

    def start_player(self, env=None, stderr_log=None):
        """Starts the player and waits at most 30 s for its window; the time it started. Its
        standard error is appended to stderr_log when given (where a sanitizer report goes)."""
        errors = open(stderr_log, "a") if stderr_log else subprocess.DEVNULL
        try:
            self.player = subprocess.Popen([self.player_path], stdout=subprocess.DEVNULL,
                                           stderr=errors, env=env)
        finally:
            if stderr_log:
                errors.close()
        started = time.monotonic()
        self.window = None
        while time.monotonic() - started < 30:
            out = sh("xdotool", "search", "--onlyvisible", "--name", "^Koveline Player$")
            if out.strip():
                self.window = out.split()[0]
                break
            time.sleep(0.05)
        return started

    def stop_player(self):
        if self.player and self.player.poll() is None:
            if self.window:
                sh(self.xclose, self.window)
            try:
                self.player.wait(10)
            except subprocess.TimeoutExpired:
                self.player.kill()  # stuck in a wait: the figure says so already
                self.player.wait()
        self.player = None


class Bench(PlayerWindow):
    def __init__(self, options):
        super().__init__(options.player, options.xclose)
        self.o = options
        self.work = tempfile.mkdtemp(prefix="koveline-faults.")
        self.cache = os.path.join(self.work, "cache")
        os.makedirs(self.cache)
        self.station = None
        self.height = 0
        self.recording = os.path.join(self.work, "heard.raw")
        self.recorder = subprocess.Popen(
            ["parec", "-d", "koveline_null.monitor", "--format=float32le", "--rate=44100",
             "--channels=2", "--raw", "--latency-msec=20"],
            stdout=open(self.recording, "wb"))
        self.requests = os.path.join(self.work, "requests.log")

    # ---- the station ----
    def start_station(self, *extra, mode="serve"):
        self.stop_station()
        port_file = os.path.join(self.work, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        argv = ["python3", self.o.station, mode, "--port", str(self.o.port), "--port-file",
                port_file, "--cache", self.cache]
        if mode == "serve":
            argv += ["--request-log", self.requests, *extra]
        self.station = subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.05)

    def stop_station(self):
        if self.station:
            self.station.terminate()
            self.station.wait(10)
        self.station = None

    # ---- the player's window ----
    def geometry(self):
        out = sh("xdotool", "getwindowgeometry", self.window)
        for line in out.splitlines():
            if "Geometry:" in line:
                self.height = int(line.split()[-1].split("x")[1])
        return self.height

    def colour(self, x_pt, y_pt_from_canvas_top):
        """The colour on screen at a canvas point, read from the X server."""
        from_bottom = 220 - 1 - y_pt_from_canvas_top
        shot = subprocess.run(["import", "-window", self.window, "png:-"], capture_output=True,
                              timeout=30).stdout
        out = subprocess.run(["convert", "-", "-gravity", "SouthWest", "-crop",
                              f"1x1+{x_pt}+{from_bottom}", "-depth", "8", "txt:-"],
                             input=shot, capture_output=True, timeout=30).stdout.decode()
        at = out.rfind(" #")
        return out[at + 1:at + 8] if at >= 0 else ""

    def click(self, x_pt, y_pt):
        self.geometry()
        sh("xdotool", "mousemove", "--window", self.window, str(x_pt),
           str(self.height - 220 + y_pt), "click", "1")

    def level(self, seconds=0.25):
        size = os.path.getsize(self.recording) // 8 * 8
        wanted = int(seconds * 44100) * 8
        if size < wanted:
            return 0.0
        with open(self.recording, "rb") as source:
            source.seek(size - wanted)
            data = source.read(wanted)
        samples = struct.unpack(f"<{len(data) // 4}f", data)
        return math.sqrt(sum(s * s for s in samples) / len(samples))

    def wait_sound(self, limit):
        start = time.monotonic()
        while time.monotonic() - start < limit:
            if self.level() > 0.01:
                return time.monotonic() - start
            time.sleep(0.1)
        return None

    def ping(self):
        out = subprocess.run([self.o.xping, self.window, "4000"], capture_output=True,
                             text=True, timeout=30)
        return int(out.stdout) if out.returncode == 0 else None

    def knob_wait(self, volume):
        """Drags the volume knob to `volume` and returns how long until it shows there."""
        self.geometry()
        knob_x_pt = (670 + volume * 220) // 2
        y = self.height - 220 + 182
        start = time.monotonic()
        sh("xdotool", "mousemove", "--window", self.window, str(int(knob_x_pt)), str(y),
           "mousedown", "1", "mousemove", "--window", self.window, str(int(knob_x_pt) + 1),
           str(y), "mouseup", "1")
        while time.monotonic() - start < CAP:
            if self.colour(int(knob_x_pt), 182) == "#DCE1EB":
                return time.monotonic() - start
            time.sleep(0.05)
        return CAP

    def next_status_request(self, limit=70):
        """Waits for the player's next status-page request; True when one came."""
        seen = open(self.requests).read().count("stats") if os.path.exists(self.requests) else 0
        start = time.monotonic()
        while time.monotonic() - start < limit:
            if os.path.exists(self.requests) and open(self.requests).read().count("stats") > seen:
                return True
            time.sleep(0.02)
        return False

    def hanging_attempts(self):
        out = sh("ss", "-tnpH", "state", "syn-sent", "dport", "=", f":{self.o.port}")
        return {line.split()[2] for line in out.splitlines()
                if f"pid={self.player.pid}," in line and len(line.split()) > 2}

    def next_connection_attempt(self, limit=70):
        """Waits until the player starts a new connection attempt to the station's port (a poll,
        the stream being stopped) that stays unanswered."""
        known = self.hanging_attempts()
        start = time.monotonic()
        while time.monotonic() - start < limit:
            if self.hanging_attempts() - known:
                return True
            time.sleep(0.02)
        return False

    # ---- the figures ----
    def startup_with_trickling_status(self):
        self.start_station("--trickle-status")
        started = self.start_player()
        first = None
        while time.monotonic() - started < CAP:
            if self.window and self.colour(100, 150) == "#2D374B":
                first = time.monotonic() - started
                break
            time.sleep(0.05)
        self.stop_player()
        return first if first is not None else CAP

    def click_wait_during_poll(self, fault):
        """Plays, applies `fault`, then drags the knob while a poll waits."""
        self.start_station()
        self.start_player()
        time.sleep(1)
        self.click(241, 181)
        self.wait_sound(30)
        pinged = None
        if fault == "trickle":
            self.start_station("--trickle-status")
            self.next_status_request()
            time.sleep(0.5)
            pinged = self.ping()
            waits = [self.knob_wait(0.5)]
        else:  # never accepts: a poll shows as a connection attempt left hanging
            # Stopped first, so that the audio library makes no connection attempts of its own:
            # every attempt to the port is then a poll's.
            self.click(291, 181)
            time.sleep(2)
            self.start_station(mode="blackhole")
            waits = []
            for volume in (0.5, 0.7):
                self.next_connection_attempt()
                time.sleep(0.5)
                p = self.ping()
                pinged = p if pinged is None else pinged
                waits.append(self.knob_wait(volume))
        self.stop_player()
        return {"ping_ms": pinged, "longest_click_wait_s": round(max(waits), 2)}

    def drop_and_restart(self):
        self.start_station()
        self.start_player()
        time.sleep(1)
        self.click(241, 181)
        self.wait_sound(30)
        self.stop_station()
        time.sleep(20)
        self.start_station()
        by_itself = self.wait_sound(20)
        after_press = None
        if by_itself is None:
            self.click(241, 181)
            after_press = self.wait_sound(20)
        self.stop_player()
        return {"sound_back_by_itself_s": by_itself, "sound_after_one_press_on_play_s":
                after_press}

    def close(self):
        self.stop_player()
        self.stop_station()
        self.recorder.terminate()


def main():
    parser = argparse.ArgumentParser()
    for name in ("player", "station", "xping", "xclose"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    options = parser.parse_args()
    bench = Bench(options)
    figures = {}
    try:
        figures["first_frame_trickling_status_s"] = round(bench.startup_with_trickling_status(), 2)
        figures["status_pages_trickle"] = bench.click_wait_during_poll("trickle")
        figures["station_never_accepts"] = bench.click_wait_during_poll("blackhole")
        figures["station_drops_20s"] = bench.drop_and_restart()
    finally:
        bench.close()
    print(json.dumps(figures))
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
