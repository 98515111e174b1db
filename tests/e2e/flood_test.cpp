// Stations and clients that flood the player, end to end: the player's code in this process with
// the real audio library, the PulseAudio null sink, a real window under Xvfb and the private
// session bus, against flood_station.py on loopback. A station that changes its title in every
// ICY block or every 100 ms of an Ogg chain leaves a press on stop and a close effective at once
// (their times are this file's figures, "[ figure ]" lines and artefacts/flood/table.txt); title
// notifications come at a listener's pace; a close made while a message box is up ends the
// player once the box is answered; the media-player interface answers while the start-up poll
// waits; a burst of accessible actions costs one connection per distinct action.
//
// The notification server here is a counting stand-in on the private session bus
// (support/bus_stand_in.h).
#include "app/shell.h"
#include "base/text.h"
#include "base/ui_thread.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "core/text_rules.h"
#include "e2e_support.h"
#include "nowplaying/poll_budget.h"
#include "nowplaying/poller.h"
#include "support/bus_stand_in.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "toolkit/toolkit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int heartbeatTimer = 99; // a timer number the player does not use
// Canvas pixels of the two buttons' centres.
constexpr int playX = 482, stopX = 582, buttonY = 362;

std::string workDir;
pid_t stationPid = -1;

int64_t wallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The flood station with `args` on a free port, listening once this returns; the player's
// stream URL points at it.
void startStation(std::vector<std::string> args) {
    int port = freePort();
    std::string portFile = workDir + "/port";
    removeTree(portFile);
    std::vector<std::string> argv = {"python3", FLOOD_STATION};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--port", std::to_string(port), "--port-file", portFile,
                             "--request-log", workDir + "/requests.log"});
    stationPid = spawnProcess(argv, {}, workDir + "/station.log");
    ASSERT_GT(stationPid, 0);
    ASSERT_TRUE(waitUntil([&] { return !readFile(portFile).empty(); }, 60000, 50))
        << "the flood station did not listen within 60 s: " << readFile(workDir + "/station.log");
    setLoopbackStationPort(port);
}

void stopStation() {
    if (stationPid > 0) {
        kill(stationPid, SIGTERM);
        waitProcess(stationPid, 10000);
    }
    stationPid = -1;
}

// Stream connections the station accepted (its log's "end" lines are when they closed).
int streamRequests() {
    std::istringstream log(readFile(workDir + "/requests.log"));
    int count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.substr(line.find(' ') + 1) == "/;stream/1") ++count;
    return count;
}

bool playing() {
    return player.streamHandle != 0 && isPlayingStatus(streamStatus());
}

// Starts the player and keeps the pump turning while its own timers sleep.
void startPlayer() {
    ASSERT_TRUE(startUp());
    addWindowTimer(MainWindow, heartbeatTimer, 50);
    ASSERT_TRUE(findMainWindow(30000)) << "no main window";
    pumpFor(1000); // mapped and painted before the first click
}

// Shutdown in its order, as after the event loop, so that the next start-up finds none of this
// one's stream, audio output or bus.
void endPlayer() {
    shutDown();
    loopEnded = false;
}

// ---- the counting notification server, on a connection and a thread of its own ----

struct BusRecord {
    std::mutex lock;
    std::vector<int64_t> notifiedAtMs; // clock readings of the Notify calls
    int metadataSignals = 0;           // PropertiesChanged carrying Metadata
};
BusRecord seen;
Clock::time_point busEpoch = Clock::now();
BusStandIn notificationServer;

void startNotificationServer() {
    bool owned = notificationServer.start(
        {{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          notificationsInterfaceXml}},
        [](const char *, GVariant *, GDBusMethodInvocation *invocation) {
            {
                std::lock_guard<std::mutex> hold(seen.lock);
                seen.notifiedAtMs.push_back(msSince(busEpoch));
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
        },
        [](GVariant *changed) {
            GVariant *metadata = g_variant_lookup_value(changed, "Metadata", nullptr);
            if (!metadata) return;
            std::lock_guard<std::mutex> hold(seen.lock);
            ++seen.metadataSignals;
            g_variant_unref(metadata);
        });
    ASSERT_TRUE(owned) << "the notification stand-in did not get its name on the session bus";
}

// ---- the figures ----

std::vector<std::string> table;

void addFigure(const std::string &line) {
    printf("[ figure ] %s\n", line.c_str());
    fflush(stdout);
    table.push_back(line);
    std::filesystem::create_directories(ARTEFACTS_DIR);
    std::ofstream out(ARTEFACTS_DIR "/table.txt", std::ios::app);
    out << line << "\n";
}

class Flood : public ::testing::Test {
  protected:
    void SetUp() override {
        workDir = makeTempDir();
        loopEnded = false;
    }
    void TearDown() override {
        notificationServer.stop();
        stopStation();
        removeTree(workDir);
    }
};

// Plays the flood for `seconds`, counting the titles shown and the cover lookups started (the
// search hosts refuse, so every lookup counts as a failure).
struct FloodCounts {
    int titlesShown = 0;
    int64_t coverLookups = 0;
};

FloodCounts listenTo(int seconds) {
    FloodCounts counts;
    std::u16string shown = player.nowPlaying;
    int64_t failuresBefore = player.coverFailures;
    Clock::time_point start = Clock::now();
    pumpUntil(
        [&] {
            if (player.nowPlaying != shown) {
                shown = player.nowPlaying;
                ++counts.titlesShown;
            }
            return msSince(start) >= seconds * 1000;
        },
        seconds * 1000 + 30000);
    counts.coverLookups = player.coverFailures - failuresBefore;
    return counts;
}

struct FloodRow {
    const char *name;
    std::vector<std::string> station;
};

TEST_F(Flood, StopAndCloseTakeEffectAtOnceWhateverTheStationFloods) {
    const FloodRow rows[] = {
        {"ICY block every 16 bytes, a new title in each", {"icy"}},
        {"Ogg chain, a new comment every 100 ms", {"ogg"}},
    };
    for (const FloodRow &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(startStation(row.station));
        ASSERT_NO_FATAL_FAILURE(startPlayer());
        click(playX, buttonY);
        ASSERT_TRUE(pumpUntil(playing, 30000)) << "the flooding station did not play";
        ASSERT_TRUE(pumpUntil([] { return !player.heardTitle.empty(); }, 10000))
            << "no title heard in the stream";
        FloodCounts counts = listenTo(10);

        // The press goes through X like a person's; the wait is up to the stream's end.
        Clock::time_point pressed = Clock::now();
        click(stopX, buttonY);
        bool stopped = pumpUntil([] { return player.streamHandle == 0; }, 60000);
        int64_t stopMs = msSince(pressed);
        EXPECT_TRUE(stopped) << "a press on Arrêt was not handled within 60 s";

        click(playX, buttonY);
        ASSERT_TRUE(pumpUntil(playing, 30000));
        listenTo(5);
        Clock::time_point closed = Clock::now();
        runCommand({XCLOSE_PATH, windowId});
        bool ended = pumpUntil([] { return loopEnded; }, 60000);
        int64_t closeMs = msSince(closed);
        EXPECT_TRUE(ended) << "a close was not handled within 60 s";
        endPlayer();
        stopStation();

        char line[512];
        std::snprintf(line, sizeof line,
                      "%s | Arrêt after 10 s of flood: %lld ms | close: %lld ms | titles shown "
                      "in 10 s: %d | cover lookups: %lld",
                      row.name, (long long)stopMs, (long long)closeMs, counts.titlesShown,
                      (long long)counts.coverLookups);
        addFigure(line);
        // Generous bounds (the targets, 0.5 s and 1 s, are the benchmark's): before titles
        // coalesced, a press waited 35 s behind the lookups a 10 s flood had queued.
        EXPECT_LT(stopMs, 10000);
        EXPECT_LT(closeMs, 10000);
        // A title that never holds is never shown; the polls (every 10 s) take one each, and
        // each shown title gets one lookup and its few retries at most.
        EXPECT_LE(counts.titlesShown, 3);
        EXPECT_LE(counts.coverLookups, counts.titlesShown + coverRetryLimit);
    }
}

// A station whose songs last a second: every title is shown, but the desktop is told at most
// once every 5 s, and its media-player metadata changes only with the shown title.
TEST_F(Flood, TitleNotificationsComeAtAListenersPace) {
    ASSERT_NO_FATAL_FAILURE(startNotificationServer());
    ASSERT_NO_FATAL_FAILURE(startStation({"icy", "--title-seconds", "1"}));
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    click(playX, buttonY);
    ASSERT_TRUE(pumpUntil(playing, 30000));
    ASSERT_TRUE(pumpUntil([] { return !player.nowPlaying.empty(); }, 10000));
    // Nobody looks at the window (the click gave it the keyboard): the root window has it.
    runCommand({"sh", "-c",
                "xdotool mousemove 0 0 && "
                "xdotool windowfocus $(xwininfo -root | awk '/Window id/ {print $4}')"});
    ASSERT_TRUE(pumpUntil([] { return !windowIsActive(MainWindow); }, 10000));
    int metadataBefore = 0;
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        metadataBefore = seen.metadataSignals;
    }
    FloodCounts counts = listenTo(16);
    std::vector<int64_t> notified;
    int metadataSignals = 0;
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        notified = seen.notifiedAtMs;
        metadataSignals = seen.metadataSignals - metadataBefore;
    }
    int64_t closest = 1000000;
    for (size_t i = 1; i < notified.size(); ++i)
        closest = std::min(closest, notified[i] - notified[i - 1]);
    char line[256];
    std::snprintf(line, sizeof line,
                  "titles every 1 s, 16 s in the background | titles shown: %d | notifications: "
                  "%zu, closest two %lld ms apart | metadata signals: %d",
                  counts.titlesShown, notified.size(), (long long)closest, metadataSignals);
    addFigure(line);
    EXPECT_GE(counts.titlesShown, 8) << "the titles of a sane station were not shown";
    EXPECT_GE(notified.size(), 2u) << "the titles were never told";
    EXPECT_LE(notified.size(), 5u);
    // The spacing is kept on the player's clock; the stand-in's may read a little less.
    EXPECT_GE(closest, 4800);
    EXPECT_LE(metadataSignals, counts.titlesShown + 1);
    endPlayer();
}

// A close request while the "Erreur" box is up: GTK's grab belongs to the box, yet the request
// is kept, and the player ends as soon as the box is answered. A helper outside closes the
// window and then answers the box, both within bounded waits.
TEST_F(Flood, ACloseMadeDuringAMessageBoxEndsThePlayerOnceAnswered) {
    setLoopbackStationPort(freePort()); // nobody listens: a press on play ends in "Erreur"
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    std::string answered = workDir + "/answered";
    std::string script =
        "for i in $(seq 300); do box=$(xdotool search --onlyvisible --name '^Erreur$' | head "
        "-1); [ -n \"$box\" ] && break; sleep 0.1; done; [ -n \"$box\" ] || exit 1; " XCLOSE_PATH
        " " +
        windowId + " || exit 2; sleep 1; date +%s%3N > " + answered +
        "; xdotool windowfocus --sync \"$box\" key --window \"$box\" Return";
    pid_t person = spawnProcess({"sh", "-c", script});
    expectMessageBox(); // left to the helper outside, which answers it
    click(playX, buttonY);
    // The press is handled here: its box runs inside, until the helper answers it.
    bool ended = pumpUntil([] { return loopEnded; }, 60000);
    int64_t endedAt = wallMs();
    EXPECT_EQ(waitProcess(person, 60000), 0) << "the helper found no box, or could not close";
    EXPECT_TRUE(ended) << "the close made during the box was lost";
    EXPECT_TRUE(quitRequested());
    std::printf("[ figure ] close during an \"Erreur\" box: the event loop ended %lld ms after "
                "the helper began answering the box\n",
                (long long)(endedAt - atoll(readFile(answered).c_str())));
    endPlayer();
}

// The status pages accept and never answer: the start-up poll waits its whole budget, and the
// media-player interface answers meanwhile; a Play asked then is queued as a press would be.
TEST_F(Flood, TheMediaInterfaceAnswersDuringAHangingStartUpPoll) {
    ASSERT_NO_FATAL_FAILURE(startStation({"icy", "--title-seconds", "30", "--hang-status"}));
    std::atomic<int64_t> firstAnswerMs{-1}, playAnsweredMs{-1};
    Clock::time_point start = Clock::now();
    std::thread desktop([&] {
        GDBusConnection *connection = newSessionConnection();
        if (!connection) return;
        while (msSince(start) < 20000 && playAnsweredMs < 0) {
            GVariant *reply = g_dbus_connection_call_sync(
                connection, "org.mpris.MediaPlayer2.koveline_player", "/org/mpris/MediaPlayer2",
                "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "PlaybackStatus"), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (!reply) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            g_variant_unref(reply);
            firstAnswerMs = msSince(start);
            reply = g_dbus_connection_call_sync(
                connection, "org.mpris.MediaPlayer2.koveline_player", "/org/mpris/MediaPlayer2",
                "org.mpris.MediaPlayer2.Player", "Play", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                1000, nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
                playAnsweredMs = msSince(start);
            }
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    });
    bool started = startUp();
    int64_t startUpMs = msSince(start);
    desktop.join();
    ASSERT_TRUE(started);
    addWindowTimer(MainWindow, heartbeatTimer, 50);
    std::printf("[ figure ] status pages hanging: the bus answered %lld ms after start, Play "
                "%lld ms; start-up (its poll included) returned after %lld ms\n",
                (long long)firstAnswerMs.load(), (long long)playAnsweredMs.load(),
                (long long)startUpMs);
    EXPECT_GE(firstAnswerMs.load(), 0) << "the media-player interface never answered";
    EXPECT_LT(firstAnswerMs.load(), startUpMs) << "the bus waited for the start-up poll";
    EXPECT_GE(playAnsweredMs.load(), 0) << "Play was not answered";
    EXPECT_LT(playAnsweredMs.load(), startUpMs);
    EXPECT_TRUE(pumpUntil(playing, 30000)) << "the Play asked during the poll was lost";
    endPlayer();
}

// A burst of a thousand actions on "Lecture" and "Arrêt" while a press on play waits on a slow
// station (4 s before it answers): of each action, the one already waiting counts and the rest
// are dropped, so the burst costs a connection for its first press and one for the press still
// waiting after the "Arrêt".
TEST_F(Flood, AnAccessibleActionBurstCostsOneConnectionPerAction) {
    // GTK's bridge to the accessibility bus, whatever the calling environment turned off.
    unsetenv("NO_AT_BRIDGE");
    unsetenv("GTK_A11Y");
    ASSERT_NO_FATAL_FAILURE(startStation({"icy", "--title-seconds", "30", "--stream-delay", "4"}));
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    // Debian's Python, where pyatspi is installed.
    pid_t tool =
        spawnProcess({"/usr/bin/python3", ACTION_BURST, "1000"}, {}, workDir + "/burst.out");
    int status = -1;
    bool finished = pumpUntil([&] { return processExited(tool, &status); }, 120000);
    if (!finished) waitProcess(tool, 1000); // kills it
    std::string out = readFile(workDir + "/burst.out");
    ASSERT_TRUE(finished && status == 0) << "the burst did not run: " << out;
    // What is still queued is handled; then the count stands.
    pumpFor(12000);
    int connections = streamRequests();
    std::printf("[ figure ] accessible actions (done, seconds): %s -> %d stream connections\n",
                out.substr(0, out.find('\n')).c_str(), connections);
    EXPECT_LE(connections, 3);
    endPlayer();
}

} // namespace
