// Loopback stream server, media generation and monitor recording for the audio library tests.
#include "tests/audiolib/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// A run of the script that stops before titled.ogg is written leaves that file missing, so the
// next call generates again. A failed script is only reported on stderr, and the caller carries
// on.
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
    server.process = OwnedProcess(spawnReading(args, &fd));
    if (server.process.pid <= 0) return server;
    // Its first line, once it listens ("PORT n"); a minute at most.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The read end is non-blocking, so an empty pipe gives -1 and waitUntil gets to check its
    // deadline; bytes read so far stay in `line` between polls. The wait ends at the newline or,
    // when the server exits early, at end of file.
    std::string line;
    waitUntil(
        [&] {
            char c = 0;
            ssize_t got;
            while ((got = read(fd, &c, 1)) == 1 && c != '\n')
                line += c;
            return got == 0 || (got == 1 && c == '\n');
        },
        60000, 10);
    close(fd);
    // "PORT 40123" sets port to 40123. A partial or different line leaves it at 0, which ends the
    // process below and tells the caller that the start failed.
    std::sscanf(line.c_str(), "PORT %d", &server.port);
    if (server.port == 0) server.process.end();
    return server;
}

void stopTestServer(TestServer &server) {
    server.process.end();
    server.port = 0;
}

std::string streamUrl(const TestServer &server, const std::string &mode, const std::string &file) {
    return "http://127.0.0.1:" + std::to_string(server.port) + "/" + mode + "/" + file;
}

// Sends an HTTP/1.0 request and reads until the server closes the connection, so no content length
// is parsed. The status line is not checked either: an error page's body is returned like any
// other.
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
    // The blank line that ends the headers is four bytes long, so the body of "HTTP/1.0 200
    // OK\r\n\r\n3" is "3".
    size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

int requestCount(const TestServer &server, const std::string &mode, const std::string &file) {
    std::string answer = askServer(server, "/count/" + mode + "/" + file);
    return answer.empty() ? -1 : std::atoi(answer.c_str());
}

// Binding with port 0 makes the kernel pick a free port, which getsockname then reads back. The
// socket never listens, and the port stays refused only until another process takes it.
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
    // parec complains on its way out when its pipe closes first: its errors are dropped.
    OwnedProcess parec(spawnReading({"parec", "-d", "koveline_null.monitor", "--format=float32le",
                                     "--rate=44100", "--channels=2", "--raw", "--latency-msec=20"},
                                    &fd, false));
    std::vector<float> samples;
    if (parec.pid <= 0) return samples;
    // The length is cut to whole frames before the multiplication, so `want` is a multiple of 8
    // bytes: 0.5 s gives 22050 frames, or 176400 bytes.
    size_t want = size_t(seconds * 44100) * 2 * sizeof(float);
    std::vector<char> bytes(want);
    size_t got = 0;
    // The sink plays in real time: four times the length, and ten seconds, is plenty.
    pollfd readable = {fd, POLLIN, 0};
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 4000) + 10000);
    while (got < want && std::chrono::steady_clock::now() < deadline) {
        // The short poll timeout lets the loop test its deadline even when parec delivers nothing.
        if (poll(&readable, 1, 100) <= 0) continue;
        ssize_t n = read(fd, bytes.data() + got, want - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got < want) std::fprintf(stderr, "recordMonitor: %zu of %zu bytes\n", got, want);
    close(fd);
    parec.end();
    // A short recording is discarded whole, so callers get either the full length or an empty
    // vector.
    if (got < want) return samples;
    samples.resize(want / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), want);
    return samples;
}

// `result` has no lock: the reader thread fills it, and others may touch it only after joining
// that thread. The two atomics are what may be read while it runs.
struct MonitorRecorder {
    OwnedProcess parec;
    int fd = -1;
    std::thread reader;
    TimedRecording result;
    // The reader's last read, and the first read of the run of reads since the last gap over
    // monitorGapMs (steady ms; 0 before the first).
    std::atomic<double> lastRead{0};
    std::atomic<double> steadySince{0};
};

void MonitorRecorderEnd::operator()(MonitorRecorder *r) const {
    r->parec.end(); // its pipe then ends, and the reader with it
    // The join comes before the close and the delete because the reader uses both the descriptor
    // and the object until its loop ends.
    if (r->reader.joinable()) r->reader.join();
    if (r->fd >= 0) close(r->fd);
    delete r;
}

TimedRecorder startTimedRecording() {
    TimedRecorder recorder(new MonitorRecorder);
    MonitorRecorder *r = recorder.get();
    r->parec = OwnedProcess(
        spawnReading({"parec", "-d", "koveline_null.monitor", "--format=float32le", "--rate=44100",
                      "--channels=2", "--raw", "--latency-msec=5", "--process-time-msec=5"},
                     &r->fd, false));
    if (r->parec.pid <= 0) return recorder;
    // The thread keeps the raw pointer, which stays valid when the TimedRecorder is moved, since
    // the object itself stays put on the heap.
    r->reader = std::thread([r] {
        std::vector<char> pending;
        // At 8 bytes a frame this holds 5 ms of sound, or 220.5 frames. A full read can therefore
        // end in mid-frame, and `pending` carries the remaining bytes over to the next read.
        char buf[1764];
        ssize_t n;
        while ((n = read(r->fd, buf, sizeof buf)) > 0) {
            double arrived = nowMs();
            const double last = r->lastRead.exchange(arrived);
            if (last == 0 || arrived - last > monitorGapMs) r->steadySince = arrived;
            pending.insert(pending.end(), buf, buf + n);
            size_t frames = pending.size() / 8;
            for (size_t i = 0; i < frames; i++) {
                float lr[2];
                std::memcpy(lr, pending.data() + i * 8, 8);
                r->result.mono.push_back((lr[0] + lr[1]) * 0.5f);
                // The newest frame gets the arrival time and earlier ones are dated back by their
                // distance from it: of 220 frames, the first lies 219 * 1000 / 44100, about 4.97
                // ms, before it.
                r->result.times.push_back(arrived - double(frames - 1 - i) * 1000.0 / 44100);
            }
            pending.erase(pending.begin(), pending.begin() + long(frames * 8));
        }
    });
    return recorder;
}

bool waitForSteadyMonitor(const TimedRecorder &recorder, double holdMs, int timeoutMs) {
    if (!recorder) return false;
    const MonitorRecorder &r = *recorder;
    const double start = nowMs();
    const bool steady = waitUntil(
        [&] {
            const double since = r.steadySince.load(), now = nowMs();
            // The middle test catches a monitor that has gone quiet, because `steadySince` changes
            // only when a read arrives. With holdMs 1000, a run begun at 5000 and last read at
            // 5990 passes at 6000.
            return since > 0 && now - r.lastRead.load() <= monitorGapMs && now - since >= holdMs;
        },
        timeoutMs, 10);
    if (!steady)
        std::fprintf(stderr,
                     "waitForSteadyMonitor: no %.0f ms of the monitor's reads without a gap over "
                     "%.0f ms; the last run began %.0f ms after the wait did\n",
                     holdMs, monitorGapMs, r.steadySince.load() - start);
    return steady;
}

// Joining the reader first makes it sound to move `result` out. The reset leaves the recorder
// null, so a second call returns an empty recording.
TimedRecording stopTimedRecording(TimedRecorder &recorder) {
    TimedRecording result;
    if (!recorder) return result;
    recorder->parec.end();
    if (recorder->reader.joinable()) recorder->reader.join();
    result = std::move(recorder->result);
    recorder.reset();
    return result;
}

// Counts the numeric entries, one per thread, skipping "." and ".."; the result is 0 if the
// directory cannot be opened.
int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

// The clock's starting point is arbitrary, so only differences between two values mean anything.
double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool haveTestSoundServer() {
    return std::getenv("PULSE_SERVER") != nullptr;
}
