// Loopback stream server, media generation and monitor recording for the audio library tests.
#include "tests/audiolib/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

namespace {

// Starts argv with its standard output on a pipe; returns the pid (0 on failure) and the
// reading end in *out.
int spawnWithPipe(const std::vector<std::string> &args, int *out, bool quiet = false) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // parec complains on its way out when its pipe closes first.
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return 0;
    }
    *out = fds[0];
    return int(pid);
}

void ensureMedia() {
    std::string dir = KOVELINE_AUDIO_TEST_MEDIA;
    struct stat st;
    if (stat((dir + "/titled.ogg").c_str(), &st) == 0) return; // the last file made
    std::string cmd = std::string(KOVELINE_AUDIO_TEST_SOURCE) + "/make_media.sh '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "make_media.sh failed\n");
}

} // namespace

TestServer startTestServer(const std::vector<std::string> &extra) {
    ensureMedia();
    TestServer server;
    std::vector<std::string> args = {"python3",
                                     std::string(KOVELINE_AUDIO_TEST_SOURCE) + "/stream_server.py",
                                     KOVELINE_AUDIO_TEST_MEDIA};
    args.insert(args.end(), extra.begin(), extra.end());
    int fd = -1;
    server.pid = spawnWithPipe(args, &fd);
    if (!server.pid) return server;
    FILE *f = fdopen(fd, "r");
    char line[64] = {};
    if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "PORT %d", &server.port);
    if (f) std::fclose(f);
    return server;
}

void stopTestServer(TestServer &server) {
    if (server.pid) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }
    server = TestServer{};
}

std::string streamUrl(const TestServer &server, const std::string &mode, const std::string &file) {
    return "http://127.0.0.1:" + std::to_string(server.port) + "/" + mode + "/" + file;
}

std::string askServer(const TestServer &server, const std::string &path) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return "";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(server.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        send(s, request.data(), request.size(), 0) == ssize_t(request.size())) {
        char buf[512];
        ssize_t n;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0)
            answer.append(buf, size_t(n));
    }
    close(s);
    size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

int requestCount(const TestServer &server, const std::string &mode, const std::string &file) {
    std::string answer = askServer(server, "/count/" + mode + "/" + file);
    return answer.empty() ? -1 : std::atoi(answer.c_str());
}

int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

std::vector<float> recordMonitor(double seconds) {
    int fd = -1;
    int pid = spawnWithPipe({"parec", "-d", "koveline_null.monitor", "--format=float32le",
                             "--rate=44100", "--channels=2", "--raw", "--latency-msec=20"},
                            &fd, true);
    std::vector<float> samples;
    if (!pid) return samples;
    size_t want = size_t(seconds * 44100) * 2 * sizeof(float);
    std::vector<char> bytes(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(fd, bytes.data() + got, want - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    kill(pid, SIGTERM);
    close(fd);
    waitpid(pid, nullptr, 0);
    if (got < want) return samples;
    samples.resize(want / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), want);
    return samples;
}

struct MonitorRecorder {
    int pid = 0;
    int fd = -1;
    std::thread reader;
    TimedRecording result;
};

MonitorRecorder *startTimedRecording() {
    MonitorRecorder *r = new MonitorRecorder;
    r->pid =
        spawnWithPipe({"parec", "-d", "koveline_null.monitor", "--format=float32le", "--rate=44100",
                       "--channels=2", "--raw", "--latency-msec=5", "--process-time-msec=5"},
                      &r->fd, true);
    if (!r->pid) return r;
    r->reader = std::thread([r] {
        std::vector<char> pending;
        char buf[1764];
        ssize_t n;
        while ((n = read(r->fd, buf, sizeof buf)) > 0) {
            double arrived = nowMs();
            pending.insert(pending.end(), buf, buf + n);
            size_t frames = pending.size() / 8;
            for (size_t i = 0; i < frames; i++) {
                float lr[2];
                std::memcpy(lr, pending.data() + i * 8, 8);
                r->result.mono.push_back((lr[0] + lr[1]) * 0.5f);
                r->result.times.push_back(arrived - double(frames - 1 - i) * 1000.0 / 44100);
            }
            pending.erase(pending.begin(), pending.begin() + long(frames * 8));
        }
    });
    return r;
}

TimedRecording stopTimedRecording(MonitorRecorder *r) {
    if (r->pid) {
        kill(r->pid, SIGTERM);
        if (r->reader.joinable()) r->reader.join();
        close(r->fd);
        waitpid(r->pid, nullptr, 0);
    }
    TimedRecording result = std::move(r->result);
    delete r;
    return result;
}

int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool haveTestSoundServer() {
    return std::getenv("PULSE_SERVER") != nullptr;
}
