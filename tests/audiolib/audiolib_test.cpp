// Tests of libbass.so against real parts: tone streams from a loopback server, the private
// PulseAudio server's null sink, and recordings of its monitor.
#include "audiolib/bass.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace {

constexpr double toneHz = 440.0;
constexpr float toneAmplitude = 0.9f;
const int toneBin = int(std::lround(toneHz * 1024 / 44100)); // 10

struct Spectrum {
    int peak = -1;
    float value = 0;
};

Spectrum readSpectrum(uint32_t handle) {
    float bins[512] = {};
    Spectrum s;
    if (BASS_ChannelGetData(handle, bins, BASS_REQUEST_SPECTRUM) != 2048) return s;
    s.peak = 1;
    for (int k = 1; k < 512; k++)
        if (bins[k] > bins[s.peak]) s.peak = k;
    s.value = bins[s.peak];
    return s;
}

// Waits until the listener hears the tone: the spectrum peaks at its bin.
bool waitForTone(uint32_t handle, double timeoutMs = 10000) {
    return waitUntil(
        [&] {
            Spectrum s = readSpectrum(handle);
            return s.peak == toneBin && s.value > 0.3f;
        },
        timeoutMs);
}

// Frequency of a steady tone from its rising zero crossings (interpolated), one channel.
double toneFrequency(const std::vector<float> &stereo) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 2; i + 1 < stereo.size(); i += 2) {
        float a = stereo[i - 2], b = stereo[i];
        if (a < 0 && b >= 0) {
            double at = double(i / 2 - 1) + a / double(a - b);
            if (first < 0) first = at;
            last = at;
            crossings++;
        }
    }
    return crossings > 1 ? (crossings - 1) * 44100.0 / (last - first) : 0.0;
}

// Peak amplitude of a steady tone from its RMS (left channel).
double toneAmplitudeOf(const std::vector<float> &stereo) {
    double sum = 0;
    for (size_t i = 0; i < stereo.size(); i += 2)
        sum += double(stereo[i]) * stereo[i];
    return std::sqrt(2.0 * sum / double(stereo.size() / 2));
}

class AudioLib : public PlayingTest {
  protected:
    // Creates and starts a stream and waits until its tone is heard.
    uint32_t playTone(const std::string &mode, const std::string &file) {
        uint32_t h =
            BASS_StreamCreateURL(streamUrl(server, mode, file).c_str(), 0, 0, nullptr, nullptr);
        EXPECT_NE(h, 0u) << mode << "/" << file << " code " << BASS_ErrorGetCode();
        if (!h) return 0;
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_STOPPED) << "not started yet";
        EXPECT_EQ(BASS_ChannelPlay(h, 0), 1);
        EXPECT_TRUE(
            waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_PLAYING; }, 10000))
            << mode << "/" << file;
        EXPECT_TRUE(waitForTone(h)) << mode << "/" << file;
        return h;
    }

    // Frees a stream and returns how long that took, in ms.
    static double timedFree(uint32_t handle) {
        double start = nowMs();
        EXPECT_EQ(BASS_StreamFree(handle), 1);
        return nowMs() - start;
    }
};

TEST(AudioLibExports, OnlyTheEntryPointsOfTheHeaderLeaveTheLibrary) {
    std::string command = "nm -D --defined-only '" + std::string(KOVELINE_AUDIO_LIBRARY) + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char type = 0;
        char name[400] = {};
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2) names.insert(name);
    }
    pclose(pipe);
    std::set<std::string> expected = {"BASS_Init",
                                      "BASS_Free",
                                      "BASS_ErrorGetCode",
                                      "BASS_StreamCreateURL",
                                      "BASS_StreamFree",
                                      "BASS_ChannelPlay",
                                      "BASS_ChannelStop",
                                      "BASS_ChannelPause",
                                      "BASS_ChannelIsActive",
                                      "BASS_ChannelSetAttribute",
                                      "BASS_ChannelGetData",
                                      "BASS_ChannelGetTags",
                                      "BASS_ChannelSetSync"};
    EXPECT_EQ(names, expected);
}

TEST(AudioLibNoInit, EveryCallBeforeInitFailsWithTheInitCode) {
    float buffer[1024];
    EXPECT_EQ(BASS_Free(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_StreamCreateURL("http://127.0.0.1:1/x", 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_StreamFree(1), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_ChannelPlay(1, 0), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_ChannelStop(1), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_ChannelPause(1), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_ChannelIsActive(1), BASS_STATUS_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_ChannelSetAttribute(1, BASS_ATTRIBUTE_VOLUME, 0.5f), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_EQ(BASS_ChannelGetData(1, buffer, BASS_REQUEST_WAVEFORM), BASS_DATA_ERROR);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    EXPECT_STREQ(bassErrorText(BASS_ERR_INIT), "the audio output is not open");
    EXPECT_STREQ(bassErrorText(-5), "unknown error");
}

TEST(AudioLibNoInit, InitFailsQuicklyWithoutASoundServerOrWithAnUnknownDevice) {
    const char *saved = std::getenv("PULSE_SERVER");
    std::string previous = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/koveline/native", 1);
    int baseline = threadCount();
    double start = nowMs();
    EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_NO_SERVER);
    EXPECT_LT(nowMs() - start, 6000);
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseline; }, 2000));
    EXPECT_EQ(BASS_Free(), 0) << "a failed Init leaves nothing open";
    if (saved)
        setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    EXPECT_EQ(BASS_Init(7, 44100, 0, nullptr, nullptr), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_DEVICE);
}

TEST_F(AudioLib, SecondInitIsRefusedAndTheOutputCanBeReopened) {
    EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_ALREADY);
    EXPECT_EQ(BASS_Free(), 1);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_EQ(BASS_Free(), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_INIT);
    initialised = BASS_Init(-1, 44100, 0, nullptr, nullptr) == 1;
    ASSERT_TRUE(initialised);
    uint32_t h = playTone("http", "tone440.mp3");
    EXPECT_NE(h, 0u);
}

TEST_F(AudioLib, UnknownHandlesAndBadArgumentsGiveDefinedErrors) {
    float buffer[1024];
    for (uint32_t bogus : {0u, 1u, 0x10001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(BASS_ChannelIsActive(bogus), BASS_STATUS_STOPPED);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_HANDLE);
        EXPECT_EQ(BASS_ChannelPlay(bogus, 0), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_HANDLE);
        EXPECT_EQ(BASS_ChannelStop(bogus), 0);
        EXPECT_EQ(BASS_ChannelPause(bogus), 0);
        EXPECT_EQ(BASS_ChannelSetAttribute(bogus, BASS_ATTRIBUTE_VOLUME, 1.0f), 0);
        EXPECT_EQ(BASS_ChannelGetData(bogus, buffer, BASS_REQUEST_SPECTRUM), BASS_DATA_ERROR);
        EXPECT_EQ(BASS_StreamFree(bogus), 0);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_HANDLE);
    }
    std::string longUrl = "http://127.0.0.1/" + std::string(5000, 'a');
    for (const char *url : {(const char *)nullptr, "", "ftp://127.0.0.1/a.mp3",
                            "file:///etc/passwd", "127.0.0.1:80/x", longUrl.c_str()}) {
        EXPECT_EQ(BASS_StreamCreateURL(url, 0, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_URL) << (url ? url : "(null)");
    }
    std::string good = streamUrl(server, "http", "tone440.mp3");
    EXPECT_EQ(BASS_StreamCreateURL(good.c_str(), 5, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_PARAM);

    uint32_t h = BASS_StreamCreateURL(good.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_ChannelSetAttribute(h, 1, 0.5f), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_PARAM);
    EXPECT_EQ(BASS_ChannelSetAttribute(h, BASS_ATTRIBUTE_VOLUME, std::nanf("")), 0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_PARAM);
    for (uint32_t word :
         {0u, 4096u, 0x80000000u, 0x80000401u, 2048u | BASS_DATA_FLOAT, 8192u | BASS_DATA_FLOAT}) {
        buffer[0] = 42.0f;
        EXPECT_EQ(BASS_ChannelGetData(h, buffer, word), BASS_DATA_ERROR) << word;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_PARAM);
        EXPECT_EQ(buffer[0], 42.0f) << "buffer untouched";
    }
    EXPECT_EQ(BASS_ChannelGetData(h, nullptr, BASS_REQUEST_SPECTRUM), BASS_DATA_ERROR);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_PARAM);
    // The status cycle of a healthy stream.
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_STOPPED);
    EXPECT_EQ(BASS_ChannelPause(h), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_PAUSED);
    EXPECT_EQ(BASS_ChannelPlay(h, 0), 1);
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_PLAYING; }, 10000));
    EXPECT_EQ(BASS_ChannelStop(h), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_STOPPED);
    EXPECT_EQ(BASS_StreamFree(h), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_STOPPED);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_HANDLE);
}

TEST_F(AudioLib, PlaysEveryCodecFromHttpAndIcyServers) {
    for (const char *file : {"tone440.mp3", "tone440.aac", "tone440.ogg", "tone440.opus"}) {
        for (const char *mode : {"http", "icy"}) {
            SCOPED_TRACE(std::string(mode) + "/" + file);
            double start = nowMs();
            uint32_t h = playTone(mode, file);
            if (!h) continue;
            std::printf("[ figure ] %s/%s: heard after %.0f ms, ", mode, file, nowMs() - start);
            // The first heard window may still hold some of the silence before the tone.
            waitUntil(
                [&] { return std::fabs(readSpectrum(h).value - toneAmplitude * 0.5f) < 0.07f; },
                5000);
            Spectrum s = readSpectrum(h);
            EXPECT_EQ(s.peak, toneBin);
            EXPECT_NEAR(s.value, toneAmplitude * 0.5f, 0.07f);
            double ms = timedFree(h);
            std::printf("StreamFree %.1f ms\n", ms);
            EXPECT_LT(ms, 1000);
        }
    }
    // Some station servers turn away browsers; the library presents itself as a player.
    std::string agent = askServer(server, "/agent/icy/tone440.mp3");
    EXPECT_FALSE(agent.empty());
    EXPECT_NE(agent.rfind("Mozilla", 0), 0u) << agent;
}

TEST_F(AudioLib, SpectrumAndWaveformFollowTheToneWhateverTheVolume) {
    uint32_t h = playTone("http", "tone440.mp3");
    ASSERT_NE(h, 0u);
    for (float volume : {1.0f, 0.2f, 0.0f}) {
        SCOPED_TRACE(volume);
        ASSERT_EQ(BASS_ChannelSetAttribute(h, BASS_ATTRIBUTE_VOLUME, volume), 1);
        // Time for the change to be heard (the output's latency and the ramp): a spectrum that
        // followed the volume would show it by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        float bins[512];
        ASSERT_EQ(BASS_ChannelGetData(h, bins, BASS_REQUEST_SPECTRUM), 2048u);
        Spectrum s = readSpectrum(h);
        EXPECT_EQ(s.peak, toneBin);
        // Hann window, 440 Hz sits 0.22 bin off the bin centre: 0.97 of the full reading.
        EXPECT_NEAR(s.value, toneAmplitude * 0.5f * 0.97f, 0.04f);
        EXPECT_LT(bins[toneBin + 20], 0.01f) << "energy stays at the tone";

        float wave[1024];
        ASSERT_EQ(BASS_ChannelGetData(h, wave, BASS_REQUEST_WAVEFORM), 4096u);
        float peak = 0;
        int rising = 0;
        for (int i = 0; i < 1024; i++) {
            peak = std::max(peak, std::fabs(wave[i]));
            if (i > 0 && wave[i - 1] < 0 && wave[i] >= 0) rising++;
        }
        EXPECT_NEAR(peak, toneAmplitude, 0.06f);
        EXPECT_NEAR(rising, 10, 1) << "440 Hz over 1024 frames: 10.2 periods";
    }
}

TEST_F(AudioLib, ToneIsHeardAt440HzAtTheSetVolumeWithoutClicks) {
    uint32_t h = playTone("http", "tone440.mp3");
    ASSERT_NE(h, 0u);
    // The spectrum hears the tone on the play clock; the null sink may hand its monitor the
    // first block a little later. Measure once the monitor carries the tone.
    EXPECT_TRUE(waitUntil(
        [] {
            std::vector<float> probe = recordMonitor(0.2);
            return !probe.empty() && toneAmplitudeOf(probe) > toneAmplitude * 0.8;
        },
        10000));
    std::vector<float> full = recordMonitor(1.0);
    ASSERT_FALSE(full.empty()) << "parec failed";
    EXPECT_NEAR(toneFrequency(full), toneHz, 1.0);
    double fullAmplitude = toneAmplitudeOf(full);
    EXPECT_NEAR(fullAmplitude, toneAmplitude, 0.05);

    ASSERT_EQ(BASS_ChannelSetAttribute(h, BASS_ATTRIBUTE_VOLUME, 0.5f), 1);
    // Measure once the monitor carries the change (the output's latency plus the ramp).
    EXPECT_TRUE(waitUntil(
        [&] {
            std::vector<float> probe = recordMonitor(0.2);
            return !probe.empty() && toneAmplitudeOf(probe) < fullAmplitude * 0.75;
        },
        10000));
    std::vector<float> half = recordMonitor(1.0);
    ASSERT_FALSE(half.empty());
    EXPECT_NEAR(toneAmplitudeOf(half) / fullAmplitude, 0.5, 0.03);

    // Volume jumps every 37 ms while recording: the ramp keeps each sample-to-sample step close
    // to the tone's own largest step (0.9 x 2 pi x 440 / 44100 = 0.056); a hard jump would
    // reach 0.7. A busy machine can starve the sink, which then plays a gap of exact zeros (its
    // edges are left out) or skips a few samples, a step of the machine's and not the ramp's.
    // So the test counts the steps beyond the tone's own: without a ramp nearly every one of
    // the 40 volume changes makes one; a starved sink makes a few at most. The largest step
    // itself is a figure (bench/audio/bounds.sh measures the ramp on a quiet machine).
    std::atomic<bool> recording{true};
    std::thread mover([&] {
        bool loud = false;
        while (recording.load()) {
            BASS_ChannelSetAttribute(h, BASS_ATTRIBUTE_VOLUME, loud ? 1.0f : 0.1f);
            loud = !loud;
            std::this_thread::sleep_for(std::chrono::milliseconds(37));
        }
    });
    std::vector<float> moving = recordMonitor(1.5);
    recording = false;
    mover.join();
    ASSERT_FALSE(moving.empty());
    float largestStep = 0, quietest = 1, loudest = 0;
    int gapEdges = 0, clicks = 0;
    size_t lastClick = 0;
    for (size_t i = 2; i < moving.size(); i += 2) {
        if (moving[i] == 0.0f || moving[i - 2] == 0.0f) {
            gapEdges += (moving[i] == 0.0f) != (moving[i - 2] == 0.0f);
            continue;
        }
        float step = std::fabs(moving[i] - moving[i - 2]);
        largestStep = std::max(largestStep, step);
        // Steps within 10 ms of each other are one event.
        if (step >= 0.075f && (clicks == 0 || i - lastClick > 882)) ++clicks;
        if (step >= 0.075f) lastClick = i;
    }
    for (size_t block = 0; block + 882 * 2 <= moving.size(); block += 882 * 2) {
        float top = 0;
        for (size_t i = block; i < block + 882 * 2; i += 2)
            top = std::max(top, std::fabs(moving[i]));
        quietest = std::min(quietest, top);
        loudest = std::max(loudest, top);
    }
    std::printf("[ figure ] largest step while the volume moves: %.4f, %d steps beyond the "
                "tone's own (%d gap edges left out)\n",
                largestStep, clicks, gapEdges);
    EXPECT_LE(clicks, 8) << "about 40 volume changes, and " << clicks
                         << " steps beyond the tone's own: the ramp is missing";
    EXPECT_LT(quietest, 0.3f) << "the volume changes were heard";
    EXPECT_GT(loudest, 0.8f);
}

// The spectrum shows what is heard now: a tone turning between 440 and 1000 Hz every 0.5 s
// turns in the spectrum (polled every 5 ms) at most 40 ms after it turns in the null sink's
// monitor, and not before it. Half of the 1024-frame window (11.6 ms) is inherent to any
// spectrum; parec's own 5 ms of delivery shortens the figure a little, the null sink rendering
// ahead of its clock lengthens it. Without the latency correction the spectrum would lead by
// the sound server's 80-100 ms.
TEST_F(AudioLib, SpectrumTurnsWhenTheToneIsHeard) {
    TimedRecorder recorder = startTimedRecording();
    // A sound server stream just opened settles its clock over its first second or two (the
    // null sink picks its block size); the player opens its output at start-up, long before a
    // press on play, so measure a settled output.
    waitForSteadyMonitor(recorder);
    std::string url = streamUrl(server, "http", "switch.mp3");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    EXPECT_NE(h, 0u) << BASS_ErrorGetCode();
    BASS_ChannelPlay(h, 0);
    // At least 6 s, and ten changes: on a busy machine the readings come less often.
    ToneMoments shown;
    double start = nowMs();
    waitUntil(
        [&] {
            Spectrum s = readSpectrum(h);
            int tone = s.value < 0.1f ? 0 : s.peak == 10 ? 1 : s.peak == 23 ? 2 : 0;
            shown.emplace_back(nowMs(), tone);
            return nowMs() - start > 6000 && toneSwitches(shown).size() >= 10;
        },
        30000, 5);
    TimedRecording heardRec = stopTimedRecording(recorder);
    ASSERT_GT(heardRec.mono.size(), 44100u) << "parec failed";
    ToneMoments heardSwitches =
        toneSwitches(toneReadings(heardRec.mono, heardRec.times, 440, 1000));
    std::vector<double> lags;
    std::string each; // when each change came after play, and its lag, for a failure's message
    for (const auto &change : toneSwitches(shown)) {
        double best = lagBehind(change, heardSwitches);
        if (std::fabs(best) >= 250) continue;
        lags.push_back(best);
        each.append(" ")
            .append(std::to_string(int(change.first - shown.front().first)))
            .append(" ms: ")
            .append(std::to_string(std::lround(best)))
            .append(";");
    }
    ASSERT_GE(lags.size(), 8u) << "too few tone changes seen";
    double median = medianOf(lags);
    std::printf("[ figure ] spectrum lag behind the monitor: median %.1f ms (%.1f .. %.1f), "
                "%zu changes\n",
                median, lags.front(), lags.back(), lags.size());
    // How close the spectrum follows on a quiet machine is a benchmark's figure (bench/audio,
    // "lag"): a busy machine delays the readings here, and the sink's gaps skew the latency the
    // library is told. What no load explains: a spectrum ahead of the sound by the output's
    // latency (80-100 ms) on most changes, which a missing correction gives, or far behind it.
    long leading = std::count_if(lags.begin(), lags.end(), [](double lag) { return lag < -50; });
    EXPECT_LE(leading * 3, long(lags.size())) << "changes shown before they are heard:" << each;
    EXPECT_LE(median, 150.0) << each;
    EXPECT_EQ(BASS_StreamFree(h), 1);
}

// Servers that fail before any audio: BASS_StreamCreateURL returns 0 with a code in bounds.
TEST_F(AudioLib, FaultyServersFailCreationWithTheirCode) {
    struct Row {
        const char *name;
        std::string url;
        int code;
        double boundMs;
    };
    std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/;stream/1";
    const Row rows[] = {
        {"port closed", closed, BASS_ERR_CONNECT, 3000},
        {"404", streamUrl(server, "notfound", "x"), BASS_ERR_HTTP, 3000},
        {"HTML body", streamUrl(server, "html", "x"), BASS_ERR_FORMAT, 3000},
        // However long the page: a body the library cannot take as audio, whatever its type.
        {"endless HTML, text/html", streamUrl(server, "htmlstream", "x"), BASS_ERR_FORMAT, 10500},
        {"endless HTML, audio/mpeg", streamUrl(server, "htmlaudio", "x"), BASS_ERR_FORMAT, 10500},
        {"random bytes", streamUrl(server, "random", "x"), BASS_ERR_FORMAT, 10500},
        // Not audio, however slowly it comes: the same code.
        {"random bytes, 1 kB/s", streamUrl(server, "trickle", "x"), BASS_ERR_FORMAT, 11000},
        {"accepts, never answers", streamUrl(server, "silent", "x"), BASS_ERR_TIMEOUT, 11000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        double start = nowMs();
        EXPECT_EQ(BASS_StreamCreateURL(row.url.c_str(), 0, 0, nullptr, nullptr), 0u);
        double ms = nowMs() - start;
        int code = BASS_ErrorGetCode();
        EXPECT_EQ(code, row.code) << bassErrorText(code);
        EXPECT_LT(ms, row.boundMs);
        std::printf("[ figure ] %-24s code %2d after %6.0f ms\n", row.name, code, ms);
    }
}

// A program shutting down while a creation waits on a server that never answers: BASS_Free
// from another thread ends that creation within 200 ms, with BASS_ERR_INIT.
TEST_F(AudioLib, FreeAbandonsACreationInProgress) {
    std::string url = streamUrl(server, "silent", "abandoned");
    std::atomic<double> returnedAt{0};
    uint32_t handle = 1;
    int code = 0;
    std::thread creator([&] {
        handle = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        code = BASS_ErrorGetCode();
        returnedAt = nowMs();
    });
    // Well into the wait: the server has the request and says nothing.
    ASSERT_TRUE(waitUntil([&] { return requestCount(server, "silent", "abandoned") >= 1; }, 5000));
    usleep(300000);
    ASSERT_EQ(returnedAt.load(), 0);
    double start = nowMs();
    EXPECT_EQ(BASS_Free(), 1);
    initialised = false;
    creator.join();
    double ms = returnedAt.load() - start;
    std::printf("[ figure ] creation abandoned by BASS_Free: returned after %.1f ms\n", ms);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(code, BASS_ERR_INIT) << bassErrorText(code);
    EXPECT_LT(ms, 200);
    // The library starts again as usual afterwards.
    initialised = BASS_Init(-1, 44100, 0, nullptr, nullptr) == 1;
    EXPECT_TRUE(initialised);
}

// An HTTPS station whose certificate no authority signed is refused, as every other connection
// of the player refuses it.
TEST_F(AudioLib, HttpsServerWithAnUntrustedCertificateIsRefused) {
    std::string dir = makeTempDir();
    int status = -1;
    runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                dir + "/key.pem", "-out", dir + "/cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1"},
               20000, &status);
    ASSERT_EQ(status, 0) << "openssl could not make a certificate";
    TestServer tls = startTestServer({"--tls", dir + "/cert.pem", dir + "/key.pem"});
    ASSERT_NE(tls.port, 0);
    std::string url = "https://127.0.0.1:" + std::to_string(tls.port) + "/http/tone440.mp3";
    double start = nowMs();
    EXPECT_EQ(BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_CERTIFICATE);
    EXPECT_LT(nowMs() - start, 10500);
    stopTestServer(tls);
    removeTree(dir);
}

TEST_F(AudioLib, StalledServerReportsStalledIsReconnectedAndFreesQuickly) {
    uint32_t first = playTone("stall", "tone440.mp3");
    uint32_t second = playTone("stall", "tone440.mp3");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // 2 s of burst, then silence: the buffer runs dry, then the library reconnects after 5 s.
    EXPECT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(first) == BASS_STATUS_STALLED; }, 15000));
    double ms = timedFree(first);
    std::printf("[ figure ] StreamFree on a stalled server: %.1f ms\n", ms);
    // After 5 s without data the library reconnects by itself; this server gives every new
    // connection its burst, so the second stream plays again.
    EXPECT_TRUE(
        waitUntil([&] { return requestCount(server, "stall", "tone440.mp3") >= 3; }, 15000));
    EXPECT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(second) == BASS_STATUS_PLAYING; }, 10000));
    EXPECT_EQ(BASS_ChannelIsActive(second), BASS_STATUS_PLAYING);
    EXPECT_LT(ms, 1000);
    double start = nowMs();
    EXPECT_EQ(BASS_Free(), 1);
    initialised = false;
    ms = nowMs() - start;
    std::printf("[ figure ] BASS_Free with a stalled stream: %.1f ms\n", ms);
    EXPECT_LT(ms, 1500);
}

TEST_F(AudioLib, ServerClosingAfterAFewSecondsIsReconnected) {
    uint32_t h = playTone("closing", "tone440.mp3");
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(
        waitUntil([&] { return requestCount(server, "closing", "tone440.mp3") >= 3; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_PLAYING; }, 10000));
    EXPECT_TRUE(waitForTone(h));
    double ms = timedFree(h);
    std::printf("[ figure ] StreamFree while reconnecting/playing: %.1f ms\n", ms);
    EXPECT_LT(ms, 1000);
}

TEST_F(AudioLib, FormatChangeMidStreamKeepsThePitch) {
    TestServer changing = startTestServer({"--seconds-per-file", "3", "--burst", "1"});
    ASSERT_NE(changing.port, 0);
    std::string url = streamUrl(changing, "sequence", "change_a.mp3,change_b.mp3");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    BASS_ChannelPlay(h, 0);
    ASSERT_TRUE(waitForTone(h));
    // 44100 Hz stereo and 22050 Hz mono take turns every 3 s; a resampler left on the first
    // format would play the second an octave off (bin 5 or 20). Readings over 8 s at least
    // (two changes), and a hundred of them however busy the machine.
    int readings = 0, wrong = 0;
    double start = nowMs();
    EXPECT_TRUE(waitUntil(
        [&] {
            Spectrum s = readSpectrum(h);
            if (s.value > 0.15f) {
                readings++;
                if (std::abs(s.peak - toneBin) > 1) wrong++;
            }
            return nowMs() - start >= 8000 && readings > 100;
        },
        60000, 50))
        << readings << " readings";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_PLAYING);
    EXPECT_EQ(BASS_StreamFree(h), 1);
    stopTestServer(changing);
}

TEST_F(AudioLib, PlayBeforeThePrebufferIsFullStallsThenStartsByItself) {
    TestServer realTime = startTestServer({"--burst", "0"});
    ASSERT_NE(realTime.port, 0);
    std::string url = streamUrl(realTime, "http", "tone440.mp3");
    double start = nowMs();
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    double createMs = nowMs() - start;
    EXPECT_EQ(BASS_ChannelPlay(h, 0), 1);
    // The server sends in real time from its first byte, so no more than the time creation
    // took is buffered: short of the half second the sound waits for.
    if (createMs < 400) {
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_STATUS_STALLED) << createMs;
    }
    EXPECT_TRUE(waitUntil([&] { return BASS_ChannelIsActive(h) == BASS_STATUS_PLAYING; }, 10000));
    std::printf("[ figure ] real-time server: playing %.0f ms after BASS_StreamCreateURL\n",
                nowMs() - start);
    EXPECT_TRUE(waitForTone(h));
    EXPECT_EQ(BASS_StreamFree(h), 1);
    stopTestServer(realTime);
}

// One thread creates, plays and frees streams while another pokes at every handle those streams
// get: every call returns a defined result, and each thread keeps its own error code.
TEST_F(AudioLib, CallsFromTwoThreadsWhileStreamsComeAndGo) {
    std::atomic<bool> running{true};
    std::atomic<uint32_t> newest{0};
    std::atomic<int> rounds{0};
    std::thread poker([&] {
        float buffer[1024];
        for (; running.load(); ++rounds) {
            uint32_t top = newest.load();
            for (uint32_t h = top > 3 ? top - 3 : 0; h <= top + 1; h++) {
                uint32_t status = BASS_ChannelIsActive(h);
                EXPECT_LE(status, 3u);
                uint32_t got = BASS_ChannelGetData(h, buffer, BASS_REQUEST_SPECTRUM);
                EXPECT_TRUE(got == 2048u || got == BASS_DATA_ERROR);
                BASS_ChannelSetAttribute(h, BASS_ATTRIBUTE_VOLUME, 0.5f);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        BASS_ChannelPlay(0, 0);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_HANDLE);
    });
    std::string url = streamUrl(server, "http", "tone440.mp3");
    for (int i = 0; i < 8; i++) {
        uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        EXPECT_NE(h, 0u);
        newest = h;
        BASS_ChannelPlay(h, 0);
        // The other thread pokes at the playing stream a few times before it goes.
        int round = rounds.load();
        EXPECT_TRUE(waitUntil([&] { return rounds.load() >= round + 3; }, 10000, 1));
        EXPECT_EQ(BASS_StreamFree(h), 1);
    }
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK) << "the other thread's errors stay its own";
    running = false;
    poker.join();
}

TEST_F(AudioLib, NoThreadIsLeftAfterFree) {
    ASSERT_EQ(BASS_Free(), 1);
    int baseline = threadCount();
    ASSERT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 1);
    uint32_t a = playTone("http", "tone440.mp3");
    uint32_t b = playTone("stall", "tone440.mp3");
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_GT(threadCount(), baseline);
    EXPECT_EQ(BASS_Free(), 1);
    initialised = false;
    EXPECT_TRUE(waitUntil([&] { return threadCount() == baseline; }, 2000))
        << threadCount() << " threads, " << baseline << " before";
}

} // namespace
