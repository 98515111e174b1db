// The audio library meeting the ordinary events of a long listening day, with real parts: a
// loopback station that goes away and comes back on its port, one that switches codec on the
// same connection, a private PulseAudio server stopped and started again, and Stop/Pause then
// Play on one handle. Also: no stream to the sound server, and no wake-up of the library's
// sound server thread, while nothing plays.
#include "audiolib/bass.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The peak bin of what the listener hears now, or -1 when it is quiet (or the call failed). A
// full-scale tone reads 0.3 to 0.45 depending on where it falls between two bins.
int heardPeak(uint32_t handle) {
    float bins[512] = {};
    if (BASS_ChannelGetData(handle, bins, BASS_REQUEST_SPECTRUM) != 2048) return -1;
    int peak = 1;
    for (int k = 2; k < 512; k++)
        if (bins[k] > bins[peak]) peak = k;
    return bins[peak] > 0.15f ? peak : -1;
}

bool waitForSound(uint32_t handle, int timeoutMs) {
    return waitUntil([&] { return heardPeak(handle) > 0; }, timeoutMs, 10);
}

// steps.mp3 plays 400 + 100 k Hz in its second k (0..19): which second is being heard.
int heardStep(uint32_t handle) {
    int peak = heardPeak(handle);
    if (peak < 0) return -1;
    return int(std::lround((peak * 44100.0 / 1024 - 400) / 100));
}

// The longest run of quiet (peak below 0.05 in 10 ms blocks) between the first and the last
// loud block of a recording, in ms.
double longestSilenceMs(const std::vector<float> &mono) {
    const size_t block = 441;
    std::vector<bool> loud;
    for (size_t at = 0; at + block <= mono.size(); at += block) {
        float top = 0;
        for (size_t i = at; i < at + block; i++)
            top = std::max(top, std::fabs(mono[i]));
        loud.push_back(top > 0.05f);
    }
    auto first = std::find(loud.begin(), loud.end(), true);
    auto last = std::find(loud.rbegin(), loud.rend(), true).base();
    size_t longest = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = *it ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return double(longest) * 10.0;
}

// Streams the sound server plays (sink inputs, corked or not): ours, since the tests hold the
// sound server to themselves.
int sinkInputs() {
    std::istringstream list(runCommand({"pactl", "list", "short", "sink-inputs"}, 10000));
    int count = 0;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) count++;
    return count;
}

// Context switches so far of this process's threads named name (the library's sound server
// thread is libpulse's "threaded-ml"); -1 when there is no such thread.
long threadSwitches(const std::string &name) {
    long total = -1;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent *entry = readdir(tasks)) {
        std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(dir + "/comm");
        std::string thread;
        if (!std::getline(comm, thread) || thread != name) continue;
        std::ifstream status(dir + "/status");
        total = std::max(total, 0L);
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    closedir(tasks);
    return total;
}

// How often the library's sound server thread wakes over the next ms milliseconds.
long soundThreadWakeups(int ms) {
    long before = threadSwitches("threaded-ml");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    long after = threadSwitches("threaded-ml");
    return before < 0 || after < 0 ? -1 : after - before;
}

class AudioRecovery : public ::testing::Test {
  protected:
    bool initialised = false;
    void SetUp() override {
        if (!haveTestSoundServer()) GTEST_SKIP() << "needs scripts/with-test-env (PULSE_SERVER)";
        ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 1) << BASS_ErrorGetCode();
        initialised = true;
    }
    void TearDown() override {
        if (initialised) BASS_Free();
    }
};

// The station's server restarts and is away for 20 s: the buffered audio keeps playing (status
// 1), then the stream stalls (2) and keeps trying without giving up; the sound is back soon
// after the server is.
TEST_F(AudioRecovery, StationAwayTwentySecondsComesBackByItself) {
    TestServer station = startTestServer();
    ASSERT_NE(station.port, 0);
    const int port = station.port;
    std::string url = streamUrl(station, "http", "tone440.mp3");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
    ASSERT_TRUE(waitForSound(h, 10000));
    stopTestServer(station);
    // The 2 s burst is still in the buffer: it goes on being heard, and says so.
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_PLAYING);
    EXPECT_GT(heardPeak(h), 0);
    EXPECT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_STALLED; }, 10000, 10));
    std::this_thread::sleep_for(std::chrono::seconds(18));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_STALLED) << "still trying, not given up";
    // Timed from when the server listens again: its own start (an interpreter, seconds on a
    // busy machine) is not the library's retrying.
    station = startTestServer({"--port", std::to_string(port)});
    ASSERT_EQ(station.port, port);
    double back = nowMs();
    EXPECT_TRUE(waitForSound(h, 15000));
    double ms = nowMs() - back;
    std::printf("[ figure ] station back after 20 s away: heard again %.0f ms after it answered\n",
                ms);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_PLAYING);
    EXPECT_LT(ms, 8000) << "retries are at most 2 s apart";
    EXPECT_EQ(BASS_ChannelPlay(h, 0), 1);
    EXPECT_EQ(BASS_StreamFree(h), 1);
    stopTestServer(station);
}

// MP3 turning into AAC on the same connection: a short silence, then the tone again.
TEST_F(AudioRecovery, CodecSwitchMidConnectionIsBrieflySilent) {
    TestServer station = startTestServer({"--seconds-per-file", "5"});
    ASSERT_NE(station.port, 0);
    TimedRecorder recorder = startTimedRecording();
    std::string url = streamUrl(station, "switch", "tone440.mp3,tone440.aac");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
    // Switch 5 s after the request, heard 2 s later (the burst); then some AAC.
    std::this_thread::sleep_for(std::chrono::seconds(16));
    TimedRecording heard = stopTimedRecording(recorder);
    ASSERT_GT(heard.mono.size(), size_t(44100 * 10)) << "parec failed";
    double silence = longestSilenceMs(heard.mono);
    std::printf("[ figure ] codec switch MP3 -> AAC mid-connection: %.0f ms of silence\n", silence);
    EXPECT_LE(silence, 3000);
    EXPECT_GE(requestCount(station, "switch", "tone440.mp3,tone440.aac"), 2) << "reopened";
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_PLAYING);
    EXPECT_GT(heardPeak(h), 0);
    EXPECT_EQ(BASS_StreamFree(h), 1);
    stopTestServer(station);
}

// Stop or Pause, then Play on the same handle: what is heard is the station now, not the
// seconds that followed the press. The stream's tone steps up every second, so the step heard
// tells its time.
TEST_F(AudioRecovery, PlayAfterStopOrPauseHearsTheLiveStream) {
    TestServer station = startTestServer();
    ASSERT_NE(station.port, 0);
    std::string url = streamUrl(station, "http", "steps.mp3");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
    ASSERT_TRUE(waitForSound(h, 10000));
    for (int halt = 0; halt < 2; halt++) {
        SCOPED_TRACE(halt == 0 ? "stop" : "pause");
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // away from a step edge
        int before = heardStep(h);
        ASSERT_GE(before, 0);
        ASSERT_EQ(halt == 0 ? BASS_ChannelStop(h) : BASS_ChannelPause(h), 1);
        EXPECT_EQ(BASS_ChannelIsActive(h), halt == 0 ? BASS_STATUS_STOPPED : BASS_STATUS_PAUSED);
        EXPECT_EQ(heardPeak(h), -1) << "nothing is heard once it returns";
        std::this_thread::sleep_for(std::chrono::seconds(6));
        ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
        ASSERT_TRUE(waitForSound(h, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        int after = heardStep(h);
        int moved = ((after - before) % 20 + 20) % 20;
        std::printf("[ figure ] %s 6 s, play: step %d -> %d (%d s later in the stream)\n",
                    halt == 0 ? "stop" : "pause", before, after, moved);
        // Stale audio would continue where it stopped (0-1 s on). Live is 6 s on, plus up to
        // the 2 s the first play was behind (it began with the server's burst), less the
        // pre-buffer.
        EXPECT_GE(moved, 4);
        EXPECT_LE(moved, 12);
    }
    EXPECT_EQ(BASS_StreamFree(h), 1);
    stopTestServer(station);
}

// Once nothing has played for a few seconds the sound server has no stream from us, and the
// library's thread that talks to it sleeps: a stopped player costs neither anything. Play
// opens the stream again; a play soon after a stop finds it still there.
TEST_F(AudioRecovery, TheSoundServerHasNoStreamWhileNothingPlays) {
    TestServer station = startTestServer();
    ASSERT_NE(station.port, 0);
    EXPECT_TRUE(waitUntil([] { return sinkInputs() == 0; }, 15000)) << "after BASS_Init";
    EXPECT_EQ(soundThreadWakeups(2000), 0) << "after BASS_Init";
    std::string url = streamUrl(station, "http", "tone440.mp3");
    uint32_t a = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    uint32_t b = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(sinkInputs(), 0) << "streams created, none playing";
    ASSERT_EQ(BASS_ChannelPlay(a, 0), 1);
    EXPECT_TRUE(waitForSound(a, 10000));
    EXPECT_EQ(sinkInputs(), 1);
    ASSERT_EQ(BASS_ChannelPlay(b, 0), 1);
    ASSERT_EQ(BASS_ChannelStop(a), 1);
    EXPECT_EQ(sinkInputs(), 1) << "b still plays";
    ASSERT_EQ(BASS_ChannelPause(b), 1);
    EXPECT_EQ(sinkInputs(), 1) << "kept a moment, corked";
    EXPECT_TRUE(waitUntil([] { return sinkInputs() == 0; }, 15000)) << "stopped and paused";
    EXPECT_EQ(soundThreadWakeups(2000), 0) << "stopped and paused";
    ASSERT_EQ(BASS_ChannelPlay(b, 0), 1);
    EXPECT_TRUE(waitForSound(b, 10000)) << "the stream opens again on play";
    EXPECT_EQ(sinkInputs(), 1);
    EXPECT_EQ(BASS_StreamFree(b), 1);
    EXPECT_TRUE(waitUntil([] { return sinkInputs() == 0; }, 15000)) << "the player freed";
    EXPECT_EQ(BASS_StreamFree(a), 1);
    stopTestServer(station);
}

// A private sound server of the test's own, killed while a stream plays and started again on
// the same socket: the stream stalls, then is heard again in the new server's null sink without
// a new BASS_Init. Then killed while nothing plays: nothing tries to reach it meanwhile, and the
// next play reconnects.
TEST(AudioRecoveryServer, SoundServerRestartBringsTheSoundBack) {
    if (!haveTestSoundServer()) GTEST_SKIP() << "needs scripts/with-test-env (PULSE_SERVER)";
    std::string dir = makeTempDir();
    std::string socketPath = dir + "/native";
    auto startPulse = [&] {
        return spawnProcess(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--load=module-null-sink sink_name=koveline_null rate=44100 channels=2",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socketPath},
            // Without a display or a session bus address it registers on no D-Bus: the test
            // environment's own server may hold the bus name it would want, and it would quit.
            {"HOME=" + dir, "PULSE_RUNTIME_PATH=" + dir, "XDG_RUNTIME_DIR=" + dir,
             "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="},
            dir + "/pulse.log");
    };
    pid_t pulse = startPulse();
    ASSERT_GT(pulse, 0);
    TestServer station = startTestServer();
    std::string previous = std::getenv("PULSE_SERVER");
    setenv("PULSE_SERVER", ("unix:" + socketPath).c_str(), 1);
    bool ready = waitUntil([&] { return BASS_Init(-1, 44100, 0, nullptr, nullptr) == 1; }, 10000);
    ASSERT_TRUE(ready) << BASS_ErrorGetCode() << readFile(dir + "/pulse.log");
    std::string url = streamUrl(station, "http", "tone440.mp3");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    BASS_ChannelPlay(h, 0);
    EXPECT_TRUE(waitForSound(h, 10000));
    kill(pulse, SIGKILL);
    waitProcess(pulse, 5000);
    EXPECT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_STALLED; }, 5000, 10));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_STALLED) << "no sound server, no sound";
    double back = nowMs();
    pulse = startPulse();
    ASSERT_GT(pulse, 0);
    EXPECT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_PLAYING; }, 15000, 10));
    EXPECT_TRUE(waitForSound(h, 5000));
    double ms = nowMs() - back;
    std::printf("[ figure ] sound server restarted: heard again %.0f ms after it started\n", ms);
    std::vector<float> heard = recordMonitor(1.0); // the new server's null sink
    ASSERT_FALSE(heard.empty()) << "parec failed";
    float top = 0;
    for (float v : heard)
        top = std::max(top, std::fabs(v));
    EXPECT_GT(top, 0.5f) << "the tone reaches the new server's sink";

    ASSERT_EQ(BASS_ChannelStop(h), 1);
    kill(pulse, SIGKILL);
    waitProcess(pulse, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the loss itself is a wake-up
    EXPECT_EQ(soundThreadWakeups(6000), 0) << "no attempts while nothing plays";
    pulse = startPulse();
    ASSERT_GT(pulse, 0);
    // The new server takes a moment to listen; a play before that stalls and retries.
    ASSERT_TRUE(waitUntil(
        [&] {
            int status = -1;
            runCommand({"pactl", "info"}, 5000, &status);
            return status == 0;
        },
        10000));
    ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
    EXPECT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_PLAYING; }, 15000, 10));
    EXPECT_TRUE(waitForSound(h, 5000)) << "heard again after a play";
    EXPECT_EQ(BASS_StreamFree(h), 1);
    EXPECT_EQ(BASS_Free(), 1);
    setenv("PULSE_SERVER", previous.c_str(), 1);
    kill(pulse, SIGTERM);
    waitProcess(pulse, 5000);
    stopTestServer(station);
    removeTree(dir);
}

} // namespace
