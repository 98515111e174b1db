#!/usr/bin/env python3
"""Title change to title shown: how long after the demo station's song changes the player tells
the desktop (MPRIS Metadata) the new title, with the title from the status pages (the demo station
carries it in the stream too, whose change says when its song is heard) and with the title carried
in the stream alone (no status pages), median and worst over CHANGES changes each. Run by bench/titles/run.sh inside a private display, sound server and bus.

Usage: measure.py PLAYER PORT [CHANGES] [SONG_SECONDS] [MODES]   (MODES: pages,stream)
"""
import os
import queue
import re
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUS_NAME = "org.mpris.MediaPlayer2.koveline_player"


def get(url, timeout=1.0):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as answer:
            return answer.read().decode("utf-8")
    except OSError:
        return None


def bus_call(method, *args):
    return ["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path",
            "/org/mpris/MediaPlayer2", "--method", method, *args]


def shown_titles(out):
    """(monotonic time, "artist - title") each time the player publishes a new title."""
    monitor = subprocess.Popen(
        ["stdbuf", "-oL", "gdbus", "monitor", "--session", "--dest", BUS_NAME,
         "--object-path", "/org/mpris/MediaPlayer2"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def read():
        for line in monitor.stdout:
            title = re.search(r"'xesam:title': <'((?:[^'\\]|\\.)*)'>", line)
            artist = re.search(r"'xesam:artist': <\['((?:[^'\\]|\\.)*)'\]>", line)
            if title:
                out.put((time.monotonic(), (artist.group(1) + " - " if artist else "")
                         + title.group(1)))
    threading.Thread(target=read, daemon=True).start()
    return monitor


def run(mode, player, port, changes, song_seconds):
    args = ["python3", os.path.join(ROOT, "tools", "demo_station.py"), "--port", str(port),
            "--song-seconds", str(song_seconds)]
    if mode == "stream":
        args.append("--no-status-pages")
    station = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{port}"
    processes = [station]
    try:
        deadline = time.monotonic() + 60
        while get(base + "/title") is None and time.monotonic() < deadline:
            time.sleep(0.1)
        # The station makes its music when it starts and holds stream requests until then: a
        # press on play before that would time out.
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(base + "/;stream/1", timeout=5) as answer:
                    if len(answer.read(1024)) == 1024:
                        break
            except OSError:
                time.sleep(0.2)
        shown = queue.Queue()
        processes.append(subprocess.Popen([player], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if subprocess.run(["gdbus", "introspect", "--session", "--dest", BUS_NAME,
                               "--object-path", "/org/mpris/MediaPlayer2"],
                              capture_output=True).returncode == 0:
                break
            time.sleep(0.2)
        processes.append(shown_titles(shown))
        # Play, as the desktop's media controls would, until the player says it plays (a call
        # made while it is still starting up may come to nothing).
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            subprocess.run(bus_call("org.mpris.MediaPlayer2.Player.Play"), capture_output=True)
            time.sleep(1)
            status = subprocess.run(
                bus_call("org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player",
                         "PlaybackStatus"), capture_output=True, text=True).stdout
            if "Playing" in status:
                break
        # The station's changes, read every 20 ms; the first title is the one playing at the
        # press, not a change.
        changed = {}
        last = get(base + "/title")
        lags = []
        pending = []
        deadline = time.monotonic() + (changes + 2) * song_seconds + 30
        while len(lags) < changes and time.monotonic() < deadline:
            now = get(base + "/title", 0.5)
            if now and now != last:
                changed[now] = time.monotonic()
                last = now
            while not shown.empty():
                pending.append(shown.get())
            for item in list(pending):
                at, title = item
                if title in changed:
                    lags.append(at - changed.pop(title))
                    pending.remove(item)
                elif title != last:
                    pending.remove(item)  # the first title, or one shown before it changed
            time.sleep(0.02)
        return lags
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


def main():
    player, port = sys.argv[1], int(sys.argv[2])
    changes = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    song_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 12.0
    modes = sys.argv[5].split(",") if len(sys.argv) > 5 else ["pages", "stream"]
    print(f"title change to title shown (MPRIS), demo station, {changes} changes of "
          f"{song_seconds:g} s songs each")
    for mode, name in (("pages", "status pages (titles in the stream too)"),
                       ("stream", "title carried in the stream")):
        if mode not in modes:
            continue
        lags = run(mode, player, port, changes, song_seconds)
        if not lags:
            print(f"  {name}: no change seen")
            continue
        print(f"  {name}: median {statistics.median(lags):.2f} s, worst {max(lags):.2f} s, "
              f"best {min(lags):.2f} s ({len(lags)} changes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
