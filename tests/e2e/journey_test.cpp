// The listener's journey: start-up with the station down, a refused press on play, the station
// coming up, play with sound and titles, the six visualizers moving with the music, the volume
// knob dragged, stop, the About window, a title change, the station going down while playing
// and coming back (one press on play brings it back), and the main window closed. The player's code
// runs in this process (so its state can be read); the station, the sound server, the display and
// the person (xdotool) are real and outside.
#include "app/shell.h"
#include "base/http.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "display/layout.h"
#include "drawing/draw.h"
#include "e2e_support.h"
#include "nowplaying/poller.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

int stationPort = 0;
pid_t stationPid = -1;
std::string workDir;
int shotNumber = 0;

void startStation() {
    stationPid = spawnProcess(
        {"python3", DEMO_STATION, "--port", std::to_string(stationPort), "--song-seconds", "15"},
        {}, workDir + "/station.log");
    ASSERT_GT(stationPid, 0);
    std::string body;
    ASSERT_TRUE(waitUntil(
        [&] {
            return httpGetWithLimits(
                fromUtf8("http://127.0.0.1:" + std::to_string(stationPort) + "/stats?json=1"),
                httpTextBodyLimit, {2000, 2000, 4000}, body);
        },
        30000, 100));
    // The station makes its music when it starts (seconds on a busy machine) and holds stream
    // requests until then; a press on play before that would time out in the library. Audio
    // flows once a GET of the stream outgrows a small cap.
    ASSERT_TRUE(waitUntil(
        [&] {
            HttpFailure failure = HttpAnswered;
            httpGetWithLimits(
                fromUtf8("http://127.0.0.1:" + std::to_string(stationPort) + "/;stream/1"), 1024,
                {2000, 5000, 5000}, body, &failure);
            return failure == HttpOtherFailure;
        },
        60000, 100));
}

void stopStation() {
    if (stationPid > 0) {
        kill(stationPid, SIGTERM);
        waitProcess(stationPid, 10000);
    }
    stationPid = -1;
}

std::u16string stationTitle() {
    std::string body;
    httpGetWithLimits(fromUtf8("http://127.0.0.1:" + std::to_string(stationPort) + "/7.html"),
                      httpTextBodyLimit, {2000, 2000, 4000}, body);
    // <html><body>a,b,c,d,e,f,title</body></html>: the title follows the sixth comma.
    size_t at = 0;
    for (int comma = 0; comma < 6 && at != std::string::npos; ++comma)
        at = body.find(',', at + 1);
    if (at == std::string::npos) return {};
    return fromDownloadedBytes(body.substr(at + 1, body.find('<', at) - at - 1));
}

void screenshot(const std::string &name) {
    char file[160];
    snprintf(file, sizeof file, "%s/%02d-%s.png", ARTEFACTS_DIR, ++shotNumber, name.c_str());
    runCommand({"import", "-window", windowId, file});
}

std::vector<uint32_t> visualizerPixels() {
    std::vector<uint32_t> pixels;
    for (int y = 140; y < 290; y += 2)
        for (int x = 450; x < 1150; x += 2)
            pixels.push_back(canvasPixel(MainCanvas, x, y));
    return pixels;
}

bool badgeIsLive() {
    // The LIVE text starts at x 1102; the OFF text at 1090. The dot's centre (1090, 382) is red
    // only while live.
    uint32_t dot = canvasPixel(MainCanvas, 1090, 382);
    return (dot & 0xff) > 200 && ((dot >> 8) & 0xff) < 100;
}

class Journey : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::filesystem::create_directories(ARTEFACTS_DIR);
        workDir = makeTempDir();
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

TEST_F(Journey, ListenerJourney) {
    // Start-up while the station is down: the window opens, OFF, the placeholder, no title.
    ASSERT_TRUE(startUp());
    ASSERT_TRUE(pumpUntil(
        [] {
            std::string out = xdotool({"search", "--onlyvisible", "--name", "^Koveline Player$"});
            windowId = out.substr(0, out.find('\n'));
            return !windowId.empty();
        },
        30000));
    pumpFor(500);
    screenshot("startup-station-down");
    EXPECT_FALSE(badgeIsLive());
    EXPECT_TRUE(player.nowPlaying.empty());
    EXPECT_EQ(canvasPixel(MainCanvas, 200, 300), RGBA(45, 55, 75, 255)); // cover placeholder

    // A press on play while the station refuses: the "Erreur" box, then still OFF.
    pid_t answer = answerNextErrorBox(ARTEFACTS_DIR "/02-play-refused.png");
    ++shotNumber;
    int answered = -1;
    click(482, 362);
    // The press blocks this thread in the box until the person outside answers it.
    EXPECT_TRUE(pumpUntil([&] { return processExited(answer, &answered); }, 60000));
    EXPECT_EQ(answered, 0) << "no error box was answered";
    EXPECT_EQ(player.streamHandle, 0u);
    EXPECT_FALSE(badgeIsLive());

    // The station comes up: the next poll shows its title without playing. The polls that
    // failed while it was down back off, up to pollBackoffMaxMs on a slow machine where the
    // steps above took longer than the first back-off.
    startStation();
    ASSERT_TRUE(pumpUntil([] { return !player.nowPlaying.empty(); }, pollBackoffMaxMs + 15000));

    // Play: LIVE with the pulsing dot, sound on the sink, the station's title on screen.
    click(482, 362);
    ASSERT_TRUE(pumpUntil([] { return streamIsLive(); }, 30000));
    EXPECT_TRUE(pumpUntil(
        [] {
            return badgeIsLive() && recentLevel(1.5) > 0.01 &&
                   player.nowPlaying.find(u" - ") != std::u16string::npos;
        },
        30000));
    EXPECT_TRUE(badgeIsLive());
    screenshot("playing");
    double levelAtStart = recentLevel(1.5);
    EXPECT_GT(levelAtStart, 0.01) << "nothing heard while playing";
    EXPECT_NE(player.nowPlaying.find(u" - "), std::u16string::npos);

    // The visualizer moves with the music in all six modes: the "v" key steps through them.
    xdotool({"windowfocus", "--sync", windowId});
    for (int step = 0; step < 6; ++step) {
        int64_t before = player.visualizerMode;
        xdotool({"key", "v"});
        ASSERT_TRUE(pumpUntil([&] { return player.visualizerMode == (before + 1) % 6; }, 10000));
        pumpFor(200);
        std::vector<uint32_t> first = visualizerPixels();
        bool moved = pumpUntil([&] { return visualizerPixels() != first; }, 5000);
        EXPECT_TRUE(moved) << "visualizer " << player.visualizerMode << " stands still";
        screenshot("visualizer-" + std::to_string(player.visualizerMode));
    }
    ASSERT_EQ(player.visualizerMode, 1); // six steps from Bars lead back to Bars

    // Drag the knob from 0.8 to 0.4: the knob follows and the sound halves.
    double levelBefore = recentLevel(3.0);
    {
        auto [kx, ky] = toWindowPoints(846, 364);
        auto [tx, ty] = toWindowPoints(758, 364);
        xdotool({"mousemove", "--window", windowId, std::to_string(kx), std::to_string(ky),
                 "mousedown", "1"});
        xdotool(
            {"mousemove", "--window", windowId, std::to_string((kx + tx) / 2), std::to_string(ty)});
        xdotool({"mousemove", "--window", windowId, std::to_string(tx), std::to_string(ty),
                 "mouseup", "1"});
    }
    ASSERT_TRUE(
        pumpUntil([] { return player.draggingVolume == 0 && player.volume < 0.5f; }, 10000));
    EXPECT_NEAR(player.volume, 0.4f, 0.01f);
    double mark = recordedSeconds();
    EXPECT_TRUE(pumpUntil([&] { return recordedSeconds() >= mark + 3.5; }, 30000));
    EXPECT_NEAR(player.layout.volumeKnob.x, 0.4f * 220 + 670 - 9, 1.0f);
    EXPECT_EQ(canvasPixel(MainCanvas, 758, 364), RGBA(220, 225, 235, 255)); // knob centre
    screenshot("volume-0.4");
    double levelAfter = recentLevel(3.0);
    EXPECT_GT(levelAfter / levelBefore, 0.3) << levelBefore << " -> " << levelAfter;
    EXPECT_LT(levelAfter / levelBefore, 0.7) << levelBefore << " -> " << levelAfter;

    // Stop: OFF and silence.
    click(582, 362);
    ASSERT_TRUE(pumpUntil([] { return player.streamHandle == 0; }, 10000));
    EXPECT_TRUE(pumpUntil(
        [] {
            double level = recentLevel(1.0);
            return !badgeIsLive() && level >= 0 && level < 1e-4;
        },
        10000));
    EXPECT_FALSE(badgeIsLive());
    EXPECT_LT(recentLevel(1.0), 1e-4);
    screenshot("stopped");

    // The About window opens, reopens in place of the first, and closes alone.
    for (int round = 0; round < 2; ++round) {
        postMenuEvent(MainWindow, MenuShowAbout);
        ASSERT_TRUE(pumpUntil([] { return windowExists(AboutWindow); }, 10000));
    }
    ASSERT_TRUE(windowExists(AboutWindow));
    std::string about;
    ASSERT_TRUE(pumpUntil(
        [&] {
            std::string out =
                xdotool({"search", "--onlyvisible", "--name", "^À propos de Koveline$"});
            about = out.substr(0, out.find('\n'));
            return !about.empty() && out.find('\n') == out.size() - 1;
        },
        10000));
    runCommand({"import", "-window", about, ARTEFACTS_DIR "/about.png"});
    runCommand({XCLOSE_PATH, about});
    ASSERT_TRUE(pumpUntil([] { return !windowExists(AboutWindow); }, 10000));
    EXPECT_TRUE(windowExists(MainWindow));

    // A title change at the station shows within one poll (10 s), with some slack.
    std::u16string shown = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return stationTitle() != shown; }, 30000));
    std::u16string next = stationTitle();
    EXPECT_TRUE(pumpUntil([&] { return player.nowPlaying == next; }, 15000))
        << toUtf8(player.nowPlaying) << " != " << toUtf8(next);
    screenshot("title-changed");

    // The station goes down while playing: the badge shows OFF. It comes back 20 s later, and
    // one press on play, without stop first, brings the sound back: whether the library has
    // given up on the old channel (a new stream is opened) or is still reconnecting.
    click(482, 362);
    ASSERT_TRUE(pumpUntil([] { return streamIsLive(); }, 30000));
    stopStation();
    EXPECT_TRUE(pumpUntil([] { return !badgeIsLive(); }, 30000));
    screenshot("station-lost");
    pumpFor(20000); // the station stays away 20 s: a duration the library must live through
    startStation();
    click(482, 362);
    EXPECT_TRUE(pumpUntil([] { return recentLevel(0.5) > 0.01; }, 30000))
        << "a press on play did not bring the station back";
    screenshot("station-back");

    // The station goes down again: the listener presses stop, then play, and is told the
    // station refuses.
    stopStation();
    click(582, 362);
    ASSERT_TRUE(pumpUntil([] { return player.streamHandle == 0; }, 10000));
    answer = answerNextErrorBox(ARTEFACTS_DIR "/station-lost-play-refused.png");
    answered = -1;
    click(482, 362);
    EXPECT_TRUE(pumpUntil([&] { return processExited(answer, &answered); }, 60000));
    EXPECT_EQ(answered, 0) << "no error box after the station went down";
    EXPECT_EQ(player.streamHandle, 0u);

    // Closing the main window ends the loop; shutdown releases everything.
    runCommand({XCLOSE_PATH, windowId});
    ASSERT_TRUE(pumpUntil([] { return loopEnded; }, 10000));
    shutDown();
    EXPECT_EQ(player.audioLibrary, nullptr);
}

// Without a sound server the player says so and ends with status 0.
TEST(JourneyNoSound, NoSoundServerShowsTheInitErrorAndExitsZero) {
    std::string dir = makeTempDir();
    pid_t answer = answerNextErrorBox(ARTEFACTS_DIR "/no-sound-server.png");
    pid_t player = spawnProcess({PLAYER_PATH}, {"PULSE_SERVER=unix:" + dir + "/none"});
    EXPECT_EQ(waitProcess(answer, 60000), 0) << "no error box";
    EXPECT_EQ(waitProcess(player, 30000), 0);
    removeTree(dir);
}

} // namespace
