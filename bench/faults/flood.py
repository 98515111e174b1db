#!/usr/bin/env python3
"""Measures one player executable against floods, as a listener and a desktop meet them: the
real program in the test environment's Xvfb, PulseAudio null sink and session bus, the flood
station of tests/e2e on the port compiled into the program (its stream and its two cover search
hosts), xdotool for the person, a counting notification server on the bus.

Rows (printed as a table, then as one JSON object):
  - ICY block every 16 bytes, a new title in each; Ogg chain, a comment every 100 ms: the wait
    of a press on Arrêt after 10 s of flood (until the station sees the stream end), of a close
    (until the process has exited), the player's CPU use during the flood;
  - the ICY flood and a station whose titles change every second, 30 s with the window in the
    background: cover searches, title notifications, Metadata changes;
  - the window's close button while an "Erreur" box is up: the wait from the box's answer to
    the end of the process;
  - the status pages hanging: the window's appearance, the bus's first answer, and how many of
    32 calls made from the window's appearance on failed;
  - 1000 accessible actions on Lecture/Arrêt: stream connections and status polls they cost;
  - a sane station (a block a second, a new title every 30 s): the player's CPU use over the
    same 10 s, what playing costs this build on this machine without any flood.

The player's standard error is kept (FILE.stderr beside --json-out) and its sanitizer reports
counted.

Usage: flood.py --player PATH --port N --station flood_station.py --burst action_burst.py
                --xclose PATH [--json-out FILE]
       flood.py --table LABEL=FILE...   (the flood table, one column per run's --json-out)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from measure import PlayerWindow, sh  # noqa: E402  (beside this file)

CAP = 150.0  # seconds: longer waits are reported as this cap
PLAY, STOP, BUTTON_Y = 241, 291, 181  # the buttons' centres, in the canvas's points

NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg direction="in" type="s"/><arg direction="in" type="u"/>
<arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="s"/>
<arg direction="in" type="as"/><arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
<arg direction="out" type="u"/></method></interface></node>"""


def wait_for(condition, limit, step=0.02):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if condition():
            return True
        time.sleep(step)
    return False


class Desktop:
    """A counting notification server and a watch on the player's PropertiesChanged signals,
    served from a thread of their own on the session bus."""

    def __init__(self):
        self.lock = threading.Lock()
        self.notified = 0
        self.metadata = 0
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
        self.bus.register_object("/org/freedesktop/Notifications", node.interfaces[0],
                                 self.on_call, None, None)
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
                           None, Gio.DBusCallFlags.NONE, 10000, None)
        self.bus.signal_subscribe(None, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  "/org/mpris/MediaPlayer2", None, Gio.DBusSignalFlags.NONE,
                                  self.on_signal)
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        with self.lock:
            self.notified += 1
        invocation.return_value(GLib.Variant("(u)", (7,)))

    def on_signal(self, connection, sender, path, interface, signal, parameters):
        if "Metadata" in parameters.unpack()[1]:
            with self.lock:
                self.metadata += 1

    def counts(self):
        with self.lock:
            return self.notified, self.metadata

    def player_answers(self):
        try:
            self.bus.call_sync("org.mpris.MediaPlayer2.koveline_player", "/org/mpris/MediaPlayer2",
                               "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", ("org.mpris.MediaPlayer2.Player",
                                                     "PlaybackStatus")),
                               None, Gio.DBusCallFlags.NONE, 500, None)
            return True
        except GLib.Error:
            return False


class Bench(PlayerWindow):
    def __init__(self, options):
        super().__init__(options.player, options.xclose)
        self.o = options
        self.work = tempfile.mkdtemp(prefix="koveline-flood.")
        self.log = os.path.join(self.work, "requests.log")
        self.stderr_log = os.path.join(self.work, "player-stderr.log")
        self.station = None
        self.desktop = Desktop()

    # ---- the station ----
    def start_station(self, *args):
        self.stop_station()
        port_file = os.path.join(self.work, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.station = subprocess.Popen(
            [sys.executable, self.o.station, *args, "--port", str(self.o.port), "--port-file",
             port_file, "--request-log", self.log], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(port_file), 60, 0.05):
            raise RuntimeError("the flood station did not listen within 60 s")

    def stop_station(self):
        if self.station:
            self.station.terminate()
            self.station.wait(10)
        self.station = None

    def lines(self, what):
        """(time, text) of the station's log lines that start with `what`."""
        if not os.path.exists(self.log):
            return []
        found = []
        for line in open(self.log):
            stamp, _, text = line.rstrip("\n").partition(" ")
            if text.startswith(what):
                found.append((float(stamp), text))
        return found

    # ---- the player ----
    def start_player(self, accessible=False):
        env = dict(os.environ)
        if accessible:
            env.pop("NO_AT_BRIDGE", None)
            env.pop("GTK_A11Y", None)
        return super().start_player(env, self.stderr_log)

    def click(self, x_pt, y_pt):
        height = 0
        for line in sh("xdotool", "getwindowgeometry", self.window).splitlines():
            if "Geometry:" in line:
                height = int(line.split()[-1].split("x")[1])
        sh("xdotool", "mousemove", "--window", self.window, str(x_pt),
           str(height - 220 + y_pt), "click", "1")

    def background(self):
        root = sh("xwininfo", "-root").split("Window id:")[1].split()[0]
        sh("xdotool", "mousemove", "0", "0")
        sh("xdotool", "windowfocus", root)

    def play(self):
        before = len(self.lines("/;stream/1"))
        self.click(PLAY, BUTTON_Y)
        return wait_for(lambda: len(self.lines("/;stream/1")) > before, 30)

    def cpu_seconds(self):
        fields = open(f"/proc/{self.player.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    # ---- the rows ----
    def thread_cpu_seconds(self):
        """CPU seconds of each of the player's threads now, by thread id."""
        seconds = {}
        for task in os.listdir(f"/proc/{self.player.pid}/task"):
            try:
                with open(f"/proc/{self.player.pid}/task/{task}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:  # ended meanwhile
                continue
            seconds[task] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return seconds

    def playing_cpu(self):
        """The player's CPU use over 10 s of playing, in percent of a core: all of it, and that
        of the threads that lived through the 10 s (the UI, the library's, the bus: not the
        short-lived workers of a status poll or a cover search); and the cover searches."""
        searches = len(self.lines("search"))
        threads, cpu, start = self.thread_cpu_seconds(), self.cpu_seconds(), time.monotonic()
        time.sleep(10)
        threads_after, cpu_after = self.thread_cpu_seconds(), self.cpu_seconds()
        seconds = time.monotonic() - start
        standing = sum(after - threads[task] for task, after in threads_after.items()
                       if task in threads)
        return {"cpu_percent_of_a_core": round(100 * (cpu_after - cpu) / seconds, 1),
                "standing_threads_cpu_percent": round(100 * standing / seconds, 1),
                "searches_in_10_s": len(self.lines("search")) - searches}

    def flood(self, mode):
        self.start_station(mode)
        self.start_player()
        time.sleep(1)
        self.play()
        time.sleep(1)
        cpu = self.playing_cpu()
        pressed = time.time()
        self.click(STOP, BUTTON_Y)
        wait_for(lambda: any(t >= pressed for t, _ in self.lines("end /;stream/1")), CAP)
        ends = [t for t, _ in self.lines("end /;stream/1") if t >= pressed]
        stop_s = min(ends) - pressed if ends else CAP
        self.play()
        time.sleep(5)
        closed = time.monotonic()
        sh(self.o.xclose, self.window)
        try:
            self.player.wait(CAP)
        except subprocess.TimeoutExpired:
            pass
        close_s = time.monotonic() - closed
        self.stop_player()
        return {"stop_s": round(stop_s, 2), "close_s": round(close_s, 2), **cpu}

    def sane_station(self):
        self.start_station("icy", "--title-seconds", "30", "--meta-interval", "16000")
        self.start_player()
        time.sleep(1)
        self.play()
        time.sleep(1)
        cpu = self.playing_cpu()
        self.stop_player()
        return cpu

    def background_listen(self, *station):
        self.start_station(*station)
        self.start_player()
        time.sleep(1)
        self.play()
        self.background()
        time.sleep(2)
        searches = len(self.lines("search"))
        notified, metadata = self.desktop.counts()
        time.sleep(30)
        n, m = self.desktop.counts()
        result = {"searches": len(self.lines("search")) - searches, "notifications": n - notified,
                  "metadata_changes": m - metadata}
        self.stop_player()
        return result

    def close_during_box(self):
        self.stop_station()  # nobody listens: a press on play ends in the "Erreur" box
        self.start_player()
        time.sleep(1)
        self.click(PLAY, BUTTON_Y)
        box = None

        def found():
            nonlocal box
            out = sh("xdotool", "search", "--onlyvisible", "--name", "^Erreur$")
            box = out.split()[0] if out.strip() else None
            return box is not None

        if not wait_for(found, 30, 0.1):
            self.stop_player()
            return {"error": "no box"}
        sh(self.o.xclose, self.window)
        time.sleep(1)
        sh("xdotool", "windowfocus", "--sync", box, "key", "--window", box, "Return")
        answered = time.monotonic()
        try:
            self.player.wait(10)
            result = {"ended_after_the_answer_s": round(time.monotonic() - answered, 2)}
        except subprocess.TimeoutExpired:
            result = {"ended_after_the_answer_s": None, "still_running_10_s_after": True}
        self.stop_player()
        return result

    def bus_during_hanging_poll(self):
        self.start_station("icy", "--title-seconds", "30", "--hang-status")
        started = self.start_player()
        window_s = time.monotonic() - started
        first = None
        failed = 0
        for _ in range(32):
            call = time.monotonic()
            if self.desktop.player_answers():
                first = first if first is not None else call - started
            else:
                failed += 1
            time.sleep(max(0.0, 0.1 - (time.monotonic() - call)))
        self.stop_player()
        return {"window_s": round(window_s, 2),
                "bus_first_answer_s": round(first, 2) if first is not None else None,
                "calls_failed": f"{failed} of 32"}

    def action_burst(self):
        self.start_station("icy", "--title-seconds", "30")
        self.start_player(accessible=True)
        time.sleep(1)
        streams, polls = len(self.lines("/;stream/1")), len(self.lines("/stats"))
        start = time.monotonic()
        try:
            out = subprocess.run(["/usr/bin/python3", self.o.burst, "1000"], capture_output=True,
                                 text=True, timeout=300).stdout.strip()
        except subprocess.TimeoutExpired:
            out = "not done in 300 s"
        time.sleep(10)  # what is still queued is handled
        result = {"burst": out, "stream_connections": len(self.lines("/;stream/1")) - streams,
                  "status_polls": len(self.lines("/stats")) - polls,
                  "seconds_until_quiet": round(time.monotonic() - start - 10, 1)}
        self.stop_player()
        return result

    def sanitizer_reports(self):
        if not os.path.exists(self.stderr_log):
            return 0
        with open(self.stderr_log, errors="replace") as errors:
            return sum(1 for line in errors
                       if "ERROR: AddressSanitizer" in line or "runtime error:" in line
                       or "ERROR: LeakSanitizer" in line)

    def close(self):
        self.stop_player()
        self.stop_station()
        shutil.rmtree(self.work, ignore_errors=True)


# The flood table's rows: a title, and the figures a cell shows, from one run's JSON.
def cpu_cell(f):
    return (f"{f['cpu_percent_of_a_core']} % ({f['standing_threads_cpu_percent']} %, "
            f"{f['searches_in_10_s']})")


TABLE_ROWS = [
    ("ICY flood: Arrêt / close / CPU (the standing threads' CPU, cover searches meanwhile)",
     "icy_block_every_16_bytes",
     lambda f: f"{f['stop_s']:.2f} s / {f['close_s']:.2f} s / " + cpu_cell(f)),
    ("Ogg flood: Arrêt / close / CPU (the standing threads' CPU, cover searches meanwhile)",
     "ogg_comment_every_100_ms",
     lambda f: f"{f['stop_s']:.2f} s / {f['close_s']:.2f} s / " + cpu_cell(f)),
    ("no flood, a sane station playing: CPU (the standing threads' CPU, cover searches "
     "meanwhile)", "sane_station_playing", cpu_cell),
    ("ICY flood 30 s in background: searches / notifications / Metadata",
     "icy_flood_30_s_background",
     lambda f: f"{f['searches']} / {f['notifications']} / {f['metadata_changes']}"),
    ("a title every 1 s, 30 s in background: searches / notifications / Metadata",
     "titles_every_1_s_30_s_background",
     lambda f: f"{f['searches']} / {f['notifications']} / {f['metadata_changes']}"),
    ("close during a box: ended after the answer", "close_during_erreur_box",
     lambda f: f"{f['ended_after_the_answer_s']:.2f} s" if f.get("ended_after_the_answer_s")
     is not None else "still running 10 s after"),
    ("MPRIS with status pages hanging: window / first answer / calls failed",
     "bus_during_hanging_start_up_poll",
     lambda f: f"{f['window_s']:.2f} s / " + (f"{f['bus_first_answer_s']:.2f} s"
                                              if f["bus_first_answer_s"] is not None else "none")
     + f" / {f['calls_failed']}"),
    ("1000 accessible actions: stream connections", "1000_accessible_actions",
     lambda f: str(f["stream_connections"])),
    ("sanitizer reports in the player's standard error", "player_stderr",
     lambda f: str(f["sanitizer_reports"])),
]


def print_table(columns):
    """The flood table: one row per input, one column per LABEL=FILE (a run's --json-out)."""
    runs = []
    for column in columns:
        label, _, path = column.partition("=")
        with open(path) as source:
            runs.append((label, json.load(source)))
    print("| input | " + " | ".join(label for label, _ in runs) + " |")
    print("|---" * (len(runs) + 1) + "|")
    for title, key, cell in TABLE_ROWS:
        cells = []
        for _, figures in runs:
            try:
                cells.append(cell(figures[key]))
            except (KeyError, TypeError, ValueError):
                cells.append("—")
        print(f"| {title} | " + " | ".join(cells) + " |")
    return 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--table":
        return print_table(sys.argv[2:])
    parser = argparse.ArgumentParser()
    for name in ("player", "station", "burst", "xclose"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--json-out")
    options = parser.parse_args()
    bench = Bench(options)
    figures = {}
    try:
        figures["icy_block_every_16_bytes"] = bench.flood("icy")
        figures["ogg_comment_every_100_ms"] = bench.flood("ogg")
        figures["sane_station_playing"] = bench.sane_station()
        figures["icy_flood_30_s_background"] = bench.background_listen("icy")
        figures["titles_every_1_s_30_s_background"] = bench.background_listen(
            "icy", "--title-seconds", "1")
        figures["close_during_erreur_box"] = bench.close_during_box()
        figures["bus_during_hanging_start_up_poll"] = bench.bus_during_hanging_poll()
        figures["1000_accessible_actions"] = bench.action_burst()
        figures["player_stderr"] = {"sanitizer_reports": bench.sanitizer_reports()}
        if options.json_out:  # kept beside the figures
            shutil.copyfile(bench.stderr_log, options.json_out + ".stderr")
    finally:
        bench.close()
    print("| input | figures |")
    print("|---|---|")
    for row, values in figures.items():
        print(f"| {row} | " + ", ".join(f"{k} {v}" for k, v in values.items()) + " |")
    print(json.dumps(figures))
    if options.json_out:
        with open(options.json_out, "w") as out:
            json.dump(figures, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
