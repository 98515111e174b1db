// The player's binding (app/audio_engine) driving this libbass.so: loaded from beside the
// executable, initialised, and playing a loopback station stream until it reports live.
#include "app/playback.h"
#include "base/dynlib.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "support/loopback_settings.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(AudioBinding, PlayerPlaysTheStationThroughThisLibrary) {
    if (!haveTestSoundServer()) GTEST_SKIP() << "needs scripts/with-test-env (PULSE_SERVER)";
    TestServer server = startTestServer();
    ASSERT_NE(server.port, 0);
    setLoopbackStreamUrl(streamUrl(server, "http", "tone440.mp3"));
    resetPlayerState();

    std::string exe = executablePath();
    EXPECT_EQ(audioLibraryPath(), exe.substr(0, exe.rfind('/') + 1) + "libbass.so");
    ASSERT_TRUE(loadAudioLibrary());
    // This library has the optional entry points of the title carried in the stream.
    EXPECT_NE(player.bass.channelGetTags, nullptr);
    EXPECT_NE(player.bass.channelSetSync, nullptr);
    ASSERT_EQ(player.bass.init(-1, 44100, 0, nullptr, nullptr), 1) << player.bass.errorGetCode();
    EXPECT_FALSE(streamIsLive()) << "handle 0 is not live";

    startPlayback();
    ASSERT_NE(player.streamHandle, 0u) << player.bass.errorGetCode();
    EXPECT_TRUE(waitUntil([] { return streamIsLive(); }, 10000));
    EXPECT_EQ(player.bass.channelIsActive(player.streamHandle), 1u);
    EXPECT_TRUE(waitUntil(
        [] {
            fetchSpectrum();
            return player.fftBins[10] > 0.3f;
        },
        5000))
        << "the 440 Hz tone shows in bin 10";
    float wave[1024];
    EXPECT_EQ(fetchWaveform(wave), 4096);
    player.volume = 0.25f;
    applyVolume();
    startPlayback(); // a second press keeps the one stream
    EXPECT_TRUE(streamIsLive());

    stopPlayback();
    EXPECT_EQ(player.streamHandle, 0u);
    EXPECT_FALSE(streamIsLive());
    EXPECT_EQ(fetchWaveform(wave), 0);
    EXPECT_EQ(player.bass.free(), 1);
    closeLibrary(player.audioLibrary);
    player.audioLibrary = nullptr;
    stopTestServer(server);
}
