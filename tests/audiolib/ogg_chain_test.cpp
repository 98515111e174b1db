// Chained Ogg: a station sends each song as a new Ogg stream with its own comment header. The
// title heard is the current song's, never the songs so far joined together.
#include "audiolib/bass.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Three 2-second Opus songs with their own ARTIST and TITLE comments, sent one after another
// (each a chain of its own) by the loopback stream server.
TEST(OggChain, EachSongsCommentsReplaceTheLast) {
    if (!haveTestSoundServer()) GTEST_SKIP() << "no test sound server (PULSE_SERVER)";
    std::string media = KOVELINE_AUDIO_TEST_MEDIA;
    std::string files;
    for (int song = 1; song <= 3; song++) {
        std::string name = "chain" + std::to_string(song) + ".opus";
        int status = -1;
        runCommand({"ffmpeg",
                    "-nostdin",
                    "-v",
                    "error",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=" + std::to_string(300 * song) + ":sample_rate=48000:d=2",
                    "-ac",
                    "2",
                    "-c:a",
                    "libopus",
                    "-b:a",
                    "64k",
                    "-metadata",
                    "ARTIST=Artiste Opus",
                    "-metadata",
                    "TITLE=Chanson Opus " + std::to_string(song),
                    media + "/" + name},
                   30000, &status);
        ASSERT_EQ(status, 0) << "ffmpeg could not make " << name;
        files += (song > 1 ? "," : "") + name;
    }
    TestServer server = startTestServer({"--seconds-per-file", "2", "--burst", "0.5"});
    ASSERT_GT(server.port, 0);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    uint32_t handle =
        BASS_StreamCreateURL(streamUrl(server, "sequence", files).c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(handle, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
    std::set<std::string> heard;
    waitUntil(
        [&] {
            const char *tags = BASS_ChannelGetTags(handle, BASS_TAG_META);
            if (tags) heard.insert(tags);
            return heard.size() >= 3;
        },
        9000, 20);
    BASS_StreamFree(handle);
    BASS_Free();
    stopTestServer(server);
    for (int song = 1; song <= 3; song++)
        EXPECT_EQ(
            heard.count("StreamTitle='Artiste Opus - Chanson Opus " + std::to_string(song) + "';"),
            1u)
            << "song " << song << " was never the title";
    for (const std::string &tags : heard)
        EXPECT_EQ(tags.find(';'), tags.size() - 1) << "titles piled up: " << tags;
}

} // namespace
