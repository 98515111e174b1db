// The demo station of tools/: its status pages through the player's own chain, a few
// kilobytes of its MP3 stream over a plain socket, several listeners that hang up, and a title
// that changes with a short --song-seconds.
#include "loopback_server.h"

#include "base/text.h"
#include "nowplaying/poller.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

struct DemoStation {
    pid_t pid = 0;
    std::string folder;
    int port = 0;
};

void startDemoStation(DemoStation &station, const std::string &songSeconds,
                      const std::vector<std::string> &extra = {}) {
    station.folder = makeTempDir();
    std::string portFile = station.folder + "/port";
    std::vector<std::string> argv = {
        "python3",        KOVELINE_DEMO_STATION, "--port",      "0",
        "--song-seconds", songSeconds,           "--port-file", portFile};
    argv.insert(argv.end(), extra.begin(), extra.end());
    station.pid = spawnProcess(argv);
    ASSERT_GT(station.pid, 0);
    station.port = waitForPortFile(portFile, station.pid);
}

void stopDemoStation(DemoStation &station) {
    if (station.pid > 0) {
        kill(station.pid, SIGTERM);
        waitpid(station.pid, nullptr, 0);
    }
    std::filesystem::remove_all(station.folder);
}

int connectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a GET of the stream and reads the head and at least `bodyBytes` of body.
bool readStreamStart(int fd, size_t bodyBytes, std::string &head, std::string &body,
                     const std::string &headers = "") {
    std::string request = "GET /;stream/1 HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return false;
    std::string received;
    char buffer[4096];
    while (true) {
        size_t end = received.find("\r\n\r\n");
        if (end != std::string::npos && received.size() - end - 4 >= bodyBytes) {
            head = received.substr(0, end);
            body = received.substr(end + 4);
            return true;
        }
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        received.append(buffer, size_t(got));
    }
}

bool frameSyncAt(const std::string &bytes, size_t at) {
    return at + 1 < bytes.size() && uint8_t(bytes[at]) == 0xFF &&
           (uint8_t(bytes[at + 1]) & 0xE0) == 0xE0;
}

TEST(DemoStation, ServesStatusPagesStreamAndChangingTitles) {
    DemoStation station;
    startDemoStation(station, "2");
    ASSERT_GT(station.port, 0);
    std::u16string base = u"http://127.0.0.1:" + fromUtf8(std::to_string(station.port));

    std::u16string first = readStatsTitle(base);
    EXPECT_NE(first.find(u" - "), std::u16string::npos) << toUtf8(first);
    EXPECT_NE(readSevenHtmlTitle(base).find(u" - "), std::u16string::npos);

    // Several listeners at once; all but one hang up early, and the station carries on.
    std::vector<int> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(connectTo(station.port));
    std::string head, body;
    for (int fd : listeners) {
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(readStreamStart(fd, 4096, head, body));
        EXPECT_EQ(head.rfind("HTTP/1.0 200", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Type: audio/mpeg"), std::string::npos);
        EXPECT_NE(head.find("icy-name:"), std::string::npos);
        // MPEG audio frames from the first byte on: 384-byte frames at 128 kbit/s, 48 kHz.
        EXPECT_TRUE(frameSyncAt(body, 0));
        EXPECT_TRUE(frameSyncAt(body, 384));
        EXPECT_TRUE(frameSyncAt(body, 768));
    }
    for (size_t i = 1; i < listeners.size(); ++i)
        close(listeners[i]);

    // The title moves on within a few song lengths.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::u16string now = first;
    while (now == first && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        now = fetchNowPlayingTitle(base);
    }
    EXPECT_NE(now, first);
    EXPECT_NE(now.find(u" - "), std::u16string::npos);

    // The remaining listener still receives audio.
    char buffer[4096];
    EXPECT_GT(recv(listeners[0], buffer, sizeof buffer, 0), 0);
    close(listeners[0]);
    stopDemoStation(station);
}

// Asked with Icy-MetaData: 1, the stream carries a block after every icy-metaint bytes of audio:
// the current title first, zero-length blocks until it changes. Without status pages, the pages
// answer 404 and the title is only in the stream.
TEST(DemoStation, CarriesTitlesInTheStreamWhenAskedAndCanLeaveOutItsPages) {
    DemoStation station;
    startDemoStation(station, "40", {"--no-status-pages"});
    ASSERT_GT(station.port, 0);
    std::u16string base = u"http://127.0.0.1:" + fromUtf8(std::to_string(station.port));
    EXPECT_TRUE(fetchNowPlayingTitle(base).empty());

    int fd = connectTo(station.port);
    ASSERT_GE(fd, 0);
    std::string head, body;
    ASSERT_TRUE(readStreamStart(fd, 3 * 16000 + 64, head, body, "Icy-MetaData: 1\r\n"));
    close(fd);
    ASSERT_NE(head.find("icy-metaint: 16000"), std::string::npos) << head;
    size_t length = uint8_t(body[16000]) * 16u;
    ASSERT_GT(length, 0u);
    std::string block = body.substr(16001, length);
    std::u16string title = streamTitleMarkerValue(fromDownloadedBytes(block));
    EXPECT_NE(title.find(u" - "), std::u16string::npos) << block;
    // The audio goes on where it was cut: the next 384-byte frame starts 128 bytes later.
    EXPECT_TRUE(frameSyncAt(body, 16001 + length + 128)) << "audio goes on after the block";
    EXPECT_EQ(uint8_t(body[16001 + length + 16000]), 0) << "an unchanged title is not sent again";
    stopDemoStation(station);
}

} // namespace
