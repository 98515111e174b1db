// Network faults as a listener meets them, end to end: the player's code in this process with
// the real audio library, the PulseAudio null sink, a real window under Xvfb, and a loopback
// station (fault_station.py) that trickles its status pages, drops for 20 s and restarts,
// switches codec on one connection, or never accepts. For each fault: the window answers the
// desktop's ping while a poll waits, a click waits at most a poll's budget, and a press on stop
// is heard as silence. The silence after recovery and the click waits are measured and printed
// as a table ("[ figure ]" lines, and artefacts/faults/table.txt); whether sound returns by
// itself is the audio library's business, so that column is measured, not asserted.
#include "app/shell.h"
#include "base/system.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "e2e_support.h"
#include "nowplaying/poll_budget.h"
#include "nowplaying/poller.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int stationPort = 0;
pid_t stationPid = -1;
std::string workDir, cacheDir;

int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool portAccepts() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(stationPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The station in `mode` ("serve" with options, or "blackhole"), listening once this returns.
void startStation(std::vector<std::string> options, const char *mode = "serve") {
    std::string portFile = workDir + "/port";
    removeTree(portFile);
    std::vector<std::string> argv = {
        "python3",     FAULT_STATION, mode,      "--port", std::to_string(stationPort),
        "--port-file", portFile,      "--cache", cacheDir};
    argv.insert(argv.end(), options.begin(), options.end());
    stationPid = spawnProcess(argv, {}, workDir + "/station.log");
    ASSERT_GT(stationPid, 0);
    // The first start synthesises the music (seconds on a busy machine); later ones use it.
    ASSERT_TRUE(waitUntil([&] { return !readFile(portFile).empty(); }, 120000, 50))
        << readFile(workDir + "/station.log");
    if (std::string(mode) == "serve") {
        ASSERT_TRUE(waitUntil(portAccepts, 10000, 50));
    }
}

void stopStation() {
    if (stationPid > 0) {
        kill(stationPid, SIGTERM);
        waitProcess(stationPid, 10000);
    }
    stationPid = -1;
}

bool soundHeard() {
    return recentLevel(0.25) > 0.01;
}

// Presses play and waits for sound; false when none came.
bool playAndHear() {
    click(482, 362);
    return pumpUntil(soundHeard, 30000);
}

// What a desktop and a listener meet during one poll: its tick is taken from the queue, a
// helper pings the window and drags the volume knob while the poll runs, then the poll is
// handled and the events after it. The ping's delay (-1: no answer within 4 s) and the wait
// of the knob's drag, from the press to its handling, in ms.
struct PollOutcome {
    int64_t pingMs = -1;
    int64_t clickWaitMs = -1;
};

PollOutcome duringAPoll() {
    // A tick that finds the poller backing off (after failed polls) does nothing: wait for one
    // that polls.
    while (true) {
        int kind = waitWindowEvent();
        if (kind == EventTimer && eventTimer() == NowPlayingTimer &&
            elapsedMilliseconds() + pollBackoffSlackMs >= player.nextPollAt)
            break;
        if (!dispatchEvent(kind)) loopEnded = true;
    }
    float before = player.volume;
    const LayoutRect &track = player.layout.volumeTrack;
    float target = before > 0.6f ? 0.5f : 0.7f;
    auto [x, y] = toWindowPoints(int(track.x + target * track.w), int(track.y + track.h / 2));
    std::string id = windowId, folder = workDir;
    std::string script = "sleep 0.5; " XPING_PATH " " + id + " 4000 > " + folder +
                         "/ping; echo $? > " + folder + "/ping-status; date +%s%3N > " + folder +
                         "/pressed; xdotool mousemove --window " + id + " " + std::to_string(x) +
                         " " + std::to_string(y) + " mousedown 1 mousemove --window " + id + " " +
                         std::to_string(x + 1) + " " + std::to_string(y) + " mouseup 1";
    removeTree(folder + "/pressed");
    pid_t helper = spawnProcess({"sh", "-c", script});
    dispatchEvent(EventTimer); // the poll; the helper acts meanwhile
    bool moved =
        pumpUntil([&] { return player.volume != before && player.draggingVolume == 0; }, 30000);
    int64_t handled = wallMs();
    EXPECT_EQ(waitProcess(helper, 30000), 0);
    EXPECT_TRUE(moved) << "the drag of the volume knob was never handled";
    PollOutcome outcome;
    if (readFile(folder + "/ping-status") == "0\n")
        outcome.pingMs = atoll(readFile(folder + "/ping").c_str());
    std::string pressed = readFile(folder + "/pressed");
    if (moved && !pressed.empty()) outcome.clickWaitMs = handled - atoll(pressed.c_str());
    return outcome;
}

// A press on stop while the fault lasts: the stream is freed and the sink falls silent.
void stopIsHeard() {
    click(582, 362);
    EXPECT_TRUE(pumpUntil([] { return player.streamHandle == 0; }, 15000));
    pumpUntil( // the output's latency
        [] {
            double level = recentLevel(0.3);
            return level >= 0 && level < 1e-3;
        },
        10000);
    EXPECT_LT(recentLevel(0.3), 1e-3) << "still heard after stop";
}

// After the station answers again: sound by itself within 20 s, else one press on play.
std::string recoveryAfter(Clock::time_point answering) {
    if (pumpUntil(soundHeard, 20000))
        return "by itself after " + std::to_string(msSince(answering)) + " ms";
    Clock::time_point pressed = Clock::now();
    bool heard = playAndHear();
    EXPECT_TRUE(heard) << "a press on play did not bring the sound back";
    if (!heard) return "none, even after a press on play";
    return "none by itself in 20 s; " + std::to_string(msSince(pressed)) +
           " ms after a press on play";
}

struct Row {
    std::string fault;
    PollOutcome poll;
    std::string recovery;
};
std::vector<Row> table;

void report() {
    std::filesystem::create_directories(ARTEFACTS_DIR);
    std::ofstream out(ARTEFACTS_DIR "/table.txt");
    for (const Row &row : table) {
        char line[512];
        snprintf(line, sizeof line, "%s | ping %s | click wait %lld ms | recovery: %s",
                 row.fault.c_str(),
                 row.poll.pingMs < 0 ? "unanswered"
                                     : (std::to_string(row.poll.pingMs) + " ms").c_str(),
                 (long long)row.poll.clickWaitMs, row.recovery.c_str());
        printf("[ figure ] %s\n", line);
        out << line << "\n";
    }
}

class Faults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        workDir = makeTempDir();
        cacheDir = workDir + "/cache";
        std::filesystem::create_directories(cacheDir);
        stationPort = freePort();
        setLoopbackStationPort(stationPort);
        startRecorder(workDir + "/heard.raw");
    }
    static void TearDownTestSuite() {
        stopStation();
        stopRecorder();
        removeTree(workDir);
    }
};

TEST_F(Faults, TheWindowNeverHangsAndTheStationComesBack) {
    // Start-up while the status pages trickle: the first frame is on screen and the window
    // answers pings while the first poll waits, and the poll ends within its budget.
    startStation({"--trickle-status"});
    std::string script =
        "t0=$(date +%s%3N); for i in $(seq 400); do id=$(xdotool search --onlyvisible --name "
        "'^Koveline Player$' | head -1); [ -n \"$id\" ] && break; sleep 0.05; done;"
        " for i in $(seq 400); do c=$(import -window \"$id\" png:- 2>/dev/null | convert - "
        "-gravity SouthWest -crop 1x1+100+69 -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}' | "
        "tail -1); [ \"$c\" = '#2D374B' ] && break; sleep 0.05; done;"
        " echo $(( $(date +%s%3N) - t0 )) > " +
        workDir + "/first-frame; " XPING_PATH " \"$id\" 4000 > " + workDir + "/ping; echo $? > " +
        workDir + "/ping-status";
    pid_t desktop = spawnProcess({"sh", "-c", script});
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(startUp());
    int64_t startUpMs = msSince(start);
    EXPECT_EQ(waitProcess(desktop, 60000), 0);
    int64_t firstFrameMs = atoll(readFile(workDir + "/first-frame").c_str());
    printf("[ figure ] start-up with trickling status pages: first frame on screen after %lld ms, "
           "start-up (first poll included) %lld ms\n",
           (long long)firstFrameMs, (long long)startUpMs);
    EXPECT_LT(firstFrameMs, startUpMs) << "the first frame waited for the first poll";
    EXPECT_EQ(readFile(workDir + "/ping-status"), "0\n") << "no answer to the ping at start-up";
    EXPECT_LT(startUpMs, pollBudgetMs + 10000);
    ASSERT_TRUE(findMainWindow(30000));

    // Trickling status pages while playing: each poll holds the window up to its budget.
    ASSERT_TRUE(playAndHear());
    table.push_back({"status pages trickle (1 byte/s)", duringAPoll(), "no interruption"});
    EXPECT_TRUE(soundHeard());
    stopIsHeard();

    // The station drops for 20 s and restarts.
    stopStation();
    startStation({});
    ASSERT_TRUE(playAndHear());
    stopStation();
    PollOutcome dropped = duringAPoll();
    pumpFor(20000 - 10000); // the rest of the 20 s; a poll tick came about 10 s in
    startStation({});
    table.push_back(
        {"station drops for 20 s, then restarts", dropped, recoveryAfter(Clock::now())});

    // The station switches from MP3 to AAC on the same connection, 12 s after it opened.
    stopIsHeard();
    stopStation();
    startStation({"--codec-switch-after", "12"});
    Clock::time_point connected = Clock::now();
    ASSERT_TRUE(playAndHear());
    pumpUntil([&] { return msSince(connected) >= 11000; }, 20000);
    // The longest silence from just before the switch until sound has returned, within 40 s.
    int64_t longestSilence = 0, silentSince = -1;
    bool silenceSeen = false;
    Clock::time_point watch = Clock::now();
    bool returned = pumpUntil(
        [&] {
            int64_t now = msSince(watch);
            if (!soundHeard()) {
                if (silentSince < 0) silentSince = now;
                silenceSeen = true;
                longestSilence = std::max(longestSilence, now - silentSince);
                return false;
            }
            silentSince = -1;
            return silenceSeen || now > 15000;
        },
        40000);
    std::string switchRecovery =
        !silenceSeen ? "no silence heard"
        : returned   ? "silence of " + std::to_string(longestSilence) + " ms, sound back by itself"
                     : "no sound 40 s after the switch; " + recoveryAfter(Clock::now());
    table.push_back({"codec switch MP3 -> AAC on one connection", duringAPoll(), switchRecovery});
    stopIsHeard();

    // The station's port stops accepting (its backlog full): the stream and every status
    // request wait for their own time-outs.
    stopStation();
    startStation({});
    ASSERT_TRUE(playAndHear());
    stopStation();
    startStation({}, "blackhole");
    PollOutcome blackholed = duringAPoll();
    stopIsHeard();
    stopStation();
    startStation({});
    Clock::time_point back = Clock::now();
    bool heard = playAndHear();
    EXPECT_TRUE(heard);
    table.push_back(
        {"station never accepts", blackholed,
         heard ? std::to_string(msSince(back)) + " ms after play once it accepts again" : "none"});

    for (const Row &row : table) {
        SCOPED_TRACE(row.fault);
        EXPECT_GE(row.poll.pingMs, 0) << "the window did not answer the desktop's ping";
        // A poll holds the window at most its budget; a click waits no longer (plus slack
        // for a shared, slow machine).
        EXPECT_GE(row.poll.clickWaitMs, 0);
        EXPECT_LT(row.poll.clickWaitMs, pollBudgetMs + 4000);
    }
    report();

    runCommand({XCLOSE_PATH, windowId});
    ASSERT_TRUE(pumpUntil([] { return loopEnded; }, 10000));
    shutDown();
}

// The player as a whole process (station_player: the product's code, the stream URL given on
// its command line) beside the real audio library, with the window, the session bus and the
// station real: what a listener meets when closing it or pressing play.
class PlayerProcessFaults : public ::testing::Test {
  protected:
    std::string dir;
    pid_t pid = -1;
    void SetUp() override { dir = makeTempDir(); }
    void TearDown() override {
        if (pid > 0) waitProcess(pid, 1);
        removeTree(dir);
    }
    void startPlayer(int port) {
        std::string url = "http://127.0.0.1:" + std::to_string(port) + "/;stream/1";
        pid = spawnProcess({STATION_PLAYER_PATH, url}, {"XDG_CACHE_HOME=" + dir + "/cache"},
                           dir + "/player.log");
        ASSERT_GT(pid, 0);
    }
    // The id of this player's visible window called `name`; empty when there is none.
    std::string windowOf(const std::string &name) {
        std::string out = xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid),
                                   "--name", "^" + name + "$"});
        return out.substr(0, out.find('\n'));
    }
    // Presses play, as a person does, until `pressed` tells that the press was handled.
    void pressPlayUntil(const std::function<bool()> &pressed) {
        std::string window;
        ASSERT_TRUE(
            waitUntil([&] { return !(window = windowOf("Koveline Player")).empty(); }, 30000, 50));
        ASSERT_TRUE(waitUntil(
            [&] {
                std::string geometry = xdotool({"getwindowgeometry", window});
                int width = 0, height = 0;
                std::string::size_type at = geometry.find("Geometry: ");
                if (at == std::string::npos ||
                    sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2 ||
                    height <= 220)
                    return false;
                // The play button's centre, (482, 362) canvas pixels, below the menu bar.
                xdotool({"mousemove", "--window", window, "241", std::to_string(height - 220 + 181),
                         "click", "1"});
                return waitUntil(pressed, 1500, 20);
            },
            40000, 0));
    }
    // This player's name on the session bus (a second player takes an instance name).
    std::string busName() {
        std::string names =
            runCommand({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                        "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.ListNames"});
        std::string name = "org.mpris.MediaPlayer2.koveline_player";
        std::string instance = name + ".instance" + std::to_string(pid);
        return names.find("'" + instance + "'") != std::string::npos ? instance : name;
    }
    std::string mprisCall(const std::vector<std::string> &method) {
        std::vector<std::string> argv = {
            "gdbus", "call", "--session", "-d", busName(), "-o", "/org/mpris/MediaPlayer2", "-m"};
        argv.insert(argv.end(), method.begin(), method.end());
        return runCommand(argv, 10000);
    }
};

// A station that accepts connections and reads the requests, and never sends a byte.
struct MuteStation {
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::string requests; // request lines seen, one a line
    std::thread thread;

    void start() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        listen(listener, 64);
        thread = std::thread([this] {
            std::vector<pollfd> fds = {{listener, POLLIN, 0}};
            while (!stop) {
                if (poll(fds.data(), fds.size(), 50) <= 0) continue;
                for (size_t i = 0; i < fds.size(); ++i) {
                    if (!(fds[i].revents & POLLIN)) continue;
                    if (i == 0) {
                        int client = accept(listener, nullptr, nullptr);
                        if (client >= 0) fds.push_back({client, POLLIN, 0});
                        continue;
                    }
                    char buffer[4096];
                    ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                    if (got <= 0) {
                        fds[i].events = 0; // closed by the player; kept, never answered
                        continue;
                    }
                    std::string text(buffer, size_t(got));
                    if (text.rfind("GET ", 0) == 0) {
                        std::lock_guard<std::mutex> guard(lock);
                        requests += text.substr(0, text.find('\r')) + "\n";
                    }
                }
            }
            for (const pollfd &fd : fds)
                close(fd.fd);
        });
    }
    bool saw(const std::string &part) {
        std::lock_guard<std::mutex> guard(lock);
        return requests.find(part) != std::string::npos;
    }
    ~MuteStation() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

// A press on play meets a station that accepts and never sends; while the player waits for the
// stream, the listener closes the window, the window is destroyed from outside, or Quit comes
// over the desktop bus; or the close comes while the start-up poll waits on that station. The
// process ends at once with status 0, and no box ever shows.
TEST_F(PlayerProcessFaults, CloseAndQuitEndThePlayerWhileItWaitsForTheStation) {
    enum How { CloseButton, WindowDestroyed, DesktopQuit };
    const struct {
        const char *name;
        How how;
        bool press; // during the stream's creation; otherwise during the start-up poll
    } cases[] = {{"close button, stream", CloseButton, true},
                 {"window destroyed, stream", WindowDestroyed, true},
                 {"Quit over the desktop bus, stream", DesktopQuit, true},
                 {"close button, start-up poll", CloseButton, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MuteStation station;
        station.start();
        startPlayer(station.port);
        if (c.press) {
            pressPlayUntil([&] { return station.saw("GET /;stream/1"); });
            // Well into the wait (10 s at most for the stream), with no box so far.
            usleep(1000000);
        } else {
            // The first status page is asked for as soon as the window shows; 5 s at most.
            ASSERT_TRUE(waitUntil([&] { return station.saw("GET /stats"); }, 30000, 10));
            ASSERT_TRUE(waitUntil([&] { return !windowOf("Koveline Player").empty(); }, 30000));
            usleep(500000);
        }
        ASSERT_TRUE(windowOf("Erreur").empty());
        std::string window = windowOf("Koveline Player");
        ASSERT_FALSE(window.empty());
        Clock::time_point asked = Clock::now();
        if (c.how == CloseButton)
            runCommand({XCLOSE_PATH, window});
        else if (c.how == WindowDestroyed)
            runCommand({XCLOSE_PATH, "--destroy", window});
        else
            mprisCall({"org.mpris.MediaPlayer2.Quit"});
        int status = -1;
        std::string box; // a message box's window, when one was mapped
        bool ended = waitUntil(
            [&] {
                // A window going away as the player ends can match a search by accident: a box
                // counts when its name reads back.
                std::string found = box.empty() ? windowOf("Erreur") : "";
                if (!found.empty() && xdotool({"getwindowname", found}) == "Erreur\n") box = found;
                return processExited(pid, &status);
            },
            20000, 10);
        int64_t ms = msSince(asked);
        printf("[ figure ] %s wait: exit %d after %lld ms\n", c.name, status, (long long)ms);
        if (!ended) status = waitProcess(pid, 1);
        pid = -1;
        EXPECT_TRUE(ended);
        EXPECT_EQ(status, 0);
        EXPECT_LT(ms, 1000);
        EXPECT_EQ(box, "") << "a message box was mapped";
    }
}

// The station is away when the player starts (its first poll fails and the next ones back
// off) and comes up a moment later: a press on play shows the title after its own poll, not
// once the back-off has run out.
TEST_F(PlayerProcessFaults, APressOnPlayPollsWhateverTheBackoff) {
    int port = freePort();
    std::string cache = dir + "/station-cache", portFile = dir + "/port",
                log = dir + "/requests.log";
    std::filesystem::create_directories(cache);
    auto station = [&] {
        removeTree(portFile);
        pid_t server =
            spawnProcess({"python3", FAULT_STATION, "serve", "--port", std::to_string(port),
                          "--port-file", portFile, "--cache", cache, "--request-log", log},
                         {}, dir + "/station.log");
        EXPECT_TRUE(waitUntil([&] { return !readFile(portFile).empty(); }, 120000, 50));
        stationPort = port;
        EXPECT_TRUE(waitUntil(portAccepts, 10000, 50));
        return server;
    };
    // Once first, so that its music is made and kept: a restart then answers at once.
    pid_t server = station();
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(cache + "/music.mp3"); }, 120000));
    kill(server, SIGTERM);
    waitProcess(server, 10000);
    removeTree(log);

    startPlayer(port);
    std::string window;
    ASSERT_TRUE(
        waitUntil([&] { return !(window = windowOf("Koveline Player")).empty(); }, 30000, 50));
    server = station();
    Clock::time_point up = Clock::now();
    pressPlayUntil([&] { return readFile(log).find("/;stream/1") != std::string::npos; });
    int64_t pressedMs = msSince(up);
    bool titled = waitUntil(
        [&] {
            std::string metadata = mprisCall({"org.freedesktop.DBus.Properties.Get",
                                              "org.mpris.MediaPlayer2.Player", "Metadata"});
            return metadata.find("'xesam:title'") != std::string::npos;
        },
        30000, 100);
    int64_t ms = msSince(up);
    printf("[ figure ] station up after a failed start-up poll: pressed after %lld ms, title "
           "shown after %lld ms\n",
           (long long)pressedMs, (long long)ms);
    EXPECT_TRUE(titled);
    // The back-off after the failed start-up poll lasts 20 s; the press's poll comes long before.
    EXPECT_LT(ms, pollBackoffFirstMs - 5000);
    mprisCall({"org.mpris.MediaPlayer2.Quit"});
    EXPECT_EQ(waitProcess(pid, 20000), 0);
    pid = -1;
    kill(server, SIGTERM);
    waitProcess(server, 10000);
}

} // namespace
