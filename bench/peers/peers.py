#!/usr/bin/env python3
"""Whole-desktop figures of Koveline Player beside two peers playing the same demo station.

Run by bench/peers/run.sh inside a private Xvfb, PulseAudio (null sink) and D-Bus session, with
openbox managing the windows. For each round, in an order that rotates from round to round,
every player is started, made to play the demo station, measured while playing (this player
with its window shown, in Barres, then minimised through the window manager, then shown with
each other visualizer), stopped, measured while stopped (mpv has no stopped state with a
window, so it is only measured playing) and closed. Only one player runs at a time, so the
sound server's and the X server's work in a window is that player's. Figures per window:
  CPU       user + system time of every thread of the process, % of one core
  wake-ups  voluntary + involuntary context switches of every thread, per second (threads that
            end inside a window are left out, so this is a lower bound)
  main      the same for the main thread alone (the UI thread of the GTK players)
  RSS, PSS  resident and proportional set size at the end of the window (smaps_rollup)
and, in every window, the CPU and wake-ups of the sound server meanwhile (its work for the
player: mixing, and waking to ask the player for more audio), the X server's CPU (Xvfb: taking
in and storing the frames the player sends), the window manager's, and the whole desktop's
cost of the player: its own CPU plus the sound server's plus the X server's.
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


def window(pid, seconds, others=None):
    """Measures `pid` over `seconds`, and the CPU of each process of `others` (a name -> pid
    map: "server", the sound server; "x", the X server; "wm", the window manager) meanwhile;
    returns the figures."""
    others = {name: other for name, other in (others or {}).items() if other}
    a = snapshot(pid)
    a_others = {name: snapshot(other) for name, other in others.items()}
    time.sleep(seconds)
    b = snapshot(pid)
    b_others = {name: snapshot(other) for name, other in others.items()}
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
    for name in others:
        result[f"{name}_cpu"] = cpu(a_others[name], b_others[name])
    if "server" in others:
        result["server_wakeups"] = growth(a_others["server"], b_others["server"], "switches") \
            / elapsed
    # The whole desktop's cost of the player: what it runs itself, what the sound server does
    # to play it and what the X server does to show it.
    result["desktop_cpu"] = result["cpu"] + sum(result.get(f"{name}_cpu", 0)
                                                for name in ("server", "x"))
    result["mesa_gl"] = uses_mesa_gl(pid)
    return result


def uses_mesa_gl(pid):
    """True when the process has Mesa's GL drivers mapped (GTK may load them for a window): tens
    of MiB of RSS that have nothing to do with playing radio."""
    maps = read(f"/proc/{pid}/maps")
    return any(name in maps for name in ("/dri/", "libGLX_mesa", "swrast", "libgallium"))


def ancestors(pid):
    chain = []
    while pid > 1:
        stat = read(f"/proc/{pid}/stat")
        fields = stat[stat.rfind(")") + 2:].split()
        if not fields:
            break
        pid = int(fields[1])
        chain.append(pid)
    return chain


def x_server_pid():
    """The Xvfb of this environment: the one started by a process this benchmark runs under
    (scripts/with-test-env)."""
    mine = set(ancestors(os.getpid()))
    for entry in os.listdir("/proc"):
        if entry.isdigit() and read(f"/proc/{entry}/comm").strip() == "Xvfb":
            parents = ancestors(int(entry))
            if parents and parents[0] in mine:
                return int(entry)
    return None


def sound_server_pid():
    """The PulseAudio daemon of this environment: the one listening on our socket."""
    socket_path = os.environ["PULSE_SERVER"].removeprefix("unix:")
    for entry in os.listdir("/proc"):
        if entry.isdigit() and socket_path in read(f"/proc/{entry}/cmdline").replace("\0", " "):
            if read(f"/proc/{entry}/comm").strip() == "pulseaudio":
                return int(entry)
    return None


def window_state(window):
    out = subprocess.run(["xprop", "-id", window, "WM_STATE"], capture_output=True, text=True)
    return out.stdout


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
        # Under the window manager a press reaches a window once it is the active one.
        xdotool("windowactivate", "--sync", self.window)
        # The canvas is the bottom 220 points of the window, under the menu bar.
        xdotool("mousemove", "--window", self.window, str(x), str(self.height - 220 + 181),
                "click", "1")

    def stop(self):
        self.click(291)  # stop button centre

    # Minimising asks the window manager (openbox) to iconify the window, as the title bar's
    # button does; the window manager unmaps it and marks it iconic, which is what the player
    # sees on a desktop. Activating it through the window manager is the restore.
    def minimise(self):
        xdotool("windowminimize", "--sync", self.window)
        if not wait_for(lambda: "Iconic" in window_state(self.window), 10):
            raise RuntimeError("the window manager did not minimise the player's window")

    def restore(self):
        # The client mapping its iconic window is the restore (ICCCM); asked again, another way,
        # if need be: an activation alone was now and then left unanswered.
        for request in (["windowmap"], ["windowactivate"], ["windowmap"]):
            xdotool(*request, self.window)
            if wait_for(lambda: "Normal" in window_state(self.window), 4):
                xdotool("windowactivate", "--sync", self.window)
                return
        raise RuntimeError("the window manager did not restore the player's window (player "
                           f"{'running' if self.proc.poll() is None else 'ended'}, "
                           f"{window_state(self.window).strip() or 'no WM_STATE'})")

    # The visualizers in the order the key V steps through them from Barres, the first shown.
    visualizers = ["Barres miroir", "Cercle", "Rayons", "Oscilloscope", "Ligne"]

    def next_visualizer(self):
        # The shortcut works in the active window only.
        xdotool("windowactivate", "--sync", self.window)
        xdotool("key", "--clearmodifiers", "v")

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


def measure(player, url, seconds, settle, others, visualizers):
    player.start(url)
    time.sleep(settle)
    figures = {"playing": window(player.proc.pid, seconds, others)}
    if hasattr(player, "minimise"):
        player.minimise()
        time.sleep(2)
        figures["minimised"] = window(player.proc.pid, seconds, others)
        player.restore()
        time.sleep(2)
        if visualizers:
            for name in player.visualizers:
                player.next_visualizer()
                time.sleep(2)
                figures[f"shown, {name}"] = window(player.proc.pid, seconds, others)
            player.next_visualizer()  # back to Barres
            time.sleep(1)
    if player.stop:
        player.stop()
        # Long enough for every animation to come to rest (the Bars peak markers need 4 s).
        time.sleep(settle)
        figures["stopped"] = window(player.proc.pid, seconds, others)
    player.close()
    return figures


def median(rows, key):
    values = [row[key] for row in rows]
    return statistics.median(values) if values else None


def fmt(value, digits=2):
    return "–" if value is None else f"{value:.{digits}f}"


def desktop_table(med, per_round, goodvibes, ours_rows):
    """The whole-desktop table: one row per player and state, ratios to Goodvibes playing (the
    median ratio, and each round's, the rounds being the same-run comparisons that count on a
    busy machine)."""
    print("| player, playing | player % | sound server % | X server % | whole desktop % "
          "| ratio to Goodvibes | RSS MiB |")
    print("|---|---|---|---|---|---|---|")
    peer = per_round.get((goodvibes, "playing"), [])
    for label, key in ours_rows:
        m = med.get(key)
        if not m:
            continue
        rounds = per_round[key]
        ratios = [row["desktop_cpu"] / p["desktop_cpu"] for row, p in zip(rounds, peer)
                  if p["desktop_cpu"]]
        if key[0] == goodvibes:
            ratio = "1"
        elif ratios:
            ratio = (f"x{statistics.median(ratios):.2f} (rounds "
                     + ", ".join(f"{r:.2f}" for r in ratios) + ")")
        else:
            ratio = "–"
        if any(row["mesa_gl"] for row in rounds):
            label += " (Mesa's GL mapped: its RSS is not comparable)"
        print(f"| {label} | {fmt(m['cpu'])} | {fmt(m.get('server_cpu'))} "
              f"| {fmt(m.get('x_cpu'))} | {fmt(m['desktop_cpu'])} | {ratio} "
              f"| {fmt(m['rss'], 1)} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--url", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--settle", type=float, default=8)
    parser.add_argument("--xclose", default="")
    parser.add_argument("--wm-pid", type=int, default=0, help="the window manager's process")
    parser.add_argument("--skip", action="append", default=[])
    parser.add_argument("--accessibility", action="store_true",
                        help="also this player with the accessibility bus, and with a reader")
    parser.add_argument("--no-visualizers", action="store_true",
                        help="this player shown in Barres only, not in each visualizer")
    # Another build of this player (e.g. before a change) measured in the same rounds.
    parser.add_argument("--before-build", default="")
    args = parser.parse_args()

    others = {"server": sound_server_pid(), "x": x_server_pid(), "wm": args.wm_pid or None}
    if not others["x"]:
        print("the X server's process was not found: its CPU is left out", file=sys.stderr)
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
    idle = window(os.getpid(), args.seconds / 3, others)
    print(f"sound server alone: {fmt(idle['server_cpu'], 3)} % CPU, "
          f"{fmt(idle['server_wakeups'], 1)} wake-ups/s; X server alone: "
          f"{fmt(idle.get('x_cpu'), 3)} %; window manager alone: {fmt(idle.get('wm_cpu'), 3)} %",
          flush=True)

    results = {p.name: {} for p in players}
    # This player with the accessibility bridge, against itself without.
    variants = [p.name for p in players if isinstance(p, Koveline) and p.accessibility != "off"]
    for r in range(args.rounds):
        order = players[r % len(players):] + players[:r % len(players)]
        for player in order:
            figures = measure(player, args.url, args.seconds, args.settle, others,
                              not args.no_visualizers and player.name == Koveline.name)
            for state, values in figures.items():
                results[player.name].setdefault(state, []).append(values)
                extra = (f", sound server {values['server_cpu']:.3f} % "
                         f"{values['server_wakeups']:.1f}/s" if "server_cpu" in values else "")
                extra += f", X server {values['x_cpu']:.3f} %" if "x_cpu" in values else ""
                extra += f", window manager {values['wm_cpu']:.3f} %" if "wm_cpu" in values else ""
                extra += f", desktop {values['desktop_cpu']:.3f} %"
                extra += ", Mesa GL mapped" if values["mesa_gl"] else ""
                print(f"round {r + 1} {player.name:16} {state:8} CPU {values['cpu']:.3f} %, "
                      f"{values['wakeups']:.1f} wake-ups/s (main thread {values['main_cpu']:.3f} %, "
                      f"{values['main_wakeups']:.1f}/s), RSS {values['rss']:.1f} MiB, "
                      f"PSS {values['pss']:.1f} MiB, peak {values['peak']:.1f} MiB{extra}",
                      flush=True)

    med = {}
    per_round = {}
    for name, states in results.items():
        for state, rows in states.items():
            numbers = [k for k, v in rows[0].items() if not isinstance(v, bool)]
            med[(name, state)] = {k: median(rows, k) for k in numbers}
            per_round[(name, state)] = rows

    print(f"\nWhole desktop, medians of {args.rounds} rounds of {args.seconds:g} s "
          f"(player + sound server + X server, % of one core):\n")
    rows = [(f"{Koveline.name}, window shown (Barres)", (Koveline.name, "playing")),
            (f"{Koveline.name}, minimised", (Koveline.name, "minimised"))]
    rows += [(f"{Koveline.name}, window shown ({v})", (Koveline.name, f"shown, {v}"))
             for v in Koveline.visualizers]
    for p in players[1:]:
        if isinstance(p, Koveline):
            rows += [(f"{p.name}, window shown (Barres)", (p.name, "playing")),
                     (f"{p.name}, minimised", (p.name, "minimised"))]
        else:
            rows.append((p.name, (p.name, "playing")))
    desktop_table(med, per_round, Goodvibes.name, rows)

    print(f"\nEvery state, medians of {args.rounds} rounds, {args.seconds:g} s windows:\n")
    print("| player | state | CPU % of a core | wake-ups/s | main thread CPU % | main thread "
          "wake-ups/s | RSS MiB | PSS MiB | peak RSS MiB | sound server CPU % | sound server "
          "wake-ups/s | X server CPU % | desktop CPU % |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for (name, state), m in med.items():
        print(f"| {name} | {state} | {fmt(m['cpu'], 3)} | {fmt(m['wakeups'], 1)} "
              f"| {fmt(m['main_cpu'], 3)} | {fmt(m['main_wakeups'], 1)} "
              f"| {fmt(m['rss'], 1)} | {fmt(m['pss'], 1)} | {fmt(m['peak'], 1)} "
              f"| {fmt(m.get('server_cpu'), 3)} | {fmt(m.get('server_wakeups'), 1)} "
              f"| {fmt(m.get('x_cpu'), 3)} | {fmt(m.get('desktop_cpu'), 3)} |")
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
                  f"x{ratio('server_cpu')}, wake-ups x{ratio('server_wakeups')}; X server CPU "
                  f"x{ratio('x_cpu')}; whole desktop CPU x{ratio('desktop_cpu')}")


if __name__ == "__main__":
    sys.exit(main())
