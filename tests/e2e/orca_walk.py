#!/usr/bin/env python3
"""A blind listener's way through the player with Debian's own screen reader: the player (the
station_player program, the product with the stream address as its argument) against the demo
station, under openbox, read by the real Orca on the accessibility bus, worked with the keyboard
alone (xdotool) and heard on the null sink. What Orca says is read from its debug log, where
every utterance is a "SPEECH OUTPUT:" line (no speech synthesizer is needed for that).

The walk, each step waiting for Orca's words:
  the window opens            "Koveline Player frame" and "Lecture push button"
  flat review (KP_Subtract, KP_Up)    a line with "Lecture"
  Return                      the station heard on the null sink, "LIVE" spoken
  a new song                  "notification <title>, par <artist>", as the station has it
  Tab, Tab                    "Arrêt push button", then "Volume ... slider 80"
  Down                        "79", and the player's volume lower
  Tab                         back on "Lecture push button"

Run inside scripts/with-test-env (a display, the null sink, a session bus, on which the
accessibility bus is started on demand). With --launches N it measures instead: N launches,
each announced and reviewed, and the delay between each new title shown (the title label's
name change in Orca's log) and its notification spoken; --songs sets how many songs.

Usage: orca_walk.py --player STATION_PLAYER [--launches N --songs M] [--keep DIR]
"""
import argparse
import array
import datetime
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_STATION = os.path.join(HERE, "..", "..", "tools", "demo_station.py")
PLAYLIST_MODULE_DIR = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, PLAYLIST_MODULE_DIR)
import demo_station  # noqa: E402

WAIT_SECONDS = 60  # no step waits longer; a slow machine only makes the walk longer


class WalkFailure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, test, seconds=WAIT_SECONDS, every=0.1):
    """Polls `test` until it gives something true, at most `seconds`; names `what` if not."""
    deadline = time.monotonic() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WalkFailure("gave up after %d s waiting for %s" % (seconds, what))
        time.sleep(every)


class Processes:
    """Every process the walk starts, ended when the walk ends, however it ends."""

    def __init__(self):
        self.started = []

    def start(self, name, command, log):
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        self.started.append((name, process))
        return process

    def stop(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def stop_all(self):
        for _, process in reversed(self.started):
            self.stop(process)
        self.started = []


class OrcaLog:
    """Orca's debug log, read as it grows: its speech and the events it received."""

    LINE = re.compile(r"^(\d\d:\d\d:\d\d\.\d+) - (.*)$")
    # The words, then the voice's settings: a dictionary, or a list of them.
    SPEECH = re.compile(r"^SPEECH OUTPUT: '(.*)'\s*(\{[^{}]*\}|\[[^\[\]]*\])?\s*$")

    def __init__(self, path):
        self.path = path
        self.seen = 0  # speech lines already consumed by expect()

    def lines(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def speech(self):
        """(time, words) of every utterance so far."""
        spoken = []
        for line in self.lines():
            m = self.LINE.match(line)
            said = m and self.SPEECH.match(m.group(2))
            if said:
                spoken.append((m.group(1), said.group(1)))
        return spoken

    def expect(self, what, pattern, seconds=WAIT_SECONDS):
        """Waits for an utterance after those already consumed matching `pattern`; returns it."""
        regex = re.compile(pattern)

        def found():
            spoken = self.speech()
            for index in range(self.seen, len(spoken)):
                if regex.search(spoken[index][1]):
                    self.seen = index + 1
                    return spoken[index]
            return None
        try:
            return wait_for(what, found, seconds)
        except WalkFailure as failure:
            said = [words for _, words in self.speech()[self.seen:]]
            raise WalkFailure("%s; Orca said since: %r" % (failure, said)) from None

    def skip_all(self):
        self.seen = len(self.speech())


def clock(stamp):
    """Seconds since midnight of an Orca log time stamp."""
    t = datetime.datetime.strptime(stamp, "%H:%M:%S.%f")
    return t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True, timeout=30)


def sink_level(seconds=1.0):
    """RMS of what the null sink played during `seconds` (0 when nothing), 16-bit full scale 1."""
    frames = int(44100 * seconds)
    command = ["parec", "--device=koveline_null.monitor", "--raw", "--format=s16le",
               "--channels=2", "--rate=44100", "--latency-msec=50"]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as rec:
        data = b""
        deadline = time.monotonic() + seconds + 10
        try:
            while len(data) < frames * 4 and time.monotonic() < deadline:
                chunk = rec.stdout.read1(65536)
                if not chunk:
                    break
                data += chunk
        finally:
            rec.kill()
    samples = array.array("h")
    samples.frombytes(data[:len(data) - len(data) % 2])
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768.0


def station_title(port):
    with urllib.request.urlopen("http://127.0.0.1:%d/title" % port, timeout=10) as answer:
        return answer.read().decode("utf-8").strip()


def start_station(processes, work, song_seconds):
    port = free_port()
    log = open(os.path.join(work, "station.log"), "w")
    processes.start("station", ["python3", DEMO_STATION, "--port", str(port),
                                "--song-seconds", str(song_seconds)], log)

    def streaming():
        # The station holds stream requests until its music is made: a few bytes of audio
        # mean it is ready.
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/;stream/1" % port,
                                        timeout=5) as stream:
                return len(stream.read(1024)) == 1024
        except OSError:
            return False
    wait_for("the demo station to stream", streaming, 120, 0.5)
    return port


def start_desktop(processes, work):
    """openbox, then Orca with its settings and debug log in `work`."""
    openbox = processes.start("openbox", ["openbox"], open(os.path.join(work, "openbox.log"), "w"))

    def managed():
        # A start that finds no display in its first moments ends at once: start it again.
        nonlocal openbox
        if openbox.poll() is not None:
            openbox = processes.start("openbox", ["openbox"],
                                      open(os.path.join(work, "openbox.log"), "a"))
        return subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                              capture_output=True, text=True).stdout.find("window id") >= 0

    wait_for("openbox to manage the screen", managed)
    prefs = os.path.join(work, "orca-prefs")
    os.makedirs(prefs, exist_ok=True)
    log = OrcaLog(os.path.join(work, "orca.log"))
    if os.path.exists(log.path):
        os.remove(log.path)
    processes.start("orca", ["orca", "--replace", "-u", prefs, "--debug-file", log.path],
                    open(os.path.join(work, "orca.out"), "w"))
    log.expect("Orca to start", r"Screen reader on", 120)
    return log


def start_player(processes, work, player, port, name="player.log"):
    return processes.start("player", [player, "http://127.0.0.1:%d/;stream/1" % port],
                           open(os.path.join(work, name), "w"))


def expect_window(log):
    log.expect("the window announced", r"^Koveline Player frame")
    log.expect("the focus on \"Lecture\" as the window opens", r"^Lecture push button")


def expect_review(log):
    # Key names echoed end with a space; what is read does not.
    key("KP_Subtract")  # flat review on
    log.expect("flat review to start", r"^Entering flat review")
    key("KP_Up")  # the current line
    line = log.expect("flat review's current line", r"\S$")
    key("KP_Subtract")  # flat review off
    log.expect("flat review to end", r"^Leaving flat review")
    # Orca takes a window's activation that follows a key it consumed itself for a side effect
    # of its key grab, and does not announce it: the next launch must not follow KP_Subtract,
    # as it never does for a listener who starts the player from a launcher. Escape is the
    # player's (and does nothing on the main window).
    key("Escape")
    log.expect("Escape echoed", r"^escape")
    if "Lecture" not in line[1]:
        raise WalkFailure("flat review's line has no \"Lecture\": %r" % line[1])


def walk(player, work):
    processes = Processes()
    try:
        port = start_station(processes, work, 10)
        log = start_desktop(processes, work)
        start_player(processes, work, player, port)
        expect_window(log)
        print("window announced; the focus on Lecture")
        expect_review(log)
        print("flat review reads the controls")

        key("Return")
        log.expect("\"LIVE\" after Return", r"^notification LIVE")
        wait_for("the station heard on the null sink after Return", lambda: sink_level() > 0.01)
        print("Return plays")

        # The next song, as the station names it: spoken as "title, par artist".
        def spoken_song():
            for _, words in log.speech()[log.seen:]:
                m = re.match(r"^notification (.*), par (.*?)\.?$", words)
                if m:
                    return m.group(2), m.group(1)
            return None
        artist, title = wait_for("a new song spoken", spoken_song)
        if (artist, title) not in demo_station.PLAYLIST:
            raise WalkFailure("spoken song %r not the station's" % ((artist, title),))
        print("new song spoken: %s, par %s" % (title, artist))

        log.skip_all()
        key("Tab")
        log.expect("Tab to reach \"Arrêt\"", r"^Arrêt push button")
        key("Tab")
        log.expect("Tab to reach \"Volume\"", r"^Volume .*slider 80")
        key("Down")
        log.expect("Down to lower the volume", r"^79")
        key("Tab")
        log.expect("Tab to come back to \"Lecture\"", r"^Lecture push button")
        print("Tab reaches Arrêt, Volume (Down: 79) and Lecture again")
    finally:
        processes.stop_all()


def measure(player, work, launches, songs):
    """The goals' figures: launches announced and reviewed, and the delay of each new title."""
    processes = Processes()
    announced = reviewed = 0
    delays = []
    try:
        port = start_station(processes, work, 5)
        log = start_desktop(processes, work)
        for launch in range(launches):
            log.skip_all()
            proc = start_player(processes, work, player, port, "player%d.log" % launch)
            try:
                expect_window(log)
                announced += 1
                expect_review(log)
                reviewed += 1
            except WalkFailure as failure:
                print("launch %d: %s" % (launch + 1, failure))
            processes.stop(proc)
            time.sleep(1)
        # The songs: the title label's change, as Orca received it, against the words spoken.
        log.skip_all()
        proc = start_player(processes, work, player, port, "player-songs.log")
        expect_window(log)
        key("Return")
        log.expect("\"LIVE\" after Return", r"^notification LIVE", 60)
        for _ in range(songs):
            _, words = log.expect("a new song spoken", r"^notification (?!LIVE|OFF)", 60)
            title = re.match(r"^notification (.*), par ", words).group(1)
            changes = [line for line in log.lines()
                       if "object:property-change:accessible-name" in line
                       and "[label | %s]" % title in line]
            spoken = [stamp for stamp, said in log.speech() if said == words]
            if changes and spoken:
                shown = clock(OrcaLog.LINE.match(changes[-1]).group(1))
                delays.append(clock(spoken[-1]) - shown)
                print("%s: spoken %.3f s after its label changed" % (words, delays[-1]))
        processes.stop(proc)
    finally:
        processes.stop_all()
    print("launches announced: %d of %d; flat review reached Lecture: %d of %d" %
          (announced, launches, reviewed, launches))
    within = sum(1 for d in delays if d <= 1.0)
    print("songs spoken within 1 s of shown: %d of %d (delays %s)" %
          (within, songs, ", ".join("%.2f" % d for d in delays)))
    return announced == launches and reviewed == launches and within == songs


def main():
    sys.stdout.reconfigure(line_buffering=True)
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--launches", type=int, default=0)
    parser.add_argument("--songs", type=int, default=10)
    parser.add_argument("--keep", help="keep the logs in this folder")
    args = parser.parse_args()
    if not shutil.which("orca") or not shutil.which("openbox"):
        print("orca and openbox are needed (scripts/install-deps --test)")
        return 1
    work = args.keep or tempfile.mkdtemp(prefix="koveline-orca.")
    os.makedirs(work, exist_ok=True)
    try:
        if args.launches:
            return 0 if measure(args.player, work, args.launches, args.songs) else 1
        walk(args.player, work)
        print("the Orca walk passed")
        return 0
    except WalkFailure as failure:
        print("FAILED: %s (logs in %s)" % (failure, work))
        args.keep = work
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
