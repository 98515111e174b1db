#!/usr/bin/env python3
"""Loopback stream server for the audio library's tests and benchmark: serves the audio files of
one folder as live streams (paced in real time after a burst) and a set of misbehaving servers.

Usage: stream_server.py MEDIA_DIR [--seconds-per-file S] [--burst S] [--tls CERT KEY] [--port N]
                        [--status-pages]
Prints "PORT <n>" on its first line once listening on 127.0.0.1 (port N, else an ephemeral one;
a test restarts a "station" on the port it had).

Paths: /<mode>/<file>, where mode is
  http      HTTP/1.0 200 with the file looped forever
  icy       "ICY 200 OK" with the file looped forever
  closing   200, then closes after the burst plus 2 s of paced audio (every time)
  stall     200 and the burst, then nothing more while holding the connection open
  silent    accepts and reads the request, never answers
  notfound  404 with an HTML body
  html      200 text/html with an HTML page
  htmlstream  200 text/html with HTML that never ends (a web page streamed without end), made
            of line breaks that FFmpeg's probe takes for raw AMR
  htmlaudio   the same, labelled audio/mpeg
  random    200 audio/mpeg with endless random bytes
  trickle   200 audio/mpeg with random bytes at 1000 bytes/s (too slow to identify in 10 s)
  sequence  the files named by <file> (comma-separated) one after another, looped
  switch    <a>,<b>: file a looped until S seconds (--seconds-per-file) after the first request
            for this path, then file b looped, on the same connection (a station changing codec
            mid-stream) and on every later one
  meta      <a>,<b>,...: the files one after another, looped, with ICY metadata when asked
            (Icy-MetaData: 1) every 500 bytes: "StreamTitle='Koveline test - <file>';" before
            the first block's worth of each file, zero-length blocks otherwise
  metascript <file>: the file looped, with a block every 8000 bytes taken in turn from
            META_SCRIPT, a zero-length block between each two; every block is sent in two
            writes 30 ms apart, so that the client reads it in two
With --status-pages, /stats?json=1 is a stream server's JSON status page whose "songtitle" is
"Page - <file>" for the file whose title block a meta stream sent last: a page that names the
song when the station sends it, before the listener hears it. Without, it gets no answer.
/count/<mode>/<file> answers the number of requests seen for /<mode>/<file> as text, and
/agent/<mode>/<file> the User-Agent header of the last one.
"""
import os
import socket
import socketserver
import sys
import threading
import time

MEDIA = sys.argv[1] if len(sys.argv) > 1 else "."
SECONDS_PER_FILE = 20.0
BURST = 2.0
for i, arg in enumerate(sys.argv):
    if arg == "--seconds-per-file":
        SECONDS_PER_FILE = float(sys.argv[i + 1])
    if arg == "--burst":
        BURST = float(sys.argv[i + 1])
PORT = int(sys.argv[sys.argv.index("--port") + 1]) if "--port" in sys.argv else 0
STATUS_PAGES = "--status-pages" in sys.argv
TLS = sys.argv[sys.argv.index("--tls") + 1:sys.argv.index("--tls") + 3] \
    if "--tls" in sys.argv else None

CONTENT_TYPES = {".mp3": "audio/mpeg", ".aac": "audio/aac", ".ogg": "audio/ogg",
                 ".opus": "audio/ogg"}
# The metadata of the metascript mode, in order: the accepted ones and the malformed ones a
# client must ignore (an open field, binary bytes), a Latin-1 and a UTF-8 title, a block without
# StreamTitle and one of the largest size, 4080 bytes with no padding at all.
LONG_TITLE = b"StreamTitle='Long - " + b"x" * (4080 - 22) + b"';"
META_SCRIPT = [
    "StreamTitle='Première - UTF-8';StreamUrl='';".encode("utf-8"),
    b"StreamTitle='Half open",
    "StreamTitle='Deuxième - Latin-1';".encode("latin-1"),
    b"StreamTitle='\x01\x02binary';",
    b"StreamUrl='http://example.invalid/';",
    LONG_TITLE,
    b"StreamTitle='Fin - End';",
]
counts = {}
agents = {}
first_seen = {}  # path -> monotonic time of its first request
page_song = [None]  # the file whose title block a meta stream sent last
counts_lock = threading.Lock()
stop_event = threading.Event()


def read_media(name):
    path = os.path.join(MEDIA, os.path.basename(name))
    with open(path, "rb") as f:
        return f.read()


def paced_send(conn, chunks, byte_rate, limit_seconds=None):
    """Sends the byte chunks (an endless iterator) with `BURST` seconds at once, then in real
    time, for at most limit_seconds after the burst."""
    burst_bytes = int(byte_rate * BURST)
    start = None
    sent_after_burst = 0
    sent = 0
    for chunk in chunks:
        pos = 0
        while pos < len(chunk):
            piece = chunk[pos:pos + 4096]
            pos += len(piece)
            if sent >= burst_bytes:
                if start is None:
                    start = time.monotonic()
                due = start + sent_after_burst / byte_rate
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                if limit_seconds is not None and time.monotonic() - start > limit_seconds:
                    return
                sent_after_burst += len(piece)
            conn.sendall(piece)
            sent += len(piece)
            if stop_event.is_set():
                return


def metadata_block(text):
    """An ICY metadata block: one length byte in 16-byte units, the text, zero padding."""
    blocks = (len(text) + 15) // 16
    return bytes([blocks]) + text.ljust(blocks * 16, b"\x00")


def with_metadata(pieces, block_before, interval, split=False):
    """The audio of pieces, endless (tag, bytes) pairs, with a metadata block after every
    interval bytes of audio: block_before(tag) gives the bytes of the block that precedes audio
    of that tag. split sends every block in two writes 30 ms apart."""
    until = interval
    for tag, data in pieces:
        pos = 0
        while pos < len(data):
            if until == 0:
                block = block_before(tag)
                half = len(block) // 2 if split else len(block)
                if half:
                    yield block[:half]
                if half < len(block):
                    time.sleep(0.03)
                    yield block[half:]
                until = interval
            count = min(len(data) - pos, until)
            yield data[pos:pos + count]
            pos += count
            until -= count


def looped(data):
    while True:
        yield data


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            self.answer()
        except OSError:  # also a TLS handshake the client gave up
            pass

    def answer(self):
        conn = self.request
        conn.settimeout(30)
        request = b""
        while b"\r\n\r\n" not in request and len(request) < 16384:
            part = conn.recv(4096)
            if not part:
                return
            request += part
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        if len(parts) < 2:
            return
        path = parts[1].split("?", 1)[0]
        self.head = request
        pieces = path.strip("/").split("/", 1)
        mode = pieces[0]
        name = pieces[1] if len(pieces) > 1 else ""
        if mode == "stats" and STATUS_PAGES:
            body = ('{"songtitle": "Page - %s"}' % (page_song[0] or "")).encode()
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\n\r\n" + body)
            return
        if mode in ("count", "agent"):
            with counts_lock:
                if mode == "count":
                    body = str(counts.get("/" + name, 0)).encode()
                else:
                    body = agents.get("/" + name, "").encode("latin-1")
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\n\r\n" + body)
            return
        with counts_lock:
            counts[path] = counts.get(path, 0) + 1
            for header in request.split(b"\r\n")[1:]:
                if header.lower().startswith(b"user-agent:"):
                    agents[path] = header[11:].strip().decode("latin-1")
            first_seen.setdefault(path, time.monotonic())
            self.since = first_seen[path]
        try:
            self.serve(conn, mode, name)
        except (BrokenPipeError, ConnectionResetError, socket.timeout, OSError):
            pass

    def serve(self, conn, mode, name):
        if mode == "silent":
            conn.settimeout(1)
            while not stop_event.is_set():
                try:
                    if not conn.recv(4096):
                        return
                except socket.timeout:
                    pass
            return
        if mode == "notfound":
            body = b"<html><body><h1>404 Not Found</h1></body></html>"
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\n\r\n" + body)
            return
        if mode == "html":
            body = (b"<!DOCTYPE html><html><head><title>Radio</title></head><body>"
                    + b"<p>Bienvenue sur la page de la radio.</p>" * 400 + b"</body></html>")
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\n\r\n" + body)
            return
        if mode in ("htmlstream", "htmlaudio"):
            ctype = b"text/html" if mode == "htmlstream" else b"audio/mpeg"
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: " + ctype + b"\r\n\r\n"
                         + b"<!DOCTYPE html><html><head><title>Radio</title></head><body>")
            # Line breaks in a row: FFmpeg's probe takes this text for raw AMR.
            paced_send(conn, iter(lambda: b"<br/><br/><br/>\n" * 256, b""), 16000)
            return
        if mode == "random":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
            paced_send(conn, iter(lambda: os.urandom(4096), b""), 16000)
            return
        if mode == "trickle":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
            while not stop_event.is_set():
                conn.sendall(os.urandom(100))
                time.sleep(0.1)
            return
        names = name.split(",")
        files = [read_media(n) for n in names]
        ctype = CONTENT_TYPES.get(os.path.splitext(names[0])[1], "application/octet-stream")
        byte_rate = sum(len(f) for f in files) / (SECONDS_PER_FILE * len(files))
        if mode in ("meta", "metascript"):
            asked = any(line.lower().replace(b" ", b"") == b"icy-metadata:1"
                        for line in self.head.split(b"\r\n"))
            interval = 500 if mode == "meta" else 8000
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: " + ctype.encode()
                         + (b"\r\nicy-metaint: " + str(interval).encode() if asked else b"")
                         + b"\r\n\r\n")
            pieces = ((n, f) for _ in iter(int, 1) for n, f in zip(names, files))
            if not asked:
                paced_send(conn, (f for _, f in pieces), byte_rate)
            elif mode == "meta":
                announced = [None]

                def title_before(tag):
                    if tag == announced[0]:
                        return b"\x00"
                    announced[0] = tag
                    page_song[0] = tag
                    return metadata_block(f"StreamTitle='Koveline test - {tag}';".encode())
                paced_send(conn, with_metadata(pieces, title_before, interval), byte_rate)
            else:
                turn = [0]

                def scripted(_):
                    turn[0] += 1
                    if turn[0] % 2 == 0:
                        return b"\x00"
                    return metadata_block(META_SCRIPT[(turn[0] // 2) % len(META_SCRIPT)])
                paced_send(conn, with_metadata(pieces, scripted, interval, split=True), byte_rate)
            return
        if mode == "icy":
            conn.sendall(b"ICY 200 OK\r\nicy-name: Koveline test\r\nicy-br: 128\r\n"
                         b"content-type: " + ctype.encode() + b"\r\n\r\n")
        else:
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: " + ctype.encode()
                         + b"\r\nCache-Control: no-cache\r\n\r\n")
        if mode in ("http", "icy"):
            paced_send(conn, looped(files[0]), byte_rate)
        elif mode == "switch":
            switch_at = self.since + SECONDS_PER_FILE

            def chunks():
                while True:
                    current = files[0] if time.monotonic() < switch_at else files[-1]
                    for pos in range(0, len(current), 4096):
                        yield current[pos:pos + 4096]
                        if current is files[0] and time.monotonic() >= switch_at:
                            break
            paced_send(conn, chunks(), byte_rate)
        elif mode == "sequence":
            paced_send(conn, (f for _ in iter(int, 1) for f in files), byte_rate)
        elif mode == "closing":
            paced_send(conn, looped(files[0]), byte_rate, limit_seconds=2.0)
        elif mode == "stall":
            conn.sendall(files[0][:int(byte_rate * BURST)])
            while not stop_event.is_set():
                time.sleep(0.1)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def watch_parent():
    """Ends the server when the test that started it has gone (a crash, a sanitizer's abort):
    left running, it would hold the test runner's output pipe open and stall it."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=watch_parent, daemon=True).start()
    server = Server(("127.0.0.1", PORT), Handler)
    if TLS:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(TLS[0], TLS[1])
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    print("PORT", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        stop_event.set()


if __name__ == "__main__":
    main()
