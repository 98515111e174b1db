#!/usr/bin/env python3
"""Audio benchmark measurements taken from the null sink's monitor (parec), with wall-clock
arrival times: time to first audible sample, and the spectrum's lag behind what is heard.

  measure.py first-audio lib DRIVER URL     time from BASS_StreamCreateURL (and from starting
                                            the driver) to first sound
  measure.py first-audio mpv URL            time from starting mpv to first sound
  measure.py lag DRIVER URL SECONDS         spectrum switch times against heard switch times
                                            (URL: a tone alternating 440 / 1000 Hz every 0.5 s)
  measure.py station-back DRIVER SERVER_CMD...
                                            the station (SERVER_CMD, a stream_server.py command
                                            line taking --port) killed while playing and started
                                            again 20 s later on its port: ms from its return to
                                            sound, or "none" within 30 s
  measure.py codec-switch DRIVER URL        longest silence (ms) while a station switches MP3 ->
                                            AAC mid-connection (URL of a "switch" path)
  measure.py play-after-idle DRIVER URL IDLE
                                            ms from BASS_ChannelPlay to first sound, the output
                                            open with nothing playing for IDLE s before
  measure.py play-after-stop DRIVER URL STOPPED LATENCY
                                            ms from BASS_ChannelPlay to first sound when the
                                            stream was played 3 s, stopped for STOPPED s and played
                                            again; the recorder asks LATENCY ms (a long one leaves
                                            the null sink on its long idle blocks)
  measure.py play-to-sound DRIVER URL        ms from BASS_ChannelPlay to first sound
  measure.py stop-silence DRIVER URL         ms from BASS_ChannelStop to the last sound heard
  measure.py volume-heard DRIVER URL         ms from BASS_ChannelSetAttribute (volume 1 -> 0.25)
                                            to the tone heard at half its level (mid-ramp)
  measure.py server-cpu-stopped DRIVER URL SECONDS
                                            CPU seconds of the sound server over SECONDS while the
                                            output is open and its only stream stopped
Prints "key value" lines. Needs PULSE_SERVER (run inside scripts/with-test-env).
"""
import array
import math
import os
import subprocess
import sys
import threading
import time

RATE = 44100


def wall_ms():
    return time.time() * 1000.0


class Recorder:
    """parec on the null sink's monitor; keeps mono samples with their estimated wall times."""

    def __init__(self, latency_ms=5):
        self.proc = subprocess.Popen(
            ["parec", "-d", "koveline_null.monitor", "--format=float32le", "--rate=44100",
             "--channels=2", "--raw", "--latency-msec=%d" % latency_ms,
             "--process-time-msec=%d" % latency_ms],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self.samples = array.array("f")
        self.times = []  # (index of first frame of a chunk, arrival wall ms, frame count)
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        pending = b""
        while self.running:
            data = self.proc.stdout.read(1764)
            if not data:
                break
            arrived = wall_ms()
            data = pending + data
            usable = len(data) - len(data) % 8
            pending = data[usable:]
            chunk = array.array("f")
            chunk.frombytes(data[:usable])
            mono = array.array("f", ((chunk[i] + chunk[i + 1]) * 0.5
                                     for i in range(0, len(chunk), 2)))
            with self.lock:
                self.times.append((len(self.samples), arrived, len(mono)))
                self.samples.extend(mono)

    def stop(self):
        # Read on until parec has gone: one blocked writing into a full pipe would not see its
        # signal.
        self.proc.terminate()
        self.thread.join(5)
        self.running = False
        if self.thread.is_alive():
            self.proc.kill()
        self.proc.wait()

    def frame_time(self, index):
        """Wall ms at which frame index reached us: its chunk's arrival, less the frames after it
        in that chunk."""
        for first, arrived, count in self.times:
            if first <= index < first + count:
                return arrived - (first + count - 1 - index) * 1000.0 / RATE
        return None


def first_audio(kind, args):
    rec = Recorder()
    time.sleep(1.0)
    with rec.lock:
        skip = len(rec.samples)
    launched = started = wall_ms()
    if kind == "lib":
        proc = subprocess.Popen([args[0], args[1], "8"], stdout=subprocess.PIPE, text=True)
        for line in proc.stdout:
            if line.startswith("create_wall_ms"):
                started = float(line.split()[1])
                break
    else:
        proc = subprocess.Popen(["mpv", "--no-config", "--no-video", "--ao=pulse",
                                 "--really-quiet", "--length=8", args[0]],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    heard = None
    deadline = time.time() + 10
    scanned = skip
    while heard is None and time.time() < deadline:
        time.sleep(0.02)
        with rec.lock:
            for i in range(scanned, len(rec.samples)):
                if abs(rec.samples[i]) > 0.05:
                    heard = rec.frame_time(i)
                    break
            scanned = len(rec.samples)
    proc.terminate()
    proc.wait()
    rec.stop()
    print("first_audio_ms", "%.0f" % (heard - started) if heard else "none")
    print("first_audio_from_launch_ms", "%.0f" % (heard - launched) if heard else "none")


def goertzel(samples, start, length, freq):
    coeff = 2 * math.cos(2 * math.pi * freq / RATE)
    s1 = s2 = 0.0
    for i in range(start, start + length):
        s0 = samples[i] + coeff * s1 - s2
        s2, s1 = s1, s0
    return s1 * s1 + s2 * s2 - coeff * s1 * s2


def switches(points):
    """(time, class) pairs in time order -> times where the class changes and stays for 3
    readings, with the direction."""
    out = []
    for i in range(1, len(points) - 2):
        before, now = points[i - 1][1], points[i][1]
        if before and now and before != now and all(p[1] == now for p in points[i:i + 3]):
            out.append((points[i][0], now))
    return out


def lag(args):
    driver, url, seconds = args[0], args[1], args[2]
    rec = Recorder()
    time.sleep(1.0)
    proc = subprocess.run([driver, url, seconds, "spectrum"], capture_output=True, text=True)
    time.sleep(0.3)
    rec.stop()
    spectrum = []
    for line in proc.stdout.splitlines():
        parts = line.split()
        if parts[0] == "spectrum":
            t, peak, value = float(parts[1]), int(parts[2]), float(parts[3])
            cls = "low" if peak == 10 and value > 0.1 else "high" if peak == 23 and value > 0.1 \
                else None
            spectrum.append((t, cls))
    # What was heard, classified every 5 ms from a 10 ms window centred on that moment.
    heard = []
    samples = rec.samples
    for centre in range(441, len(samples) - 441, 220):
        low = goertzel(samples, centre - 220, 441, 440.0)
        high = goertzel(samples, centre - 220, 441, 1000.0)
        loud = max(low, high) > 100.0
        t = rec.frame_time(centre)
        if t is not None:
            heard.append((t, ("low" if low > high else "high") if loud else None))
    heard_switches = switches(heard)
    lags = []
    for t, cls in switches(spectrum):
        near = [h for h, c in heard_switches if c == cls and abs(t - h) < 250]
        if near:
            lags.append(t - min(near, key=lambda h: abs(t - h)))
    lags.sort()
    if not lags:
        print("lag_ms none")
        return
    print("lag_switches", len(lags))
    print("lag_ms_median %.1f" % lags[len(lags) // 2])
    print("lag_ms_min %.1f" % lags[0])
    print("lag_ms_max %.1f" % lags[-1])


def first_loud_after(rec, index, threshold=0.05):
    with rec.lock:
        for i in range(index, len(rec.samples)):
            if abs(rec.samples[i]) > threshold:
                return i
    return None


def station_back(args):
    driver, server_cmd = args[0], args[1:]
    first = subprocess.Popen(server_cmd, stdout=subprocess.PIPE, text=True)
    port = first.stdout.readline().split()[1]
    url = "http://127.0.0.1:%s/http/tone440.mp3" % port
    rec = Recorder()
    player = subprocess.Popen([driver, url, "60"], stdout=subprocess.DEVNULL)
    time.sleep(5)
    first.terminate()
    first.wait()
    time.sleep(20)
    with rec.lock:
        mark = len(rec.samples)
    back = wall_ms()
    second = subprocess.Popen(server_cmd + ["--port", port], stdout=subprocess.PIPE, text=True)
    second.stdout.readline()
    heard = None
    deadline = time.time() + 30
    while heard is None and time.time() < deadline:
        time.sleep(0.02)
        i = first_loud_after(rec, mark)
        if i is not None:
            heard = rec.frame_time(i)
    player.terminate()
    player.wait()
    second.terminate()
    second.wait()
    rec.stop()
    print("station_back_to_sound_ms", "%.0f" % (heard - back) if heard else "none")


def codec_switch(args):
    driver, url = args[0], args[1]
    rec = Recorder()
    subprocess.run([driver, url, "40"], stdout=subprocess.DEVNULL)
    rec.stop()
    block = 441
    loud = []
    samples = rec.samples
    for at in range(0, len(samples) - block, block):
        loud.append(max(abs(v) for v in samples[at:at + block]) > 0.05)
    if True not in loud:
        print("codec_switch_silence_ms none (nothing heard)")
        return
    start = loud.index(True)
    longest = run = 0
    for value in loud[start:]:
        run = 0 if value else run + 1
        longest = max(longest, run)
    print("codec_switch_silence_ms", longest * 10, "(of 40 s; trailing silence counts)")


def play_after_idle(args):
    driver, url, idle = args[0], args[1], args[2]
    proc = subprocess.Popen([driver, url, "5", "idle", idle], stdout=subprocess.PIPE, text=True)
    # The recorder joins 2 s before the press, long enough for any sink to have woken for it.
    time.sleep(max(0.0, float(idle) - 2.0))
    rec = Recorder()
    played = None
    for line in proc.stdout:
        if line.startswith("play_wall_ms"):
            played = float(line.split()[1])
            break
    heard = None
    deadline = time.time() + 5
    while heard is None and time.time() < deadline:
        time.sleep(0.02)
        with rec.lock:
            start = 0
            for first, arrived, count in rec.times:
                if arrived >= played:
                    start = first
                    break
        i = first_loud_after(rec, start)
        if i is not None:
            heard = rec.frame_time(i)
    proc.wait()
    rec.stop()
    print("play_to_sound_ms", "%.0f" % (heard - played) if heard and played else "none")


def play_after_stop(args):
    """Two clocks for the second onset: the recorder's arrival times (exact with a short
    recorder latency, late by up to the sink's block with a long one), and the position in the
    recording counted from the end of the first sound, taken as the moment of the Stop (the
    monitor's stream is continuous: the null sink renders in real time whether or not anything
    plays)."""
    driver, url, stopped, latency = args[0], args[1], args[2], int(args[3])
    rec = Recorder(latency)
    time.sleep(1.0)
    proc = subprocess.run([driver, url, "3", "again", stopped], capture_output=True, text=True)
    time.sleep(max(0.5, latency / 1000.0 * 2))
    rec.stop()
    marks = dict(line.split()[:2] for line in proc.stdout.splitlines() if "_wall_ms" in line)
    if "replay_wall_ms" not in marks:
        print("play_after_stop_ms none (driver failed)")
        return
    stop_wall, replay_wall = float(marks["stopped_wall_ms"]), float(marks["replay_wall_ms"])
    samples = rec.samples
    first = first_loud_after(rec, 0)
    # The end of the first sound: the start of the first 0.2 s of quiet after it.
    end, quiet = None, 0
    for i in range(first or 0, len(samples)):
        if abs(samples[i]) > 0.05:
            quiet = 0
        else:
            quiet += 1
            if quiet == 8820:
                end = i - quiet + 1
                break
    again = first_loud_after(rec, end) if end is not None else None
    if first is None or again is None:
        print("play_after_stop_ms none (nothing heard)")
        return
    by_position = stop_wall + (again - end) * 1000.0 / RATE - replay_wall
    arrived = rec.frame_time(again)
    print("play_after_stop_ms %.0f (recording position), %s (arrival, recorder %d ms)" % (
        by_position, "%.0f" % (arrived - replay_wall) if arrived else "none", latency))


def first_audio_from_play(args):
    """ms from BASS_ChannelPlay (the stream already created, as after a press on play) to
    the first sound."""
    driver, url = args[0], args[1]
    rec = Recorder()
    time.sleep(1.0)
    proc = subprocess.run([driver, url, "3"], capture_output=True, text=True)
    time.sleep(0.3)
    rec.stop()
    marks = dict(line.split()[:2] for line in proc.stdout.splitlines() if "_wall_ms" in line)
    i = first_loud_after(rec, 0)
    heard = rec.frame_time(i) if i is not None else None
    print("play_to_sound_ms", "%.0f" % (heard - float(marks["play_wall_ms"]))
          if heard and "play_wall_ms" in marks else "none")


def stop_silence(args):
    driver, url = args[0], args[1]
    rec = Recorder()
    time.sleep(1.0)
    proc = subprocess.run([driver, url, "3", "stop", "1.5"], capture_output=True, text=True)
    time.sleep(0.3)
    rec.stop()
    marks = dict(line.split()[:2] for line in proc.stdout.splitlines() if "_wall_ms" in line)
    last = None
    for i in range(len(rec.samples) - 1, -1, -1):
        if abs(rec.samples[i]) > 0.05:
            last = i
            break
    heard = rec.frame_time(last) if last is not None else None
    print("stop_to_silence_ms", "%.0f" % (heard - float(marks["stopped_wall_ms"]))
          if heard and "stopped_wall_ms" in marks else "none")


def volume_heard(args):
    """The tone (amplitude 0.9) falls to a quarter; the change is heard when the level of
    2 ms blocks first falls below the middle of the two, 0.56."""
    driver, url = args[0], args[1]
    rec = Recorder()
    time.sleep(1.0)
    proc = subprocess.run([driver, url, "3", "volume"], capture_output=True, text=True)
    time.sleep(0.3)
    rec.stop()
    marks = dict(line.split()[:2] for line in proc.stdout.splitlines() if "_wall_ms" in line)
    if "volume_wall_ms" not in marks:
        print("volume_heard_ms none (driver failed)")
        return
    asked = float(marks["volume_wall_ms"])
    samples, block = rec.samples, 88
    start = first_loud_after(rec, 0) or 0
    heard = None
    for at in range(start, len(samples) - block, block):
        t = rec.frame_time(at)
        if t is None or t < asked - 200:
            continue
        if max(abs(v) for v in samples[at:at + block]) < 0.56:
            heard = rec.frame_time(at + block - 1)
            break
    print("volume_heard_ms", "%.0f" % (heard - asked) if heard else "none")


def pulse_pid():
    runtime = os.environ["PULSE_RUNTIME_PATH"]
    for pid in subprocess.run(["pgrep", "-x", "pulseaudio"], capture_output=True,
                              text=True).stdout.split():
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("PULSE_RUNTIME_PATH=" + runtime).encode() in f.read().split(b"\0"):
                    return pid
        except OSError:
            pass
    return None


def cpu_seconds(pid):
    with open("/proc/%s/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def server_cpu_stopped(args):
    driver, url, seconds = args[0], args[1], float(args[2])
    pid = pulse_pid()
    proc = subprocess.Popen([driver, url, "3", "stop", str(seconds + 5)], stdout=subprocess.PIPE,
                            text=True)
    for line in proc.stdout:
        if line.startswith("stopped_wall_ms"):
            break
    time.sleep(2)
    before = cpu_seconds(pid)
    time.sleep(seconds)
    after = cpu_seconds(pid)
    proc.wait()
    print("server_cpu_stopped_s %.2f over %.0f s" % (after - before, seconds))


COMMANDS = {
    "first-audio": lambda args: first_audio(args[0], args[1:]),
    "lag": lag,
    "station-back": station_back,
    "codec-switch": codec_switch,
    "play-after-idle": play_after_idle,
    "play-after-stop": play_after_stop,
    "play-to-sound": first_audio_from_play,
    "stop-silence": stop_silence,
    "volume-heard": volume_heard,
    "server-cpu-stopped": server_cpu_stopped,
}


def main():
    COMMANDS[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
