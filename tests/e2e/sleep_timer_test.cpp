// The sleep timer on the demo station, heard on the null sink: "À la fin du titre" fades the
// sound out over 3 s from the next title and stops as the stop button does; the next play is at
// the slider's volume; a press on play during a fade brings the volume back at once. The menu's
// label, with the time left, is read on the accessibility bus. Then the same fade on a steady
// tone, where a step in the gain larger than the library's volume ramp makes would stand out of
// the tone itself.
#include "app/playback.h"
#include "app/shell.h"
#include "app/sleep_timer.h"
#include "base/http.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "e2e_support.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "support/station.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

namespace {

using nlohmann::json;

constexpr int heartbeatTimer = 99; // a timer number the player does not use
constexpr double rate = 44100;

std::string workDir;
StationProcess station;

// The first channel of the recording in `file` (in the work folder) from `from` to `to` seconds.
std::vector<float> recorded(double from, double to, const char *file = "heard.raw") {
    std::ifstream in(workDir + "/" + file, std::ios::binary);
    std::vector<float> frames(size_t((to - from) * rate) * 2);
    in.seekg(std::streamoff(from * rate) * 8);
    in.read(reinterpret_cast<char *>(frames.data()), std::streamsize(frames.size() * 4));
    frames.resize(size_t(in.gcount()) / 4);
    std::vector<float> left;
    for (size_t i = 0; i < frames.size(); i += 2)
        left.push_back(frames[i]);
    return left;
}

double rms(const std::vector<float> &samples, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count && i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

// The largest change from one sample to the next: a step in the gain shows as a jump there.
double largestJump(const std::vector<float> &samples) {
    double largest = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        largest = std::max(largest, double(std::fabs(samples[i] - samples[i - 1])));
    return largest;
}

// What a tone of `hz` does not explain in each sample: a sine, whatever its level and phase,
// is 2 cos(w) times its last sample less the one before; a gain that glides keeps that within
// a hair, a gain that jumps by d leaves up to d times the tone's amplitude in one sample.
// Samples next to an exact zero (a gap of a starved sink) are left out: 0 there.
std::vector<float> unexplained(const std::vector<float> &x, double hz) {
    double twoCos = 2 * std::cos(2 * M_PI * hz / rate);
    std::vector<float> left(x.size(), 0.0f);
    for (size_t i = 2; i < x.size(); ++i)
        if (x[i] != 0.0f && x[i - 1] != 0.0f && x[i - 2] != 0.0f)
            left[i] = float(std::fabs(x[i] - twoCos * x[i - 1] + x[i - 2]));
    return left;
}

// Moments where `left` exceeds `bound`, those within 10 ms of each other counted once.
int stepsBeyond(const std::vector<float> &left, float bound) {
    int steps = 0;
    size_t last = 0;
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] > bound) {
            if (steps == 0 || i - last > size_t(rate / 100)) ++steps;
            last = i;
        }
    return steps;
}

json reader(const std::vector<std::string> &words) {
    std::string answer = askReaderOnce(AT_CLIENT, words, workDir + "/reader.json");
    return json::parse(answer.empty() ? "{}" : answer, nullptr, false);
}

bool readerSees(const std::string &name) {
    json answer = reader({"tree", "Koveline Player"});
    if (!answer.contains("widgets")) return false;
    for (const json &w : answer["widgets"])
        if (w["name"] == name) return true;
    return false;
}

} // namespace

class SleepTimer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { workDir = privateUserFolders(); }
    static void TearDownTestSuite() {
        stopRecorder();
        station.process.end();
        removeTree(workDir);
    }
};

TEST(SleepTimerRules, GainAndLabel) {
    EXPECT_EQ(sleepFadeGain(0, 3000), 1.0f);
    EXPECT_EQ(sleepFadeGain(3000, 3000), 0.0f);
    EXPECT_NEAR(sleepFadeGain(1500, 3000), 0.25f, 1e-6);
    // Each step of the fade is a small change, which the library ramps.
    float largest = 0;
    for (int64_t t = sleepFadeStepMs; t <= sleepTitleFadeMs; t += sleepFadeStepMs)
        largest = std::max(largest, sleepFadeGain(t - sleepFadeStepMs, sleepTitleFadeMs) -
                                        sleepFadeGain(t, sleepTitleFadeMs));
    EXPECT_LT(largest, 0.04f);
    struct Case {
        int choice;
        int64_t left;
        const char *label;
    } cases[] = {
        {MenuSleepOff, 0, "Arrêt programmé"},
        {0, 0, "Arrêt programmé"},
        {MenuSleep15, 15 * 60000, "Arrêt programmé (15 min)"},
        {MenuSleep15, 11 * 60000 + 1, "Arrêt programmé (12 min)"},
        {MenuSleep90, 1, "Arrêt programmé (1 min)"},
        {MenuSleep60, 0, "Arrêt programmé (0 min)"},
        {MenuSleepEndOfTitle, 0, "Arrêt programmé (fin du titre)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sleepTimerLabel(c.choice, c.left), c.label) << c.left;
}

TEST_F(SleepTimer, AtTheEndOfTheTitleTheSoundFadesAndStops) {
    int port = freePort();
    setLoopbackStationPort(port);
    station = startStation(DEMO_STATION, {"--port", std::to_string(port), "--song-seconds", "8"},
                           workDir);
    ASSERT_EQ(station.port, port);
    startRecorder(workDir + "/heard.raw");
    ASSERT_TRUE(startUp());
    addWindowTimer(MainWindow, heartbeatTimer, 50);

    // The submenu above "Quitter", its label first, then its radio items.
    std::vector<std::u16string> labels;
    for (const MenuEntryInfo &entry : menuEntries(MainMenuBar))
        labels.push_back(entry.label);
    std::vector<std::u16string> fichier(labels.begin(), labels.begin() + 10);
    EXPECT_EQ(fichier, (std::vector<std::u16string>{
                           u"Fichier", u"Arrêt programmé", u"Désactivé", u"Dans 15 minutes",
                           u"Dans 30 minutes", u"Dans 1 heure", u"Dans 1 h 30", u"Dans 2 heures",
                           u"À la fin du titre", u"Quitter"}));

    startPlayback();
    ASSERT_TRUE(pumpUntil([] { return streamIsLive() && recentLevel(0.5) > 0.01; }, 30000))
        << "the station was not heard";

    // "Dans 15 minutes": the label says so on the accessibility bus; "Désactivé" takes it back.
    postMenuEvent(MainWindow, MenuSleep15);
    EXPECT_TRUE(pumpUntil([] { return readerSees("Arrêt programmé (15 min)"); }, 60000))
        << "the label with the time left did not reach the reader";
    postMenuEvent(MainWindow, MenuSleepOff);
    EXPECT_TRUE(pumpUntil([] { return readerSees("Arrêt programmé"); }, 60000));

    // "À la fin du titre", and a press on play during its fade: the volume comes back at once.
    postMenuEvent(MainWindow, MenuSleepEndOfTitle);
    std::u16string title = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return player.fadeStartedAt != 0; }, 30000));
    pumpFor(1500);
    double faded = recentLevel(0.2);
    // A press on play as the listener makes it, at the button's centre (canvas pixels).
    int playX = int(playButtonRect.x + playButtonRect.w / 2);
    int playY = int(playButtonRect.y + playButtonRect.h / 2);
    postCanvasEvent(MainCanvas, CanvasLeftButtonDown, playX, playY);
    postCanvasEvent(MainCanvas, CanvasLeftButtonUp, playX, playY);
    EXPECT_TRUE(pumpUntil([] { return player.sleepChoice == MenuSleepOff; }, 15000))
        << "the press on play did not cancel the timer";
    pumpFor(400);
    double back = recentLevel(0.2);
    EXPECT_TRUE(streamIsLive());
    EXPECT_GT(back, 2 * faded) << "play did not bring the volume back: " << faded << " -> " << back;

    // Again, to its end this time.
    pumpFor(2000);
    postMenuEvent(MainWindow, MenuSleepEndOfTitle);
    pumpFor(100);
    title = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != title; }, 30000));
    double change = recordedSeconds();
    ASSERT_TRUE(pumpUntil([] { return player.streamHandle == 0; }, 10000))
        << "the player did not stop after the fade";
    double stopped = recordedSeconds();
    std::cout << "[ fade ] title change at " << change << " s, stopped at " << stopped << " s\n";
    EXPECT_GT(stopped - change, 2.5);
    EXPECT_LT(stopped - change, 5.0);
    EXPECT_NEAR(player.volume, 0.8f, 1e-6) << "the slider's volume changed";
    EXPECT_EQ(player.sleepChoice, MenuSleepOff);

    // What the null sink heard: full, then falling, then silent. (Steps in the fade are
    // measured on a steady tone below: music has jumps of its own.)
    pumpFor(1000);
    std::vector<float> playing = recorded(std::max(0.0, change - 3), change);
    std::vector<float> fade = recorded(change, stopped);
    ASSERT_GT(playing.size(), size_t(rate));
    ASSERT_GT(fade.size(), size_t(2 * rate));
    double level = rms(playing, 0, playing.size());
    double firstHalfSecond = rms(fade, 0, size_t(rate / 2));
    double lastHalfSecond = rms(fade, fade.size() - size_t(rate / 2), size_t(rate / 2));
    std::cout << "[ fade ] levels: playing " << level << ", first 0.5 s " << firstHalfSecond
              << ", last 0.5 s " << lastHalfSecond << "; largest sample jump: playing "
              << largestJump(playing) << ", fading " << largestJump(fade) << "\n";
    EXPECT_GT(firstHalfSecond, 0.4 * level);
    EXPECT_LT(lastHalfSecond, 0.1 * level);

    // The next play is heard at the slider's volume.
    startPlayback();
    ASSERT_TRUE(pumpUntil([&] { return streamIsLive() && recentLevel(1.0) > 0.5 * level; }, 30000))
        << "the next play is not at the slider's volume";
    stopPlayback();
    shutDown();
}

// The same fade on the flood station's steady 440 Hz tone, a title every 12 s. The sleep timer
// lowers the volume every 50 ms by up to 3.3 % of full scale; the library glides each change
// over 15 ms, which leaves a step of some 1e-6 per sample in the tone. Without the glide each
// change would be a jump of up to 0.0033 at this tone's level, 20 per second. So the test
// counts the moments where the sound departs from a pure tone by more than the tone itself
// does before the fade (its rounding on the sink): a busy machine that starves the sink makes a
// few such moments (a skip), a fade without a glide makes dozens.
TEST_F(SleepTimer, OnASteadyToneTheFadeStepsNoMoreThanTheRampDoes) {
    std::string portFile = workDir + "/tone.port";
    removeTree(portFile);
    OwnedProcess tone(spawnProcess(
        {"python3", FLOOD_STATION, "icy", "--title-seconds", "12", "--port-file", portFile}, {},
        workDir + "/tone-station.log"));
    int port = waitForPort(portFile, tone.pid, 60000);
    ASSERT_GT(port, 0) << readFile(workDir + "/tone-station.log");
    setLoopbackStationPort(port);
    startRecorder(workDir + "/tone.raw");
    ASSERT_TRUE(startUp());
    addWindowTimer(MainWindow, heartbeatTimer, 50);
    startPlayback();
    ASSERT_TRUE(pumpUntil([] { return streamIsLive() && recentLevel(0.5) > 0.01; }, 30000))
        << "the tone was not heard";

    postMenuEvent(MainWindow, MenuSleepEndOfTitle);
    pumpFor(100);
    std::u16string title = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != title; }, 30000));
    double change = recordedSeconds();
    ASSERT_TRUE(pumpUntil([] { return player.streamHandle == 0; }, 10000))
        << "the player did not stop after the fade";
    double stopped = recordedSeconds();
    pumpFor(500);
    shutDown();
    stopRecorder();

    std::vector<float> steady = recorded(std::max(0.0, change - 2.5), change - 0.5, "tone.raw");
    std::vector<float> fade = recorded(change, stopped, "tone.raw");
    ASSERT_GT(steady.size(), size_t(rate));
    ASSERT_GT(fade.size(), size_t(2 * rate));
    std::vector<float> own = unexplained(steady, 440);
    std::vector<float> fading = unexplained(fade, 440);
    // The tone's own: what it leaves in all but its 0.1 % largest samples (a skip of the sink
    // among them would otherwise set the bar).
    std::vector<float> sorted = own;
    std::sort(sorted.begin(), sorted.end());
    float ownBound = sorted[sorted.size() * 999 / 1000];
    float bound = std::max(4 * ownBound, 3e-4f);
    int beyond = stepsBeyond(fading, bound);
    std::cout << "[ figure ] tone fade of " << stopped - change << " s: largest departure from the"
              << " tone " << *std::max_element(fading.begin(), fading.end())
              << " during the fade, the tone's own " << ownBound << " (99.9 %), "
              << stepsBeyond(own, bound) << " moments beyond " << bound << " before the fade, "
              << beyond << " during it\n";
    EXPECT_GT(rms(steady, 0, steady.size()), 0.03) << "the tone was not heard at its level";
    EXPECT_LE(beyond, 6) << "the fade's 60 volume changes made " << beyond
                         << " steps beyond the tone's own: a change was not glided";
}
