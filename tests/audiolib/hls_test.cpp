// HLS live streams as a station serves them: ffmpeg's hls muxer writing a live playlist and
// its segments (AAC or MP3 in MPEG-TS, AAC in fragmented MP4) into nginx's root, played by
// libbass.so into the null sink; a master playlist, and an outage of the web server.
#include "audiolib/bass.h"
#include "tests/audiolib/nginx_server.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The spectrum bin where a tone of `hertz` peaks (1024-point transform at 44100 Hz).
int binOf(double hertz) {
    return int(hertz * 1024 / 44100 + 0.5);
}

// The loudest spectrum bin heard now, -1 when nothing is.
int peakBin(uint32_t handle) {
    std::vector<float> bins(512);
    if (BASS_ChannelGetData(handle, bins.data(), BASS_REQUEST_SPECTRUM) != 2048) return -1;
    auto peak = std::max_element(bins.begin() + 1, bins.end());
    return *peak > 0.01f ? int(peak - bins.begin()) : -1;
}

bool hears(uint32_t handle, double hertz) {
    return std::abs(peakBin(handle) - binOf(hertz)) <= 1;
}

class Hls : public ::testing::Test {
  protected:
    NginxServer web;
    std::vector<pid_t> writers;

    void SetUp() override {
        if (!haveTestSoundServer()) GTEST_SKIP() << "no test sound server (PULSE_SERVER)";
        startNginx(web);
        ASSERT_GT(web.pid, 0) << "nginx did not start";
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    }
    void TearDown() override {
        if (!haveTestSoundServer()) return;
        BASS_Free();
        for (pid_t writer : writers) {
            kill(writer, SIGTERM);
            waitProcess(writer, 5000);
        }
        stopNginx(web);
    }

    // ffmpeg writes a live HLS stream of a `hertz` tone, encoded by `codec`, into
    // www/<folder>/live.m3u8 (1-second segments, 6 in the playlist), in real time. Returns once
    // the playlist names three segments (at most 15 s).
    void startWriter(const std::string &folder, double hertz,
                     const std::vector<std::string> &codec) {
        serveFile(web, folder + "/.keep", "");
        std::vector<std::string> argv = ffmpegTone(int(hertz));
        argv.insert(argv.end(), codec.begin(), codec.end());
        std::string dir = web.dir + "/www/" + folder;
        for (const char *option : {"-f", "hls", "-hls_time", "1", "-hls_list_size", "6",
                                   "-hls_flags", "delete_segments"})
            argv.push_back(option);
        argv.push_back(dir + "/live.m3u8");
        pid_t writer = spawnProcess(argv, {}, dir + "/ffmpeg.log");
        ASSERT_GT(writer, 0);
        writers.push_back(writer);
        bool ready = waitUntil(
            [&] {
                std::string list = readFile(dir + "/live.m3u8");
                return std::count(list.begin(), list.end(), '#') >= 7; // 4 tags + 3 segments
            },
            15000, 50);
        ASSERT_TRUE(ready) << "ffmpeg wrote no live playlist of 3 segments in 15 s: "
                           << readFile(dir + "/ffmpeg.log");
    }
};

// Each kind of segment plays the tone, at the volume set, and stops at once.
TEST_F(Hls, EachKindOfSegmentPlays) {
    const struct {
        std::string folder;
        std::vector<std::string> codec;
    } kinds[] = {
        {"aac", {"-c:a", "aac", "-b:a", "96k"}},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"fmp4", {"-c:a", "aac", "-b:a", "96k", "-hls_segment_type", "fmp4"}},
    };
    for (const auto &kind : kinds)
        startWriter(kind.folder, 440, kind.codec);
    for (const auto &kind : kinds) {
        std::string url = nginxUrl(web, kind.folder + "/live.m3u8");
        uint32_t handle = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(handle, 0u) << kind.folder << ": code " << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
        EXPECT_TRUE(waitUntil([&] { return hears(handle, 440); }, 5000))
            << kind.folder << ": no 440 Hz heard within 5 s (peak bin " << peakBin(handle) << ")";
        const char *served = BASS_ChannelGetTags(handle, BASS_TAG_SERVED_URL);
        EXPECT_EQ(served ? std::string(served) : "", url);
        EXPECT_TRUE(BASS_ChannelSetAttribute(handle, BASS_ATTRIBUTE_VOLUME, 0.5f));
        EXPECT_TRUE(BASS_ChannelStop(handle));
        EXPECT_EQ(BASS_ChannelIsActive(handle), BASS_STATUS_STOPPED);
        BASS_StreamFree(handle);
    }
}

// A master playlist plays its variant of the highest bandwidth (here 440 Hz, the other 300 Hz),
// whatever their order, and a playlist (.m3u) naming the master plays it too.
TEST_F(Hls, MasterPlaylistPlaysItsHighestBandwidth) {
    startWriter("low", 300, {"-c:a", "aac", "-b:a", "48k"});
    startWriter("high", 440, {"-c:a", "aac", "-b:a", "128k"});
    serveFile(web, "master.m3u8",
              "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\nlow/live.m3u8\n"
              "#EXT-X-STREAM-INF:BANDWIDTH=160000,CODECS=\"mp4a.40.2\"\nhigh/live.m3u8\n");
    serveFile(web, "station.m3u", nginxUrl(web, "master.m3u8") + "\n");
    for (const char *path : {"master.m3u8", "station.m3u"}) {
        uint32_t handle = BASS_StreamCreateURL(nginxUrl(web, path).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(handle, 0u) << path << ": code " << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
        EXPECT_TRUE(waitUntil([&] { return hears(handle, 440); }, 5000))
            << path << ": peak bin " << peakBin(handle) << ", not " << binOf(440);
        BASS_StreamFree(handle);
    }
}

// The web server goes away for a few seconds and comes back on its port: the tone is heard
// again afterwards, without a new stream.
TEST_F(Hls, SoundComesBackAfterTheServerReturns) {
    startWriter("aac", 440, {"-c:a", "aac", "-b:a", "96k"});
    uint32_t handle =
        BASS_StreamCreateURL(nginxUrl(web, "aac/live.m3u8").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(handle, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
    ASSERT_TRUE(waitUntil([&] { return hears(handle, 440); }, 5000)) << "no tone at first";
    // Down for 6 s: more than the audio the library holds of this young playlist (three
    // segments), so that sound must come back from the server.
    kill(web.pid, SIGKILL);
    waitProcess(web.pid, 5000);
    waitUntil([] { return false; }, 6000);
    std::string conf = web.dir + "/nginx.conf";
    web.pid =
        spawnProcess({"/usr/sbin/nginx", "-p", web.dir, "-c", conf}, {}, web.dir + "/out2.log");
    ASSERT_GT(web.pid, 0);
    EXPECT_TRUE(waitUntil(
        [&] { return BASS_ChannelIsActive(handle) == BASS_STATUS_PLAYING && hears(handle, 440); },
        10000))
        << "no tone within 10 s of the server's return: status " << BASS_ChannelIsActive(handle);
    BASS_StreamFree(handle);
}

} // namespace
