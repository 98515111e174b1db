// Debian's nginx on loopback for the audio library's tests and benchmarks: static files (the
// playlists a station publishes, an HLS stream written by ffmpeg), redirects, and TLS with a
// certificate of its own; started on a free port, ready before use, ended by stopNginx.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct NginxServer {
    std::string dir; // scratch folder: nginx.conf, logs, and www/, the document root
    pid_t pid = -1;
    int port = 0;    // plain HTTP
    int tlsPort = 0; // HTTPS with a self-signed certificate for 127.0.0.1 (0 when not asked)
};

// Starts nginx serving dir/www (made here) on a free loopback port; `locations` is extra
// configuration placed in the plain server block (e.g. "location = /r { return 302 URL; }").
// With tls, a self-signed certificate is made with openssl and a second server block serves the
// same root over HTTPS. Waits (at most 20 s) until it answers; on failure server.pid is -1 and
// the reason is on stderr.
void startNginx(NginxServer &server, const std::string &locations = "", bool tls = false);
// Ends the server (SIGQUIT, then SIGKILL after 5 s) and removes its folder.
void stopNginx(NginxServer &server);
// Writes www/<path> under the server's root.
void serveFile(const NginxServer &server, const std::string &path, const std::string &bytes);
std::string nginxUrl(const NginxServer &server, const std::string &path);
// A loopback port nobody listens on right now (bound, then closed).
int unusedPort();
// GET path from 127.0.0.1:port over HTTP/1.0: the whole answer, headers included, up to 64 KiB
// and 2 s; empty when nothing answered.
std::string loopbackGet(int port, const std::string &path);
// The start of an ffmpeg command line making a live stereo tone of `hertz` at 44100 Hz, in real
// time (-re); the encoder and output follow.
std::vector<std::string> ffmpegTone(int hertz);
