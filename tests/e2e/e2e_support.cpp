// Helpers of the end-to-end tests: event pump, xdotool, the null sink's recording.
#include "e2e_support.h"

#include "app/shell.h"
#include "support/process.h"
#include "toolkit/toolkit.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

std::string windowId;
bool loopEnded = false;

namespace {

using Clock = std::chrono::steady_clock;

std::string recordingPath;
pid_t recorderPid = -1;

} // namespace

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool pumpUntil(const std::function<bool()> &condition, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        if (!dispatchEvent(waitWindowEvent())) loopEnded = true;
    }
    return true;
}

void pumpFor(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    pumpUntil([&] { return Clock::now() >= end; }, ms + 1000);
}

bool findMainWindow(int timeoutMs) {
    return pumpUntil(
        [] {
            std::string out = xdotool({"search", "--onlyvisible", "--name", "^Koveline Player$"});
            windowId = out.substr(0, out.find('\n'));
            return !windowId.empty();
        },
        timeoutMs);
}

std::string xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

std::pair<int, int> toWindowPoints(int canvasX, int canvasY) {
    std::string geometry = xdotool({"getwindowgeometry", windowId});
    int width = 0, height = 0;
    std::string::size_type at = geometry.find("Geometry: ");
    if (at != std::string::npos) sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height);
    return {canvasX / canvasPixelsPerPoint, height - 220 + canvasY / canvasPixelsPerPoint};
}

void click(int canvasX, int canvasY) {
    auto [x, y] = toWindowPoints(canvasX, canvasY);
    xdotool(
        {"mousemove", "--window", windowId, std::to_string(x), std::to_string(y), "click", "1"});
}

pid_t answerNextErrorBox(const std::string &shotPath) {
    std::string script =
        "for i in $(seq 300); do id=$(xdotool search --onlyvisible --name '^Erreur$' | head -1);"
        " [ -n \"$id\" ] && break; sleep 0.1; done; [ -n \"$id\" ] || exit 1;"
        " sleep 0.3; import -window \"$id\" '" +
        shotPath + "'; xdotool windowfocus --sync \"$id\" key --window \"$id\" Return";
    return spawnProcess({"sh", "-c", script});
}

void startRecorder(const std::string &path) {
    recordingPath = path;
    recorderPid = spawnProcess(
        {"sh", "-c",
         "exec parec -d koveline_null.monitor --format=float32le --rate=44100 --channels=2 "
         "--raw --latency-msec=20 > '" +
             recordingPath + "'"});
}

void stopRecorder() {
    if (recorderPid > 0) {
        kill(recorderPid, SIGTERM);
        waitProcess(recorderPid, 5000);
    }
    recorderPid = -1;
}

double recordedSeconds() {
    std::ifstream in(recordingPath, std::ios::binary | std::ios::ate);
    return in ? double(in.tellg()) / (8 * 44100) : 0.0;
}

double recentLevel(double seconds) {
    // Only the tail is read: the recording grows by 350 KB a second.
    std::ifstream in(recordingPath, std::ios::binary | std::ios::ate);
    if (!in) return -1;
    std::streamoff size = in.tellg() / 8 * 8;
    std::streamoff wanted = std::streamoff(seconds * 44100) * 8;
    if (size < wanted) return -1;
    std::vector<float> samples(size_t(wanted / 4));
    in.seekg(size - wanted);
    in.read(reinterpret_cast<char *>(samples.data()), wanted);
    double sum = 0;
    for (float sample : samples)
        sum += double(sample) * sample;
    return std::sqrt(sum / double(samples.size()));
}
