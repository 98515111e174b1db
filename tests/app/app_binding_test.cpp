// The program's side of the audio-library contract, against the recording stand-in library
// built beside this test: which calls are made, with which arguments, in which order.
#include "app/playback.h"
#include "base/dynlib.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

// A trailing newline adds no empty entry and empty text gives an empty vector, so a cleared log
// reads as no calls and the size of the result is the number of lines logged.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class Binding : public ::testing::Test {
  protected:
    std::string dir, logPath;

    void SetUp() override {
        dir = makeTempDir();
        logPath = dir + "/calls.log";
        setenv("KOVELINE_STUB_LOG", logPath.c_str(), 1);
        // The environment belongs to the whole process, and some tests leave their variable set
        // when they end. Clearing them before the library is loaded keeps one test's forced
        // failure out of the next.
        for (const char *name :
             {"KOVELINE_STUB_INIT_ERROR", "KOVELINE_STUB_STREAM_ERROR", "KOVELINE_STUB_STATUS",
              "KOVELINE_STUB_GETDATA", "KOVELINE_STUB_PLAY_ERROR", "KOVELINE_STUB_CREATE_MS"})
            unsetenv(name);
        resetPlayerState();
        ASSERT_TRUE(loadAudioLibrary());
        ASSERT_TRUE(player.bass.init(-1, 44100, 0, nullptr, nullptr));
        // Drops anything logged while loading and initialising, so the expected lists start with
        // the test's own calls.
        clearLog();
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, so there may be no library to
        // close.
        if (player.audioLibrary) closeLibrary(player.audioLibrary);
        player.audioLibrary = nullptr;
        removeTree(dir);
    }
    void clearLog() { writeFile(logPath, ""); }
    std::vector<std::string> calls() { return lines(readFile(logPath)); }
    // Reads the handle as it is now. Stopping sets it to 0, so a test that wants to name an old
    // stream must take this string before calling stopPlayback.
    std::string handle() { return std::to_string(player.streamHandle); }
};

TEST(BindingLoad, FindsTheLibraryBesideTheExecutableAndBindsAllEntryPoints) {
    std::string exe = executablePath();
    // The slash is kept by the + 1: for /a/b/test, rfind gives 4, the first 5 characters are
    // /a/b/, and the expected path is /a/b/libbass.so.
    EXPECT_EQ(audioLibraryPath(), exe.substr(0, exe.rfind('/') + 1) + "libbass.so");
    resetPlayerState();
    ASSERT_TRUE(loadAudioLibrary());
    const AudioEntryPoints &b = player.bass;
    for (const void *slot :
         {(const void *)b.init, (const void *)b.free, (const void *)b.errorGetCode,
          (const void *)b.streamCreateUrl, (const void *)b.streamFree, (const void *)b.channelPlay,
          (const void *)b.channelStop, (const void *)b.channelPause,
          (const void *)b.channelIsActive, (const void *)b.channelSetAttribute,
          (const void *)b.channelGetData})
        EXPECT_NE(slot, nullptr);
    // The stand-in has the eleven entry points only: it loads all the same, without the two
    // optional ones, and a stream's title then comes from the status pages alone.
    EXPECT_EQ(b.channelGetTags, nullptr);
    EXPECT_EQ(b.channelSetSync, nullptr);
    EXPECT_TRUE(fetchStreamTags().empty());
    // This test does not use the fixture, so no TearDown closes the library for it.
    closeLibrary(player.audioLibrary);
}

TEST_F(Binding, PlayTwiceMakesOneStreamAndPlaysItTwice) {
    startPlayback();
    ASSERT_NE(player.streamHandle, 0u);
    startPlayback();
    std::string h = handle();
    // The second press adds only a play call on the same handle. The volume has to be set before
    // the first play, and comparing the whole list also fails on any extra call.
    std::vector<std::string> expected = {
        std::string("BASS_StreamCreateURL ") + stationSettings.streamUrl + " 0 0 null null",
        "BASS_ChannelSetAttribute " + h + " 2 0.800000",
        "BASS_ChannelPlay " + h + " 0",
        "BASS_ChannelPlay " + h + " 0",
    };
    EXPECT_EQ(calls(), expected);
}

TEST_F(Binding, StopFreesTheStreamAndPlayAfterwardsOpensANewOneWithTheCurrentVolume) {
    stopPlayback(); // no stream: nothing happens
    EXPECT_TRUE(calls().empty());

    startPlayback();
    std::string first = handle();
    stopPlayback();
    EXPECT_EQ(player.streamHandle, 0u);
    player.volume = 0.25f;
    applyVolume(); // no stream: the value waits for the next one
    startPlayback();
    std::string second = handle();
    EXPECT_NE(first, second);
    std::vector<std::string> log = calls();
    // Eight calls are logged by now: create, attribute, play, stop, free, create, attribute, play.
    // The last five start at the stop. Had applyVolume logged a call without a stream, the tail
    // would start at the free instead and the comparison would fail.
    std::vector<std::string> tail(log.end() - 5, log.end());
    std::vector<std::string> expected = {
        "BASS_ChannelStop " + first, "BASS_StreamFree " + first,
        std::string("BASS_StreamCreateURL ") + stationSettings.streamUrl + " 0 0 null null",
        "BASS_ChannelSetAttribute " + second + " 2 0.250000", "BASS_ChannelPlay " + second + " 0"};
    EXPECT_EQ(tail, expected);

    player.volume = 0.5f;
    applyVolume();
    EXPECT_EQ(calls().back(), "BASS_ChannelSetAttribute " + second + " 2 0.500000");
}

TEST_F(Binding, AFailedStreamShowsTheErrorEveryPressAndNeverPlays) {
    setenv("KOVELINE_STUB_STREAM_ERROR", "-7", 1);
    for (int press = 0; press < 2; ++press) {
        ::testing::internal::CaptureStderr();
        startPlayback();
        // Without a display the message box's text goes to standard error.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Erreur: Impossible d'ouvrir le flux (code -7)\n");
        EXPECT_EQ(player.streamHandle, 0u);
    }
    std::vector<std::string> log = calls();
    // Two presses at two calls each, the attempt to create and the error query, make four. The
    // exact size is what proves that neither an attribute nor a play call followed the failure.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "BASS_ErrorGetCode");
    EXPECT_EQ(log[3], "BASS_ErrorGetCode");
}

// A press on play always does something: a channel that has ended (status 0) or refuses to play
// is freed and a new stream opened; a stalled or paused one is only played again.
TEST_F(Binding, PlayReplacesAnEndedChannel) {
    const std::string create =
        std::string("BASS_StreamCreateURL ") + stationSettings.streamUrl + " 0 0 null null";
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> env; // set after the first press
        std::vector<std::string> expected; // "OLD" and "NEW" stand for the two handles
        std::string box;                   // the error box's text, if one shows
    } cases[] = {
        {"ended",
         {{"KOVELINE_STUB_STATUS", "0"}},
         {"BASS_ChannelStop OLD", "BASS_StreamFree OLD", create,
          "BASS_ChannelSetAttribute NEW 2 0.800000", "BASS_ChannelPlay NEW 0"},
         ""},
        {"play refused",
         {{"KOVELINE_STUB_PLAY_ERROR", "5"}},
         {"BASS_ChannelPlay OLD 0", "BASS_ChannelStop OLD", "BASS_StreamFree OLD", create,
          "BASS_ChannelSetAttribute NEW 2 0.800000", "BASS_ChannelPlay NEW 0"},
         ""},
        {"ended, and the station refuses",
         {{"KOVELINE_STUB_STATUS", "0"}, {"KOVELINE_STUB_STREAM_ERROR", "40"}},
         {"BASS_ChannelStop OLD", "BASS_StreamFree OLD", create, "BASS_ErrorGetCode"},
         "Erreur: Impossible d'ouvrir le flux (code 40)\n"},
        {"stalled", {{"KOVELINE_STUB_STATUS", "2"}}, {"BASS_ChannelPlay OLD 0"}, ""},
        {"paused", {{"KOVELINE_STUB_STATUS", "3"}}, {"BASS_ChannelPlay OLD 0"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's settings, so that the first press below opens a working
        // stream.
        unsetenv("KOVELINE_STUB_STATUS");
        unsetenv("KOVELINE_STUB_PLAY_ERROR");
        unsetenv("KOVELINE_STUB_STREAM_ERROR");
        startPlayback();
        std::string old = handle();
        for (auto [name, value] : c.env)
            setenv(name, value, 1);
        // Clears the log after the first press, so the expected lists cover the second press only.
        clearLog();
        ::testing::internal::CaptureStderr();
        startPlayback();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.box);
        // When the old channel is kept this equals old, and after a refused stream it is "0". The
        // expected lists for those cases contain no NEW, so neither value is substituted.
        std::string fresh = handle();
        std::vector<std::string> expected;
        for (std::string line : c.expected) {
            if (size_t at = line.find("OLD"); at != std::string::npos) line.replace(at, 3, old);
            if (size_t at = line.find("NEW"); at != std::string::npos) line.replace(at, 3, fresh);
            expected.push_back(line);
        }
        EXPECT_EQ(calls(), expected);
        // The error box and a zero handle must go together: a press either leaves a stream or
        // shows why there is none.
        EXPECT_EQ(player.streamHandle == 0, !c.box.empty());
        unsetenv("KOVELINE_STUB_STATUS"); // so that the clean-up below finds a live channel
        // Frees the stream so that the next case's first press creates one instead of reusing this
        // one.
        stopPlayback();
    }
}

// Status 3 counts as live just as 1 does, while 0 and 2 do not. Reading the status leaves no line
// in the log, which is why a skipped fetch expects zero calls and a completed one exactly one.
TEST_F(Binding, SpectrumIsFetchedOnlyWhileTheChannelPlays) {
    fetchSpectrum(); // no stream
    EXPECT_TRUE(calls().empty());
    startPlayback();
    struct Case {
        const char *status;
        bool fetched;
    } cases[] = {{"0", false}, {"2", false}, {"1", true}, {"3", true}};
    for (const Case &c : cases) {
        setenv("KOVELINE_STUB_STATUS", c.status, 1);
        // Zeroed for every case, so a 0.5 left by an earlier fetch cannot pass for a new one.
        // Checking index 511 shows that the data reaches the last of the 512 bins.
        player.fftBins.assign(512, 0.0f);
        clearLog();
        fetchSpectrum();
        EXPECT_EQ(player.fftBins[511], c.fetched ? 0.5f : 0.0f) << c.status;
        EXPECT_EQ(calls().size(), c.fetched ? 1u : 0u) << c.status;
        if (c.fetched) {
            EXPECT_EQ(calls()[0], "BASS_ChannelGetData " + handle() + " 0x80000400");
        }
        EXPECT_EQ(streamIsLive(), c.fetched) << c.status;
    }
}

TEST_F(Binding, WaveformReportsTheLibrarysByteCountAndNeverWritesWithoutAStream) {
    float buffer[1024];
    std::fill(std::begin(buffer), std::end(buffer), 9.0f);
    EXPECT_EQ(fetchWaveform(buffer), 0);
    EXPECT_EQ(buffer[0], 9.0f);
    EXPECT_FALSE(streamIsLive()); // handle 0 is never live

    startPlayback();
    clearLog();
    // 1024 floats of 4 bytes each are 4096 bytes, which is the 0x1000 in the logged argument
    // below.
    EXPECT_EQ(fetchWaveform(buffer), 4096);
    EXPECT_EQ(buffer[1], 0.25f);
    EXPECT_EQ(calls()[0], "BASS_ChannelGetData " + handle() + " 0x40001000");

    setenv("KOVELINE_STUB_GETDATA", "-1", 1);
    // The library's failure value is passed on unchanged, so callers must expect a negative count
    // as well as 0 for no stream.
    EXPECT_EQ(fetchWaveform(buffer), -1);
}

} // namespace
