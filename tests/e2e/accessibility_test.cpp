// A screen reader's way through the player: the player's code runs in this process with the
// real audio library, the demo station and the null sink, publishing itself through GTK's
// bridge to the real accessibility bus and registry (started on the private session bus);
// at_client.py reads and works it with pyatspi from outside, as Orca would. The walk checks
// every element's role, name and extents; "Lecture", "Volume" and "Arrêt" are worked through
// the accessibility interfaces alone and checked on the null sink; a new song at the station
// must reach the reader as events carrying its title, and frame ticks must send nothing.
#include "app/about_window.h"
#include "app/shell.h"
#include "base/http.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "display/main_screen.h"
#include "display/screen_description.h"
#include "e2e_support.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "support/station.h"
#include "toolkit/accessible.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

using nlohmann::json;

const char *const mainTitle = "Koveline Player";
const char *const aboutTitle = "À propos de Koveline";

int stationPort = 0;
StationProcess station;
std::string workDir;

// The screen reader: at_client.py on two pipes.
OwnedProcess client;
int toClient = -1, fromClient = -1;
std::string clientBuffer;

void startClient() {
    // Debian's own interpreter: pyatspi and GObject introspection are its packages.
    client =
        OwnedProcess(spawnReading({"/usr/bin/python3", AT_CLIENT}, &fromClient, true, &toClient));
    ASSERT_GT(client.pid, 0);
    fcntl(fromClient, F_SETFL, fcntl(fromClient, F_GETFL) | O_NONBLOCK);
}

void stopClient() {
    if (client.pid <= 0) return;
    if (write(toClient, "quit\n", 5) < 0) {
    }
    close(toClient);
    client.wait(10000);
    close(fromClient);
}

// One line from the reader, pumping the player's events meanwhile (the reader's calls are
// answered by this process's main loop); null after the time limit.
json readAnswer(int timeoutMs) {
    json answer;
    pumpUntil(
        [&] {
            char chunk[65536];
            ssize_t got;
            while ((got = read(fromClient, chunk, sizeof chunk)) > 0)
                clientBuffer.append(chunk, size_t(got));
            size_t end = clientBuffer.find('\n');
            if (end == std::string::npos) return false;
            answer = json::parse(clientBuffer.substr(0, end));
            clientBuffer.erase(0, end + 1);
            return true;
        },
        timeoutMs);
    return answer;
}

json ask(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words)
        line += (line.empty() ? "" : "\t") + word;
    line += "\n";
    EXPECT_EQ(write(toClient, line.data(), line.size()), ssize_t(line.size()));
    json answer = readAnswer(60000);
    EXPECT_FALSE(answer.is_null()) << "no answer to " << line;
    return answer;
}

// Asks again until the reader finds what it looks for (the window, its canvas's children);
// each question is a round trip to the reader, which is pace enough.
json askUntilFound(const std::vector<std::string> &words, int timeoutMs) {
    json answer;
    pumpUntil(
        [&] {
            answer = ask(words);
            return !answer.is_null() && !answer.contains("error");
        },
        timeoutMs);
    return answer;
}

json events() {
    return ask({"events"})["events"];
}

// The events the reader has received, gathered until one of `type` from `source` (carrying
// `data`, when given) is among them, at most 10 s: all of them.
json eventsUntil(const std::string &type, const std::string &source, const std::string &data = "");

bool hasEvent(const json &list, const std::string &type, const std::string &source,
              const std::string &data = "") {
    for (const json &e : list) {
        if (e.value("type", "").rfind(type, 0) != 0 || !e["source"].is_string() ||
            e["source"] != source)
            continue;
        if (data.empty() || (e["data"].is_string() && e["data"] == data)) return true;
    }
    return false;
}

json eventsUntil(const std::string &type, const std::string &source, const std::string &data) {
    json gathered = json::array();
    pumpUntil(
        [&] {
            for (const json &e : events())
                gathered.push_back(e);
            return hasEvent(gathered, type, source, data);
        },
        10000);
    return gathered;
}

const json *childNamed(const json &walk, const std::string &name) {
    for (const json &child : walk["children"])
        if (child["name"] == name) return &child;
    return nullptr;
}

// Where an element drawn at `r` (canvas pixels) lies on screen, in points.
std::vector<int> expectedExtents(const json &canvas, double x, double y, double w, double h) {
    int px = int(std::floor(x / 2)), py = int(std::floor(y / 2));
    int pw = int(std::ceil((x + w) / 2)) - px, ph = int(std::ceil((y + h) / 2)) - py;
    return {canvas[0].get<int>() + px, canvas[1].get<int>() + py, pw, ph};
}

class Accessibility : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // GTK's bridge to the accessibility bus, whatever the calling environment turned off.
        unsetenv("NO_AT_BRIDGE");
        unsetenv("GTK_A11Y");
        workDir = makeTempDir();
        stationPort = freePort();
        setLoopbackStationPort(stationPort);
        startRecorder(workDir + "/heard.raw");
    }
    static void TearDownTestSuite() {
        stopClient();
        station.process.end();
        stopRecorder();
        removeTree(workDir);
    }
};

TEST_F(Accessibility, AScreenReaderPlaysSetsTheVolumeHearsEachSongAndStops) {
    station = startStation(
        DEMO_STATION, {"--port", std::to_string(stationPort), "--song-seconds", "12"}, workDir);
    ASSERT_EQ(station.port, stationPort);
    ASSERT_TRUE(startUp());
    ASSERT_TRUE(pumpUntil([] { return !player.nowPlaying.empty(); }, 30000));
    // Start-up is over once its last frame is drawn and the frame timer sleeps.
    ASSERT_TRUE(pumpUntil(frameTimerSleeping, 10000));

    // The walk: every element, by role and name, where it is drawn.
    ASSERT_NO_FATAL_FAILURE(startClient());
    ASSERT_TRUE(readAnswer(30000).value("ready", false)) << "the reader did not start";
    json walk = askUntilFound({"walk", mainTitle}, 60000);
    ASSERT_TRUE(walk.contains("children")) << walk.dump();
    EXPECT_TRUE(canvasAccessibleInUse(MainCanvas));
    std::cout << "[ walk ] " << walk.dump() << "\n";
    const json &canvas = walk["canvas"];
    EXPECT_EQ(canvas[2], 590);
    EXPECT_EQ(canvas[3], 220);
    if (!getenv("WAYLAND_DISPLAY")) {
        // On X11 the canvas lies in its window, under the menu bar.
        const json &window = walk["window"];
        EXPECT_EQ(canvas[0], window[0]);
        EXPECT_GE(canvas[1].get<int>(), window[1].get<int>());
        EXPECT_EQ(canvas[1].get<int>() + 220, window[1].get<int>() + window[3].get<int>());
    }
    NowPlayingParts parts = splitNowPlaying(player.nowPlaying);
    const ScreenLayout &l = player.layout;
    struct Expected {
        const char *role;
        std::string name;
        LayoutRect drawn;
    };
    LayoutRect slider = l.volumeTrack;
    slider.y = l.volumeKnob.y;
    slider.h = l.volumeKnob.h;
    const Expected expected[] = {
        {"push button", "Lecture", l.playButton},
        {"push button", "Arrêt", l.stopButton},
        {"slider", "Volume", slider},
        {"label", toUtf8(parts.title), l.title},
        {"label", toUtf8(parts.artist), l.artist},
        {"label", "OFF", l.liveBadge},
        {"image", "Pochette", l.cover},
        {"animation", "Barres", l.visualizer},
        {"label", "Volume", speakerRect(l)},
    };
    // And last the notification that speaks each new song, never on screen.
    ASSERT_EQ(walk["children"].size(), std::size(expected) + 1) << walk.dump();
    const json &notification = walk["children"][std::size(expected)];
    EXPECT_EQ(notification["role"], "notification");
    EXPECT_EQ(std::find(notification["states"].begin(), notification["states"].end(), "showing"),
              notification["states"].end());
    for (size_t i = 0; i < std::size(expected); ++i) {
        const json &child = walk["children"][i];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(child["role"], e.role);
        EXPECT_EQ(child["name"], e.name);
        EXPECT_EQ(child["index"], int(i));
        EXPECT_EQ(child["extents"].get<std::vector<int>>(),
                  expectedExtents(canvas, e.drawn.x, e.drawn.y, e.drawn.w, e.drawn.h));
        EXPECT_NE(std::find(child["states"].begin(), child["states"].end(), "showing"),
                  child["states"].end());
    }
    for (const char *button : {"Lecture", "Arrêt"})
        EXPECT_EQ((*childNamed(walk, button))["actions"], json::array({"click"}));
    // The keyboard's three controls, the window opening with it on "Lecture".
    for (size_t i = 0; i < std::size(expected); ++i) {
        const json &states = walk["children"][i]["states"];
        bool focusable = std::find(states.begin(), states.end(), "focusable") != states.end();
        EXPECT_EQ(focusable, i <= ElementVolume) << expected[i].name;
    }
    const json &volume = *childNamed(walk, "Volume");
    EXPECT_NEAR(volume["value"].get<double>(), 80, 1e-3);
    EXPECT_EQ(volume["minimum"], 0.0);
    EXPECT_EQ(volume["maximum"], 100.0);
    EXPECT_EQ(volume["step"], 1.0);
    EXPECT_EQ(walk["children"][3]["text"], toUtf8(parts.title));
    events(); // forget the children appearing

    // "Lecture": the station is heard, and the badge's change reaches the reader.
    EXPECT_EQ(ask({"do", mainTitle, "Lecture"})["done"], true);
    ASSERT_TRUE(pumpUntil([] { return streamIsLive() && recentLevel(0.5) > 0.01; }, 30000))
        << "\"Lecture\" did not start the station";
    double heardFrom = recordedSeconds() - 0.5;
    EXPECT_TRUE(hasEvent(eventsUntil("object:property-change:accessible-name", "LIVE"),
                         "object:property-change:accessible-name", "LIVE"));

    // "Volume" set to 40: the knob goes there as if dragged, and the sound halves. Levels over
    // 3 s of sound, all of it heard after the change (or before it).
    ASSERT_TRUE(pumpUntil([&] { return recordedSeconds() >= heardFrom + 3.0; }, 30000));
    double levelBefore = recentLevel(3.0);
    EXPECT_EQ(ask({"set", mainTitle, "Volume", "40"})["done"], true);
    ASSERT_TRUE(pumpUntil(
        [] { return player.draggingVolume == 0 && std::fabs(player.volume - 0.4f) < 0.005f; },
        10000))
        << "volume " << player.volume;
    // The output's latency and the ramp, then 3 s at the new volume.
    double setAt = recordedSeconds();
    ASSERT_TRUE(pumpUntil([&] { return recordedSeconds() >= setAt + 3.5; }, 30000));
    double levelAfter = recentLevel(3.0);
    EXPECT_GT(levelAfter / levelBefore, 0.3) << levelBefore << " -> " << levelAfter;
    EXPECT_LT(levelAfter / levelBefore, 0.7) << levelBefore << " -> " << levelAfter;
    EXPECT_TRUE(hasEvent(events(), "object:property-change:accessible-value", "Volume"));
    json reread = ask({"walk", mainTitle});
    EXPECT_NEAR((*childNamed(reread, "Volume"))["value"].get<double>(), 40, 0.5);

    // Frames go on every 80 ms, but nothing the reader reads changes: nothing is sent over 25
    // frames, but for a new song, whose title, artist and cover may change meanwhile.
    ASSERT_TRUE(pumpFrames(25, 30000));
    for (const json &e : events()) {
        std::string source = e.value("source", "");
        EXPECT_TRUE(source == toUtf8(splitNowPlaying(player.nowPlaying).title) ||
                    source == toUtf8(splitNowPlaying(player.nowPlaying).artist) ||
                    source == "Pochette" || e.value("role", "") == "notification")
            << "chatter on a frame tick: " << e.dump();
    }

    // A new song at the station: its title reaches the reader as a name and a text change.
    std::u16string shown = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != shown; }, 40000));
    std::string title = toUtf8(splitNowPlaying(player.nowPlaying).title);
    json changes = eventsUntil("object:text-changed:insert", title, title);
    EXPECT_TRUE(hasEvent(changes, "object:property-change:accessible-name", title, title))
        << changes.dump();
    EXPECT_TRUE(hasEvent(changes, "object:text-changed:insert", title, title)) << changes.dump();
    // And it is spoken, as "title, par artist", by the notification Orca presents. Its events
    // may reach the reader after the label's, on a busy machine: read on until it is shown.
    std::string spoken = title + ", par " + toUtf8(splitNowPlaying(player.nowPlaying).artist);
    if (!hasEvent(changes, "object:state-changed:showing", spoken))
        for (const json &e : eventsUntil("object:state-changed:showing", spoken))
            changes.push_back(e);
    EXPECT_TRUE(hasEvent(changes, "object:property-change:accessible-name", spoken, spoken))
        << changes.dump();
    EXPECT_TRUE(hasEvent(changes, "object:state-changed:showing", spoken)) << changes.dump();

    // The About window's texts, and its link to the station's site.
    postMenuEvent(MainWindow, MenuShowAbout);
    json about = askUntilFound({"walk", aboutTitle}, 30000);
    std::cout << "[ about ] " << about.dump() << "\n";
    ASSERT_TRUE(about.contains("children"));
    std::vector<std::string> labels;
    for (const json &child : about["children"])
        if (child["role"] == "label") labels.push_back(child["name"]);
    const std::string site = stationSettings.siteAddressText;
    // The offer sentence in three parts, the address once, as a link.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Koveline Player", "Logiciel offert gratuitement par", "à ses auditeurs.",
                          "Le Player Koveline utilise:", "• Librarie BASS",
                          "• API Deezer pour les pochettes", stationSettings.rightsLine}));
    const json *link = childNamed(about, site);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ((*link)["role"], "link");
    EXPECT_EQ((*link)["actions"], json::array({"click"}));
    closeWindow(AboutWindow);
    EXPECT_TRUE(pumpUntil([] { return !canvasAccessibleInUse(AboutCanvas); }, 10000));

    // "Arrêt": silence, and OFF for the reader.
    events();
    EXPECT_EQ(ask({"do", mainTitle, "Arrêt"})["done"], true);
    ASSERT_TRUE(pumpUntil([] { return player.streamHandle == 0; }, 10000));
    // Silence within the output's latency.
    EXPECT_TRUE(pumpUntil(
        [] {
            double level = recentLevel(1.0);
            return level >= 0 && level < 1e-4;
        },
        10000))
        << "still heard after \"Arrêt\": " << recentLevel(1.0);
    EXPECT_TRUE(hasEvent(eventsUntil("object:property-change:accessible-name", "OFF"),
                         "object:property-change:accessible-name", "OFF"));

    stopClient();
    shutDown();
}

} // namespace
