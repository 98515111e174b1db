// nginx on loopback for the playlist and HLS tests; see nginx_server.h.
#include "tests/audiolib/nginx_server.h"

#include "support/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string configuration(const NginxServer &server, const std::string &locations, bool tls) {
    const std::string &d = server.dir;
    std::string temp = " " + d + "/tmp;\n";
    std::string conf =
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d +
        "/nginx.pid;\nerror_log " + d + "/error.log warn;\nevents { worker_connections 256; }\n" +
        "http {\n include /etc/nginx/mime.types;\n types { audio/x-scpls pls; }\n" +
        " default_type application/octet-stream;\n access_log " + d + "/access.log;\n" +
        " client_body_temp_path" + temp + " proxy_temp_path" + temp + " fastcgi_temp_path" + temp +
        " uwsgi_temp_path" + temp + " scgi_temp_path" + temp +
        // A live HLS playlist must not be cached by anyone.
        " etag off;\n server {\n  listen 127.0.0.1:" + std::to_string(server.port) + ";\n  root " +
        d + "/www;\n" + locations + "\n }\n";
    if (tls)
        conf += " server {\n  listen 127.0.0.1:" + std::to_string(server.tlsPort) +
                " ssl;\n  ssl_certificate " + d + "/cert.pem;\n  ssl_certificate_key " + d +
                "/key.pem;\n  root " + d + "/www;\n }\n";
    return conf + "}\n";
}

} // namespace

int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string loopbackGet(int port, const std::string &path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        ssize_t got;
        while (answer.size() < 65536 && (got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, size_t(got));
    }
    close(fd);
    return answer;
}

std::vector<std::string> ffmpegTone(int hertz) {
    return {"ffmpeg", "-nostdin", "-v",
            "error",  "-re",      "-f",
            "lavfi",  "-i",       "sine=frequency=" + std::to_string(hertz) + ":sample_rate=44100",
            "-ac",    "2"};
}

void startNginx(NginxServer &server, const std::string &locations, bool tls) {
    server.dir = makeTempDir();
    runCommand({"mkdir", "-p", server.dir + "/www", server.dir + "/tmp"});
    server.port = unusedPort();
    if (tls) {
        server.tlsPort = unusedPort();
        int status = -1;
        runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                    server.dir + "/key.pem", "-out", server.dir + "/cert.pem"},
                   30000, &status);
        if (status != 0) std::fprintf(stderr, "openssl could not make a certificate\n");
    }
    writeFile(server.dir + "/nginx.conf", configuration(server, locations, tls));
    server.pid =
        spawnProcess({"/usr/sbin/nginx", "-p", server.dir, "-c", server.dir + "/nginx.conf"}, {},
                     server.dir + "/out.log");
    if (server.pid <= 0) {
        std::fprintf(stderr, "nginx could not be started\n");
        return;
    }
    bool ready = waitUntil(
        [&] { return accepts(server.port) && (!tls || accepts(server.tlsPort)); }, 20000, 20);
    if (!ready) {
        std::fprintf(stderr, "nginx did not answer on port %d within 20 s: %s%s\n", server.port,
                     readFile(server.dir + "/out.log").c_str(),
                     readFile(server.dir + "/error.log").c_str());
        kill(server.pid, SIGKILL);
        waitProcess(server.pid, 5000);
        server.pid = -1;
    }
}

void stopNginx(NginxServer &server) {
    if (server.pid > 0) {
        kill(server.pid, SIGQUIT);
        if (waitProcess(server.pid, 5000) < 0) std::fprintf(stderr, "nginx killed after 5 s\n");
        server.pid = -1;
    }
    if (!server.dir.empty()) removeTree(server.dir);
    server.dir.clear();
}

void serveFile(const NginxServer &server, const std::string &path, const std::string &bytes) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        runCommand({"mkdir", "-p", server.dir + "/www/" + path.substr(0, slash)});
    writeFile(server.dir + "/www/" + path, bytes);
}

std::string nginxUrl(const NginxServer &server, const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(server.port) + "/" + path;
}
