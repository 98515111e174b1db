#!/usr/bin/env python3
"""Whole-process figures of Koveline Player beside two peers playing the same demo station.

Run by bench/peers/run.sh inside a private Xvfb, PulseAudio (null sink) and D-Bus session.
For each round, in an order that rotates from round to round, every player is started, made to
play the demo station, measured while playing (this player also while minimised, its window
unmapped as a window manager does), stopped, measured while stopped (mpv has no stopped state
with a window, so it is only measured playing) and closed. Figures per window:
  CPU       user + system time of every thread of the process, % of one core
  wake-ups  voluntary + involuntary context switches of every thread, per second (threads that
            end inside a window are left out, so this is a lower bound)
  main      the same for the main thread alone (the UI thread of the GTK players)
  RSS, PSS  resident and proportional set size at the end of the window (smaps_rollup)
and, in every window, the CPU and wake-ups of the sound server meanwhile (its work for the
player: mixing, and waking to ask the player for more audio), and the whole desktop's cost of
the player: its own CPU plus the sound server's.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def tasks(pid):
    try:
        return sorted(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return []


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def snapshot(pid):
    """CPU seconds, context switches and memory of one process, all threads included."""
    stat = read(f"/proc/{pid}/stat")
    fields = stat[stat.rfind(")") + 2:].split()
    ticks = int(fields[11]) + int(fields[12]) if len(fields) > 12 else 0
    # schedstat gives nanoseconds per thread; it is only usable when no thread came or went.
    run_ns, switches = {}, {}
    ids = tasks(pid)
    for tid in ids:
        parts = read(f"/proc/{pid}/task/{tid}/schedstat").split()
        run_ns[tid] = int(parts[0]) if parts else 0
        switches[tid] = 0
        for line in read(f"/proc/{pid}/task/{tid}/status").splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches[tid] += int(line.split()[1])
    memory = {}
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        key = line.split(":")[0]
        if key in ("Rss", "Pss"):
            memory[key] = int(line.split()[1]) / 1024
    for line in read(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmHWM"):
            memory["Peak"] = int(line.split()[1]) / 1024
    return {"time": time.monotonic(), "ticks": ticks, "run_ns": run_ns, "ids": ids,
            "switches": switches, **memory}


def window(pid, seconds, also=None):
    """Measures `pid` (and CPU of `also`) over `seconds`; returns the figures."""
    a = snapshot(pid)
    b_also = snapshot(also) if also else None
    time.sleep(seconds)
    b = snapshot(pid)
    e_also = snapshot(also) if also else None
    elapsed = b["time"] - a["time"]

    def growth(x, y, key):
        # Threads born in the window count from zero; threads that ended in it are lost.
        return sum(v - x[key].get(tid, 0) for tid, v in y[key].items())

    def cpu(x, y):
        if set(x["ids"]) <= set(y["ids"]):
            return growth(x, y, "run_ns") / 1e9 / elapsed * 100
        # A thread ended: only the kernel's whole-process total (10 ms steps) still has it.
        return (y["ticks"] - x["ticks"]) / CLOCK_TICKS / elapsed * 100

    main = str(pid)  # the main thread, the UI thread of the GTK players
    result = {"cpu": cpu(a, b), "wakeups": growth(a, b, "switches") / elapsed,
              "main_cpu": (b["run_ns"].get(main, 0) - a["run_ns"].get(main, 0)) / 1e9 / elapsed
              * 100,
              "main_wakeups": (b["switches"].get(main, 0) - a["switches"].get(main, 0)) / elapsed,
              "rss": b.get("Rss", 0), "pss": b.get("Pss", 0), "peak": b.get("Peak", 0)}
    if also:
        result["server_cpu"] = cpu(b_also, e_also)
        result["server_wakeups"] = growth(b_also, e_also, "switches") / elapsed
        result["desktop_cpu"] = result["cpu"] + result["server_cpu"]
    return result


def sound_server_pid():
    """The PulseAudio daemon of this environment: the one listening on our socket."""
    socket_path = os.environ["PULSE_SERVER"].removeprefix("unix:")
    for entry in os.listdir("/proc"):
        if entry.isdigit() and socket_path in read(f"/proc/{entry}/cmdline").replace("\0", " "):
            if read(f"/proc/{entry}/comm").strip() == "pulseaudio":
                return int(entry)
    return None


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return None


def xdotool(*args):
    out = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return out.stdout.strip()


def find_window(name):
    return wait_for(lambda: xdotool("search", "--onlyvisible", "--name", name).split("\n")[0],
                    20)


def sink_inputs():
    out = subprocess.run(["pactl", "list", "sink-inputs", "short"], capture_output=True, text=True)
    return len([line for line in out.stdout.splitlines() if line.strip()])


def stop_process(proc, seconds=10):
    if proc.poll() is None:
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class Koveline:
    name = "Koveline Player"

    # accessibility: "off" (GTK's bridge to the accessibility bus not loaded, NO_AT_BRIDGE=1, as
    # for every player here), "bus" (the bridge connected to the bus, nobody reading) or
    # "reader" (a screen reader, tests/e2e/at_client.py, has read the window and listens to
    # its events for the whole run). name: another build of this player, told apart by it.
    def __init__(self, build, xclose, accessibility="off", root=None, name=None):
        self.build, self.xclose, self.accessibility, self.root = build, xclose, accessibility, root
        self.reader = None
        if accessibility != "off":
            self.name = f"{Koveline.name}, accessibility {accessibility}"
        if name:
            self.name = name

    def start(self, url):
        # Right after the last player was closed, Xvfb now and then refuses a new connection
        # (about one start in twenty here); the player then ends at once, as it does without a
        # display, and is started again.
        env = dict(os.environ)
        if self.accessibility != "off":
            env.pop("NO_AT_BRIDGE", None)
        for _ in range(3):
            self.proc = subprocess.Popen([os.path.join(self.build, "koveline-player")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         env=env)
            self.window = wait_for(lambda: self.proc.poll() is not None or xdotool(
                "search", "--onlyvisible", "--name", "^Koveline Player$").split("\n")[0], 20)
            if self.proc.poll() is None:
                break
            time.sleep(1)
        if not self.window or self.proc.poll() is not None:
            raise RuntimeError("the player's window did not appear")
        time.sleep(1)
        geometry = xdotool("getwindowgeometry", self.window)
        self.height = int(geometry.split("x")[-1])
        self.click(241)  # play button centre, in points from the canvas's left edge
        # A missed press would be measured as a stopped player.
        if not wait_for(lambda: sink_inputs() > 0, 20):
            raise RuntimeError("the player did not start playing")
        if self.accessibility == "reader":
            self.start_reader()

    def start_reader(self):
        # Debian's interpreter: pyatspi is its package.
        self.reader = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(self.root, "tests/e2e/at_client.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reader.stdout.readline()  # ready
        for _ in range(100):
            self.reader.stdin.write("walk\tKoveline Player\n")
            self.reader.stdin.flush()
            if "children" in self.reader.stdout.readline():
                return
            time.sleep(0.2)
        raise RuntimeError("the reader did not find the player's elements")

    def click(self, x):
        # The canvas is the bottom 220 points of the window, under the menu bar.
        xdotool("mousemove", "--window", self.window, str(x), str(self.height - 220 + 181),
                "click", "1")

    def stop(self):
        self.click(291)  # stop button centre

    # Minimising is the window manager unmapping the window (Xvfb runs none, so it is done
    # here as one would); mapping it again is the restore.
    def minimise(self):
        xdotool("windowunmap", "--sync", self.window)

    def restore(self):
        xdotool("windowmap", "--sync", self.window)

    def close(self):
        if self.reader:
            self.reader.stdin.write("quit\n")
            self.reader.stdin.close()
            stop_process(self.reader)
            self.reader = None
        if self.xclose:
            subprocess.run([self.xclose, self.window])
        else:
            self.proc.send_signal(signal.SIGTERM)
        stop_process(self.proc)


class Goodvibes:
    name = "Goodvibes"

    def start(self, url):
        # The station is given on the command line: Goodvibes adds it and plays it at once.
        self.proc = subprocess.Popen(["goodvibes", url], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not wait_for(lambda: sink_inputs() > 0, 20):
            raise RuntimeError("Goodvibes did not start playing")

    def stop(self):
        subprocess.run(["goodvibes-client", "stop"], capture_output=True)

    def close(self):
        subprocess.run(["goodvibes-client", "quit"], capture_output=True)
        stop_process(self.proc)


class Mpv:
    name = "mpv --no-video"

    def start(self, url):
        self.proc = subprocess.Popen(["mpv", "--no-video", "--no-config", "--really-quiet", url],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    stop = None

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        stop_process(self.proc)


def measure(player, url, seconds, settle, server):
    player.start(url)
    time.sleep(settle)
    figures = {"playing": window(player.proc.pid, seconds, also=server)}
    if hasattr(player, "minimise"):
        player.minimise()
        time.sleep(2)
        figures["minimised"] = window(player.proc.pid, seconds, also=server)
        player.restore()
        time.sleep(2)
    if player.stop:
        player.stop()
        # Long enough for every animation to come to rest (the Bars peak markers need 4 s).
        time.sleep(settle)
        figures["stopped"] = window(player.proc.pid, seconds, also=server)
    player.close()
    return figures


def median(rows, key):
    values = [row[key] for row in rows]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "–" if value is None else f"{value:.{digits}f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--settle", type=float, default=8)
    parser.add_argument("--xclose", default="")
    parser.add_argument("--skip", action="append", default=[])
    parser.add_argument("--accessibility", action="store_true",
                        help="also this player with the accessibility bus, and with a reader")
    # Another build of this player (e.g. before a change) measured in the same rounds.
    parser.add_argument("--before-build", default="")
    args = parser.parse_args()

    server = sound_server_pid()
    players = [Koveline(args.build, args.xclose)]
    if args.accessibility:
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        players += [Koveline(args.build, args.xclose, mode, root) for mode in ("bus", "reader")]
    if args.before_build:
        players.append(Koveline(args.before_build, args.xclose, name=Koveline.name + ", before"))
    if "goodvibes" not in args.skip:
        players.append(Goodvibes())
    if "mpv" not in args.skip:
        players.append(Mpv())
    # Idle figures of the environment itself, as a floor for the stopped figures.
    idle = window(os.getpid(), args.seconds / 3, also=server)
    print(f"sound server alone: {fmt(idle['server_cpu'], 3)} % CPU, "
          f"{fmt(idle['server_wakeups'], 1)} wake-ups/s", flush=True)

    results = {p.name: {"playing": [], "minimised": [], "stopped": []} for p in players}
    # This player with the accessibility bridge, against itself without.
    variants = [p.name for p in players if isinstance(p, Koveline) and p.accessibility != "off"]
    for r in range(args.rounds):
        order = players[r % len(players):] + players[:r % len(players)]
        for player in order:
            figures = measure(player, args.url, args.seconds, args.settle, server)
            for state, values in figures.items():
                results[player.name][state].append(values)
                extra = (f", sound server {values['server_cpu']:.3f} % "
                         f"{values['server_wakeups']:.1f}/s, desktop {values['desktop_cpu']:.3f} %"
                         if "server_cpu" in values else "")
                print(f"round {r + 1} {player.name:16} {state:8} CPU {values['cpu']:.3f} %, "
                      f"{values['wakeups']:.1f} wake-ups/s (main thread {values['main_cpu']:.3f} %, "
                      f"{values['main_wakeups']:.1f}/s), RSS {values['rss']:.1f} MiB, "
                      f"PSS {values['pss']:.1f} MiB, peak {values['peak']:.1f} MiB{extra}",
                      flush=True)

    print(f"\nMedians of {args.rounds} rounds, {args.seconds:g} s windows:\n")
    print("| player | state | CPU % of a core | wake-ups/s | main thread CPU % | main thread "
          "wake-ups/s | RSS MiB | PSS MiB | peak RSS MiB | sound server CPU % | sound server "
          "wake-ups/s | desktop CPU % |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    med = {}
    for name, states in results.items():
        for state, rows in states.items():
            if not rows:
                continue
            m = {k: median(rows, k) for k in rows[0]}
            med[(name, state)] = m
            print(f"| {name} | {state} | {fmt(m['cpu'], 3)} | {fmt(m['wakeups'], 1)} "
                  f"| {fmt(m['main_cpu'], 3)} | {fmt(m['main_wakeups'], 1)} "
                  f"| {fmt(m['rss'], 1)} | {fmt(m['pss'], 1)} | {fmt(m['peak'], 1)} "
                  f"| {fmt(m.get('server_cpu'), 3)} | {fmt(m.get('server_wakeups'), 1)} "
                  f"| {fmt(m.get('desktop_cpu'), 3)} |")
    for variant in variants:
        for state in ("playing", "minimised", "stopped"):
            a, b = med.get((variant, state)), med.get((Koveline.name, state))
            if a and b and b["cpu"]:
                print(f"{variant} / {Koveline.name}, {state}: CPU x{fmt(a['cpu'] / b['cpu'])}, "
                      f"main thread CPU x{fmt(a['main_cpu'] / b['main_cpu']) if b['main_cpu'] else '–'}")
    ours = Koveline.name
    for peer in (Goodvibes.name, Mpv.name, Koveline.name + ", before"):
        # Minimised, this player against the peer playing: the peers draw nothing anyway.
        states = (("playing", "playing"), ("minimised", "playing"), ("stopped", "stopped"))
        if peer.startswith(Koveline.name):
            states = (("playing", "playing"), ("minimised", "minimised"), ("stopped", "stopped"))
        for state, peerState in states:
            a, b = med.get((ours, state)), med.get((peer, peerState))
            if not a or not b:
                continue
            ratio = lambda k: fmt(a[k] / b[k]) if b.get(k) and k in a else "–"
            print(f"{ours} / {peer}, {state}: CPU x{ratio('cpu')}, wake-ups x{ratio('wakeups')}, "
                  f"RSS x{ratio('rss')}, PSS x{ratio('pss')}; sound server CPU "
                  f"x{ratio('server_cpu')}, wake-ups x{ratio('server_wakeups')}; whole desktop "
                  f"(player + sound server) CPU x{ratio('desktop_cpu')}")


if __name__ == "__main__":
    sys.exit(main())
