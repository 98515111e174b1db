#!/usr/bin/env python3
"""Loopback HTTP/HTTPS server for the now-playing tests, driven through files in --dir.

routes.tsv   one route a line: path<TAB>kind<TAB>status<TAB>body file. A request matches the
             full path with its query first, then the path alone. Kinds: body, nolength (no
             Content-Length, the connection's end ends the body), silent (never answers),
             trickle (one byte a second), close (closes without an answer), redirect (body
             file holds the Location), agent (answers the request's User-Agent).
requests.log every request's path and query, one a line, written before the answer.
port         the listening port, written once the server listens.
With --tls CERTDIR the server speaks HTTPS with CERTDIR/server.pem, signed by CERTDIR/ca.pem
for IP 127.0.0.1; both are made with the openssl command when missing.
"""
import argparse
import fcntl
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(folder):
    # Servers started together share the folder: the first makes the files, the rest wait.
    with open(os.path.join(folder, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(folder, "server.pem")):
            make_certificate_files(folder)


def make_certificate_files(folder):
    run = lambda *args: subprocess.run(["openssl", *args], cwd=folder, check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Elliptic-curve keys: made in milliseconds, where RSA keys slow every test down.
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Koveline Test CA")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "ext.cnf"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    folder = "."

    def log_message(self, *args):
        pass

    def find_route(self):
        routes = {}
        try:
            with open(os.path.join(self.folder, "routes.tsv"), encoding="utf-8") as table:
                for line in table:
                    fields = line.rstrip("\n").split("\t")
                    if len(fields) == 4:
                        routes[fields[0]] = fields[1:]
        except FileNotFoundError:
            pass
        return routes.get(self.path) or routes.get(self.path.split("?", 1)[0])

    def do_GET(self):
        with open(os.path.join(self.folder, "requests.log"), "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        route = self.find_route()
        if route is None:
            kind, status, body = "body", 404, b"<html><body>Not found</body></html>"
        else:
            kind, status = route[0], int(route[1])
            with open(os.path.join(self.folder, route[2]), "rb") as source:
                body = source.read()
        try:
            self.answer(kind, status, body)
        except OSError:
            pass  # the client gave up; nothing to do

    def answer(self, kind, status, body):
        if kind == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind == "silent":
            time.sleep(120)
            return
        if kind == "agent":
            body = (self.headers.get("User-Agent") or "").encode()
            kind = "body"
        if kind == "redirect":
            self.send_response(status)
            self.send_header("Location", body.decode())
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if kind != "nolength":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if kind == "trickle":
            for byte in body:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(1)
            return
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--tls")
    options = parser.parse_args()
    Handler.folder = options.dir
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.tls:
        make_certificates(options.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(options.tls, "server.pem"),
                                os.path.join(options.tls, "server.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port_file = os.path.join(options.dir, "port")
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
