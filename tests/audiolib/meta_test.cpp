// Tests of the metadata carried in the stream: the rule that accepts a block, and libbass.so
// placing what a loopback station sends where its audio is heard on the null sink.
#include "audiolib/bass.h"
#include "audiolib/icy_meta.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(IcyBlock, AcceptsKeyValueFieldsAndIgnoresTheRest) {
    const std::string longBlock = "StreamTitle='Long - " + std::string(4080 - 22, 'x') + "';";
    const struct {
        std::string block;
        bool accepted;
        std::string text;
    } cases[] = {
        {std::string("StreamTitle='A - B';StreamUrl='';\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 48), true,
         "StreamTitle='A - B';StreamUrl='';"},
        {"StreamTitle='Guns N' Roses - Don't Cry';", true,
         "StreamTitle='Guns N' Roses - Don't Cry';"},
        {"StreamUrl='http://example.invalid/';", true, "StreamUrl='http://example.invalid/';"},
        {"StreamTitle='';", true, "StreamTitle='';"},
        {"StreamTitle='Deuxi\xe8me';", true, "StreamTitle='Deuxi\xe8me';"},
        {"StreamTitle='Premi\xc3\xa8re';", true, "StreamTitle='Premi\xc3\xa8re';"},
        // What the stream reader hands on from a block without padding: a stray byte after it.
        {"StreamTitle='A - B';\x7f", true, "StreamTitle='A - B';"},
        {longBlock, true, longBlock},
        {longBlock + "x", false, ""}, // larger than a block can be
        {"", false, ""},
        {std::string(32, '\0'), false, ""},
        {"StreamTitle='Half open", false, ""},
        {"StreamTitle=';", false, ""},
        {"='Nameless';", false, ""},
        {"Stream Title='A';", false, ""},
        {"StreamTitle='\x01\x02 binary';", false, ""},
        {"StreamTitle='A\nB';", false, ""},
        {std::string("StreamTitle='A';\0StreamUrl='B';", 30), true, "StreamTitle='A';"},
    };
    for (const auto &c : cases) {
        std::string text = "untouched";
        bool accepted = icyBlockText(c.block.data(), c.block.size(), &text);
        EXPECT_EQ(accepted, c.accepted) << c.block.substr(0, 60);
        EXPECT_EQ(text, c.accepted ? c.text : "untouched") << c.block.substr(0, 60);
    }
    EXPECT_FALSE(icyBlockText(nullptr, 0, nullptr));
}

// Counts the library's calls; the library's contract forbids calling it back from here.
struct SyncLog {
    std::mutex mutex;
    std::vector<double> times;
    std::vector<uint32_t> channels;
};

void onMeta(uint32_t sync, uint32_t channel, uint32_t data, void *user) {
    auto *log = static_cast<SyncLog *>(user);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->times.push_back(nowMs());
    log->channels.push_back(sync != 0 && data == 0 ? channel : 0);
}

std::string currentTags(uint32_t handle) {
    const char *text = BASS_ChannelGetTags(handle, BASS_TAG_META);
    return text ? text : "";
}

using StreamMeta = PlayingTest;

// Blocks split across reads, zero-length blocks between them, Latin-1 and UTF-8 texts, one
// without StreamTitle and one of 4080 bytes are heard in the order sent; the malformed ones never
// are. Every change is reported once, for its channel.
TEST_F(StreamMeta, BlocksAreHeardInOrderAndMalformedOnesNever) {
    uint32_t plain =
        BASS_StreamCreateURL(streamUrl(server, "http", "tone440.mp3").c_str(), 0, 0, 0, 0);
    ASSERT_NE(plain, 0u) << BASS_ErrorGetCode();
    uint32_t h =
        BASS_StreamCreateURL(streamUrl(server, "metascript", "tone440.mp3").c_str(), 0, 0, 0, 0);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetTags(h, BASS_TAG_META), nullptr) << "nothing heard yet";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_NOTAVAIL);
    EXPECT_EQ(BASS_ChannelGetTags(h, 0), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_PARAM);
    EXPECT_EQ(BASS_ChannelGetTags(0x7777, BASS_TAG_META), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_HANDLE);
    SyncLog log;
    EXPECT_EQ(BASS_ChannelSetSync(h, 99, 0, onMeta, &log), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_PARAM);
    EXPECT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, onMeta, &log), 0u);
    EXPECT_EQ(BASS_ChannelPlay(h, 0), 1);
    EXPECT_EQ(BASS_ChannelPlay(plain, 0), 1);

    std::vector<std::string> heard;
    waitUntil(
        [&] {
            std::string now = currentTags(h);
            if (!now.empty() && (heard.empty() || heard.back() != now)) heard.push_back(now);
            return heard.size() >= 6;
        },
        40000, 5);
    const std::string longBlock = "StreamTitle='Long - " + std::string(4080 - 22, 'x') + "';";
    const std::vector<std::string> expected = {
        "StreamTitle='Premi\xc3\xa8re - UTF-8';StreamUrl='';",
        "StreamTitle='Deuxi\xe8me - Latin-1';",
        "StreamUrl='http://example.invalid/';",
        longBlock,
        "StreamTitle='Fin - End';",
        "StreamTitle='Premi\xc3\xa8re - UTF-8';StreamUrl='';",
    };
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(heard[i], expected[i]) << "change " << i;
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_GE(log.times.size(), heard.size());
        EXPECT_LE(log.times.size(), heard.size() + 1); // one more may have come since
        for (uint32_t channel : log.channels)
            EXPECT_EQ(channel, h);
    }
    EXPECT_EQ(BASS_ChannelGetTags(plain, BASS_TAG_META), nullptr) << "a stream without blocks";
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERR_NOTAVAIL);
    // Stopped, the text stays; freed, the handle is gone and nothing calls back any more.
    EXPECT_EQ(BASS_ChannelStop(h), 1);
    EXPECT_FALSE(currentTags(h).empty());
    EXPECT_EQ(BASS_StreamFree(h), 1);
    size_t calls;
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        calls = log.times.size();
    }
    EXPECT_EQ(BASS_ChannelGetTags(h, BASS_TAG_META), nullptr);
    // What the sound server still held of the freed stream (its 400 ms buffer) is played out
    // within 600 ms: a title laid with it would have been called back by then. The lock is
    // never held while calling the library: the sync function takes it under the library's.
    EXPECT_TRUE(staysAway(
        [&] {
            std::lock_guard<std::mutex> lock(log.mutex);
            return log.times.size() != calls;
        },
        600, "a sync after BASS_StreamFree"));
}

// A station playing two songs in turn (440 Hz, then 1000 Hz, 2 s each) with the title of each
// before its audio: the text changes, and the library calls back, when the song changes on the
// null sink's monitor, not a buffer (2 s here) earlier when it arrives.
TEST_F(StreamMeta, TitleChangesWhenItsSongIsHeard) {
    TestServer songs = startTestServer({"--seconds-per-file", "2"}); // the songs' own pace
    ASSERT_NE(songs.port, 0);
    TimedRecorder recorder = startTimedRecording();
    waitForSteadyMonitor(recorder); // a settled output, as played
    std::string url = streamUrl(songs, "meta", "song_low.mp3,song_high.mp3");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    SyncLog log;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, onMeta, &log), 0u);
    ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
    std::vector<std::pair<double, int>> shown; // (time, 1 low / 2 high)
    double end = nowMs() + 11000;
    while (nowMs() < end) {
        std::string tags = currentTags(h);
        int song = tags.find("song_low") != std::string::npos    ? 1
                   : tags.find("song_high") != std::string::npos ? 2
                                                                 : 0;
        if (song && (shown.empty() || shown.back().second != song))
            shown.emplace_back(nowMs(), song);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    TimedRecording rec = stopTimedRecording(recorder);
    stopTestServer(songs);
    ASSERT_GT(rec.mono.size(), 44100u) << "parec failed";
    std::string each;
    std::vector<double> lags = changeLags(shown, toneOnsets(rec.mono, rec.times, 440, 1000), &each);
    ASSERT_GE(lags.size(), 3u) << "too few song changes seen";
    double median = medianOf(lags);
    std::printf("[ figure ] title lag behind the song heard: median %.1f ms (%.1f .. %.1f), %zu "
                "changes\n",
                median, lags.front(), lags.back(), lags.size());
    // A block lands up to 500 bytes (31 ms) into its song, and the library makes it current
    // when the play clock reaches its audio: within 150 ms of the song heard. A library that
    // made it current when it mixed the audio would show it a buffer early (250 ms and more).
    // On a busy machine the sound thread can wake late and the latency shows it only at the
    // server's next timing report, so one change may lead; a late reading of the text is the
    // machine's, so lateness is bounded loosely (bench/titles has the quiet machine's figures).
    EXPECT_GE(median, -150.0) << each;
    EXPECT_LE(median, 150.0) << each;
    EXPECT_GE(lags.size() > 3 ? lags[1] : lags.front(), -150.0) << "shown before heard:" << each;
    EXPECT_LE(lags.back(), 1000.0) << "shown late:" << each;
    EXPECT_EQ(BASS_StreamFree(h), 1);
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_GE(log.times.size(), shown.size());
}

// Where and when the library called back: the thread, and the time.
struct SyncCalls {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<double> times;
};

void onMetaCall(uint32_t, uint32_t, uint32_t, void *user) {
    auto *calls = static_cast<SyncCalls *>(user);
    std::lock_guard<std::mutex> lock(calls->mutex);
    calls->threads.push_back(std::this_thread::get_id());
    calls->times.push_back(nowMs());
}

size_t callCount(SyncCalls &calls) {
    std::lock_guard<std::mutex> lock(calls.mutex);
    return calls.times.size();
}

// An Ogg station's title comes in its comment header, before its first audio, so it is heard
// with the very first sound that a play writes: the library still calls back from its own
// thread, never from inside BASS_ChannelPlay on the caller's (where it holds its locks, and a
// sync taking a lock of the caller's would deadlock). Several streams, each played once.
TEST_F(StreamMeta, TheSyncNeverRunsOnTheCallersThread) {
    const std::string url = streamUrl(server, "http", "titled.ogg");
    for (int round = 0; round < 4; round++) {
        uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        SyncCalls calls;
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, onMetaCall, &calls), 0u);
        ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
        const bool called = waitUntil([&] { return callCount(calls) > 0; }, 5000, 5);
        EXPECT_EQ(BASS_StreamFree(h), 1);
        ASSERT_TRUE(called) << "round " << round << ": no sync within 5 s of play";
        EXPECT_EQ(currentTags(h), "") << "freed";
        std::lock_guard<std::mutex> lock(calls.mutex);
        for (std::thread::id thread : calls.threads)
            EXPECT_NE(thread, std::this_thread::get_id())
                << "round " << round << ": called back inside a call into the library";
    }
}

// A stop drops the audio the sound server holds, up to 400 ms: a song change in that audio was
// never heard, so its title must not become the text afterwards, nor the sync be called. The
// two songs (2 s each) change every 2 s of what is heard; each round stops 200 ms before the
// next change is heard, when its title has gone to the server with its audio (at least 260 ms
// ahead), then plays again. A title let through came 35-140 ms after the stop: 600 ms of
// silence from the library, watched, is the proof.
TEST_F(StreamMeta, AStopKeepsTheTextAndCallsNothingForAudioNeverHeard) {
    TestServer songs = startTestServer({"--seconds-per-file", "2"});
    ASSERT_NE(songs.port, 0);
    std::string url = streamUrl(songs, "meta", "song_low.mp3,song_high.mp3");
    uint32_t h = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    SyncCalls calls;
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_META, 0, onMetaCall, &calls), 0u);
    for (int round = 0; round < 3; round++) {
        const double playedAt = nowMs();
        ASSERT_EQ(BASS_ChannelPlay(h, 0), 1);
        // A song change heard: a call well after the first sound (which brings the title of
        // the song it falls in), so its time is the change's.
        double changeAt = 0;
        const bool changed = waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(calls.mutex);
                for (double t : calls.times)
                    if (t > playedAt + 1200) changeAt = t;
                return changeAt > 0;
            },
            10000, 5);
        ASSERT_TRUE(changed) << "round " << round << ": no song change heard within 10 s";
        while (nowMs() < changeAt + 2000 - 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(BASS_ChannelStop(h), 1);
        // What was heard before the stop is the text from here on.
        const std::string text = currentTags(h);
        const size_t count = callCount(calls);
        staysAway([&] { return currentTags(h) != text || callCount(calls) != count; }, 600,
                  "the text or a sync changing after BASS_ChannelStop");
        EXPECT_EQ(currentTags(h), text) << "round " << round << ": the text changed after Stop";
        EXPECT_EQ(callCount(calls), count) << "round " << round << ": a sync after Stop";
    }
    EXPECT_EQ(BASS_StreamFree(h), 1);
    stopTestServer(songs);
}

} // namespace
