#!/usr/bin/env python3
"""Resident memory of Koveline Player over a long listen, beside Goodvibes in the same run.

Run by bench/soak/run.sh inside a private Xvfb, PulseAudio (null sink) and D-Bus session, with
the demo station changing title every few seconds. One player per state is started at once
(window shown and playing, window minimised and playing, stopped after playing a moment) and
Goodvibes plays beside them. Every interval the resident set (Rss) and private dirty memory of
each process are read from smaps_rollup; at the end the least-squares slope of Rss over the
samples after the warm-up is printed in KB per minute, with the growth over the same span.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
from peers import Goodvibes, read, stop_process, wait_for, xdotool  # noqa: E402


def memory(pid):
    """Rss and Private_Dirty of the process in KB; None once it is gone."""
    figures = {}
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        key = line.split(":")[0]
        if key in ("Rss", "Private_Dirty"):
            figures[key] = int(line.split()[1])
    return figures if "Rss" in figures else None


def playing_pids():
    """Process ids of the clients whose stream on the sound server plays (is not corked)."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    pids, corked = set(), False
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Sink Input #"):
            corked = False
        elif line.startswith("Corked:"):
            corked = line.endswith("yes")
        elif line.startswith("application.process.id") and not corked:
            pids.add(int(line.split('"')[1]))
    return pids


class Koveline:
    """One player, told apart from the others by its process id (several run side by side)."""

    def __init__(self, build, xclose, state, slot):
        self.build, self.xclose, self.state, self.slot = build, xclose, state, slot
        self.name = f"Koveline Player, {state}"

    def start(self):
        # Xvfb now and then refuses a connection made right after another client's; the player
        # then ends at once and is started again (as bench/peers does).
        for _ in range(3):
            self.proc = subprocess.Popen([os.path.join(self.build, "koveline-player")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.window = wait_for(lambda: self.proc.poll() is not None or xdotool(
                "search", "--all", "--onlyvisible", "--pid", str(self.proc.pid), "--name",
                "^Koveline Player$").split("\n")[0], 20)
            if self.proc.poll() is None:
                break
            time.sleep(1)
        if not self.window or self.proc.poll() is not None:
            raise RuntimeError("the player's window did not appear")
        # Each player in a place of its own: a click lands on whatever window is under the
        # pointer, and every player opens centred on the same spot.
        xdotool("windowmove", "--sync", self.window, "0", str(self.slot * 320))
        # The menu bar may be realised after the window first shows, moving the canvas down:
        # the press is made again, at the window's height then, until the player plays.
        for _ in range(5):
            time.sleep(1)
            self.height = int(xdotool("getwindowgeometry", self.window).split("x")[-1])
            self.click(241)  # play
            if wait_for(lambda: self.proc.pid in playing_pids(), 8):
                break
        else:
            raise RuntimeError(f"{self.name}: a press on play did not start the player")
        if self.state == "minimised":
            # What a window manager does on minimise (Xvfb runs none).
            xdotool("windowunmap", "--sync", self.window)
        elif self.state == "stopped":
            time.sleep(5)  # a title, a cover lookup and some frames before the stop
            self.click(291)

    def click(self, x):
        # The canvas is the bottom 220 points of the window, under the menu bar.
        xdotool("mousemove", "--window", self.window, str(x), str(self.height - 220 + 181),
                "click", "1")

    def close(self):
        if self.proc.poll() is not None:
            return
        if self.xclose:
            subprocess.run([self.xclose, self.window])
        else:
            self.proc.terminate()
        stop_process(self.proc)


def slope(points):
    """Least-squares slope of (minute, KB) points, in KB per minute."""
    n = len(points)
    if n < 2:
        return None
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx if sxx else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--minutes", type=float, default=20)
    parser.add_argument("--interval", type=float, default=30, help="seconds between samples")
    parser.add_argument("--warmup", type=float, default=5, help="minutes left out of the slope")
    parser.add_argument("--states", default="shown,minimised,stopped")
    parser.add_argument("--url", required=True)
    parser.add_argument("--xclose", default="")
    parser.add_argument("--skip", action="append", default=[])
    args = parser.parse_args()

    players = [Koveline(args.build, args.xclose, state, slot)
               for slot, state in enumerate(args.states.split(","))]
    peers = [] if "goodvibes" in args.skip else [Goodvibes()]
    started = []
    try:
        for player in players:
            player.start()
            started.append(player)
        for peer in peers:
            peer.start(args.url)
            started.append(peer)
            # Its start waits for any stream on the sound server, which ours already have.
            if not wait_for(lambda: peer.proc.pid in playing_pids(), 20):
                raise RuntimeError(f"{peer.name} did not start playing")
        samples = {p.name: [] for p in started}
        begin = time.monotonic()
        print("minute  " + "  ".join(f"{p.name} Rss/PrivDirty KB" for p in started), flush=True)
        while True:
            minute = (time.monotonic() - begin) / 60
            row = []
            playing = playing_pids()
            for p in started:
                m = memory(p.proc.pid)
                if m is None:
                    raise RuntimeError(f"{p.name} ended during the run")
                samples[p.name].append((minute, m["Rss"], m.get("Private_Dirty", 0)))
                # "!" marks a player not doing what it is measured doing (playing or stopped).
                expected = getattr(p, "state", "playing") != "stopped"
                mark = "" if (p.proc.pid in playing) == expected else "!"
                row.append(f"{m['Rss']}/{m.get('Private_Dirty', 0)}{mark}")
            print(f"{minute:6.1f}  " + "  ".join(row), flush=True)
            if minute >= args.minutes:
                break
            time.sleep(max(0.0, begin + (len(samples[started[0].name])) * args.interval
                           - time.monotonic()))
        print(f"\nSlope of Rss after the first {args.warmup:g} minutes "
              f"({args.minutes:g} minutes, a sample every {args.interval:g} s):\n")
        print("| process | Rss at start MB | Rss at end MB | growth after warm-up KB "
              "| slope KB/min | private dirty slope KB/min |")
        print("|---|---|---|---|---|---|")
        for name, rows in samples.items():
            late = [r for r in rows if r[0] >= args.warmup]
            rss_slope = slope([(m, r) for m, r, _ in late])
            dirty_slope = slope([(m, d) for m, _, d in late])
            growth = late[-1][1] - late[0][1] if late else 0
            fmt = lambda v: "–" if v is None else f"{v:.1f}"
            print(f"| {name} | {rows[0][1] / 1024:.1f} | {rows[-1][1] / 1024:.1f} | {growth} "
                  f"| {fmt(rss_slope)} | {fmt(dirty_slope)} |")
    finally:
        close_all(started)


def close_all(started):
    for p in reversed(started):
        p.close()


if __name__ == "__main__":
    sys.exit(main())
