#!/usr/bin/env python3
"""First sound and recovery of libbass.so for each kind of address a station may give.

Loads the library with ctypes and plays each address into the test environment's null sink.
"First sound" is the time from BASS_StreamCreateURL to the spectrum showing the station's
440 Hz tone (the library's spectrum follows what the sound server plays, within 40 ms): the
wait a listener has after pressing play. "Back" is the time from a server's restart to the tone
heard again on the same stream. "Longest silence" is the longest run without the tone while
the HLS web server is away for 5 s. Run by bench/addresses/run.sh.
"""
import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN_440 = round(440 * 1024 / 44100)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return
        time.sleep(0.05)
    sys.exit(f"gave up after {seconds} s waiting for {what}")


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class Servers:
    """icecast2 with an ffmpeg source, nginx in front, an ffmpeg HLS writer; all ended by stop()."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="koveline-addresses-")
        os.chmod(self.dir, 0o777)
        self.procs = {}
        self.ice_port, self.web_port, self.tls_port = free_port(), free_port(), free_port()
        os.makedirs(f"{self.dir}/www/hls")
        os.makedirs(f"{self.dir}/tmp")

    def spawn(self, name, argv):
        log = open(f"{self.dir}/{name}.log", "ab")
        self.procs[name] = subprocess.Popen(argv, stdout=log, stderr=log, stdin=subprocess.DEVNULL)

    def end(self, name, sig=signal.SIGTERM):
        proc = self.procs.pop(name, None)
        if proc and proc.poll() is None:
            proc.send_signal(sig)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def start_icecast(self):
        owner = ("<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                 if os.getuid() == 0 else "")
        with open(f"{self.dir}/icecast.xml", "w") as f:
            f.write(
                "<icecast><location>loopback</location><admin>a@localhost</admin>"
                "<limits><clients>20</clients><sources>2</sources><burst-size>65535</burst-size>"
                "<source-timeout>10</source-timeout></limits><authentication>"
                "<source-password>sourcepw</source-password><admin-user>admin</admin-user>"
                "<admin-password>adminpw</admin-password></authentication>"
                "<hostname>127.0.0.1</hostname><listen-socket><port>%d</port>"
                "<bind-address>127.0.0.1</bind-address></listen-socket><paths>"
                "<basedir>/usr/share/icecast2</basedir><logdir>%s</logdir>"
                "<webroot>/usr/share/icecast2/web</webroot>"
                "<adminroot>/usr/share/icecast2/admin</adminroot></paths><logging>"
                "<accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
                "<loglevel>3</loglevel></logging><security><chroot>0</chroot>%s</security>"
                "</icecast>" % (self.ice_port, self.dir, owner))
        self.spawn("icecast", ["icecast2", "-c", f"{self.dir}/icecast.xml"])
        wait_for("icecast2 to answer", lambda: answers(self.ice_port), 20)
        self.spawn("source", ["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a",
                              "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg",
                              f"icecast://source:sourcepw@127.0.0.1:{self.ice_port}/live.mp3"])
        wait_for("the mount to be live", lambda: self.mount_live(), 20)

    def start_all(self):
        """icecast2, nginx and the HLS writer, and the mount as station.pls, .m3u and .xspf."""
        self.start_icecast()
        self.start_nginx()
        self.start_hls()
        mount = self.mount()
        self.write("station.pls", f"[playlist]\nNumberOfEntries=1\nFile1={mount}\n")
        self.write("station.m3u", f"#EXTM3U\n#EXTINF:-1,Station\n{mount}\n")
        self.write("station.xspf",
                   '<?xml version="1.0"?><playlist version="1" xmlns="http://xspf.org/ns/0/">'
                   f"<trackList><track><location>{mount}</location></track></trackList>"
                   "</playlist>\n")

    def mount_live(self):
        try:
            with socket.create_connection(("127.0.0.1", self.ice_port), timeout=1) as s:
                s.sendall(b"GET /live.mp3 HTTP/1.0\r\n\r\n")
                return s.recv(64).startswith(b"HTTP/1.0 200")
        except OSError:
            return False

    def start_nginx(self):
        d = self.dir
        if not os.path.exists(f"{d}/cert.pem"):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "2", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1", "-keyout", f"{d}/key.pem", "-out",
                            f"{d}/cert.pem"], check=True, capture_output=True)
        temp = f" {d}/tmp;"
        with open(f"{d}/nginx.conf", "w") as f:
            f.write(
                f"daemon off; master_process off; worker_processes 1; pid {d}/nginx.pid;\n"
                f"error_log {d}/nginx-error.log warn; events {{ worker_connections 256; }}\n"
                "http { include /etc/nginx/mime.types; types { audio/x-scpls pls; }\n"
                f" access_log off; client_body_temp_path{temp} proxy_temp_path{temp}"
                f" fastcgi_temp_path{temp} uwsgi_temp_path{temp} scgi_temp_path{temp}\n"
                f" server {{ listen 127.0.0.1:{self.web_port}; root {d}/www;\n"
                f"  location = /moved {{ return 302 {self.mount()}; }} }}\n"
                f" server {{ listen 127.0.0.1:{self.tls_port} ssl; root {d}/www;\n"
                f"  ssl_certificate {d}/cert.pem; ssl_certificate_key {d}/key.pem; }} }}\n")
        self.spawn("nginx", ["/usr/sbin/nginx", "-p", d, "-c", f"{d}/nginx.conf"])
        wait_for("nginx to answer", lambda: answers(self.web_port) and answers(self.tls_port), 20)

    def start_hls(self):
        self.spawn("hls", ["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "aac",
                           "-b:a", "96k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "8",
                           "-hls_flags", "delete_segments", f"{self.dir}/www/hls/live.m3u8"])
        wait_for("three HLS segments", lambda: self.hls_segments() >= 3, 20)

    def hls_segments(self):
        try:
            with open(f"{self.dir}/www/hls/live.m3u8") as f:
                return f.read().count("#EXTINF")
        except OSError:
            return 0

    def mount(self):
        return f"http://127.0.0.1:{self.ice_port}/live.mp3"

    def web(self, path):
        return f"http://127.0.0.1:{self.web_port}/{path}"

    def write(self, path, text):
        with open(f"{self.dir}/www/{path}", "w") as f:
            f.write(text)

    def stop(self):
        for name in list(self.procs):
            self.end(name)
        shutil.rmtree(self.dir, ignore_errors=True)


class Library:
    def __init__(self, path):
        self.bass = ctypes.CDLL(path)
        self.bass.BASS_StreamCreateURL.restype = ctypes.c_uint32
        self.bass.BASS_StreamCreateURL.argtypes = [ctypes.c_char_p, ctypes.c_uint32,
                                                    ctypes.c_uint32, ctypes.c_void_p,
                                                    ctypes.c_void_p]
        self.bass.BASS_ChannelGetData.restype = ctypes.c_uint32
        self.bass.BASS_ChannelGetData.argtypes = [ctypes.c_uint32, ctypes.c_void_p,
                                                   ctypes.c_uint32]
        self.bins = (ctypes.c_float * 512)()
        if not self.bass.BASS_Init(-1, 44100, 0, None, None):
            sys.exit(f"BASS_Init failed: {self.bass.BASS_ErrorGetCode()}")

    def create(self, url):
        handle = self.bass.BASS_StreamCreateURL(url.encode(), 0, 0, None, None)
        return handle, self.bass.BASS_ErrorGetCode()

    def hears_tone(self, handle):
        if self.bass.BASS_ChannelGetData(handle, self.bins, 0x80000400) != 2048:
            return False
        peak = max(range(1, 512), key=lambda i: self.bins[i])
        return abs(peak - BIN_440) <= 1 and self.bins[peak] > 0.01

    def first_sound(self, url):
        """Seconds from the creation call to the tone heard, or the error code."""
        start = time.monotonic()
        handle, code = self.create(url)
        if not handle:
            return None, code
        self.bass.BASS_ChannelPlay(handle, 0)
        while time.monotonic() - start < 15:
            if self.hears_tone(handle):
                return handle, time.monotonic() - start
            time.sleep(0.005)
        return handle, None

    def longest_silence(self, handle, seconds, during):
        """Plays for `seconds` while during() runs on another thread; returns the longest run
        without the tone (seconds)."""
        fault = threading.Thread(target=during)
        start = time.monotonic()
        fault.start()
        last_heard, longest = start, 0.0
        while time.monotonic() - start < seconds:
            now = time.monotonic()
            if self.hears_tone(handle):
                longest = max(longest, now - last_heard)
                last_heard = now
            time.sleep(0.005)
        fault.join()
        return max(longest, time.monotonic() - last_heard)

    def free(self, handle):
        self.bass.BASS_StreamFree(handle)


def sound_back(lib, handle, restart, limit=20):
    """Seconds from restart() returning to the tone heard again."""
    restart()
    start = time.monotonic()
    # What the ring held may still play: wait for a silence first, then for the tone.
    while time.monotonic() - start < limit and lib.hears_tone(handle):
        time.sleep(0.005)
    while time.monotonic() - start < limit:
        if lib.hears_tone(handle):
            return time.monotonic() - start
        time.sleep(0.005)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    servers = Servers()
    try:
        servers.start_all()
        lib = Library(args.library)
        mount = servers.mount()
        servers.write("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nhls/live.m3u8\n")
        kinds = [("Icecast MP3 mount", mount),
                 (".pls playlist", servers.web("station.pls")),
                 (".m3u playlist", servers.web("station.m3u")),
                 (".xspf playlist", servers.web("station.xspf")),
                 ("302 redirect to the mount", servers.web("moved")),
                 ("HLS media playlist", servers.web("hls/live.m3u8")),
                 ("HLS master playlist", servers.web("master.m3u8")),
                 ("HTTPS, self-signed certificate",
                  f"https://127.0.0.1:{servers.tls_port}/station.m3u")]
        for round_number in range(1, args.rounds + 1):
            print(f"round {round_number}")
            for name, url in kinds:
                handle, result = lib.first_sound(url)
                if handle is None:
                    print(f"  {name:34} refused, code {result}")
                    continue
                print(f"  {name:34} first sound {result:.2f} s" if result is not None else
                      f"  {name:34} no sound within 15 s")
                lib.free(handle)
            # An icecast2 restart (server and source) under a playing .pls stream.
            handle, result = lib.first_sound(servers.web("station.pls"))

            def restart_icecast():
                servers.end("source")
                servers.end("icecast")
                servers.start_icecast()

            back = sound_back(lib, handle, restart_icecast)
            print(f"  {'icecast2 restart (.pls)':34} sound back {back:.2f} s after it answers"
                  if back is not None else "  icecast2 restart: no sound within 20 s")
            lib.free(handle)
            # nginx away for 5 s under a playing HLS stream, the writer going on meanwhile.
            handle, result = lib.first_sound(servers.web("hls/live.m3u8"))
            time.sleep(6)  # the ring fills up to its 5.9 s once the stream plays

            def outage():
                servers.end("nginx", signal.SIGKILL)
                time.sleep(5)
                servers.start_nginx()

            longest = lib.longest_silence(handle, 15, outage)
            print(f"  {'HLS, 5 s web server outage':34} longest silence {longest:.2f} s")
            lib.free(handle)
    finally:
        servers.stop()


if __name__ == "__main__":
    main()
