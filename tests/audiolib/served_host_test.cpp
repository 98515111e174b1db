// The player's status polls after a redirect: the station's address is a redirector (nginx) in
// front of the stream server, and the status pages are read where the stream came from, while
// a new press on play goes through the redirector again.
#include "app/playback.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "nowplaying/poller.h"
#include "base/dynlib.h"
#include "base/text.h"
#include "support/loopback_settings.h"
#include "tests/audiolib/nginx_server.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

namespace {

int countOf(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

TEST(ServedHost, StatusPagesAreReadFromTheHostThatServedTheStream) {
    if (!haveTestSoundServer()) GTEST_SKIP() << "needs scripts/with-test-env (PULSE_SERVER)";
    TestServer server = startTestServer();
    ASSERT_NE(server.port, 0);
    NginxServer web;
    startNginx(web, "location = /moved { return 302 " + streamUrl(server, "http", "tone440.mp3") +
                        "; }");
    ASSERT_GT(web.pid, 0);
    setLoopbackStreamUrl(nginxUrl(web, "moved"));
    resetPlayerState();
    player.serverBaseUrl = deriveServerBaseUrl(fromUtf8(nginxUrl(web, "moved")));
    ASSERT_TRUE(loadAudioLibrary());
    ASSERT_EQ(player.bass.init(-1, 44100, 0, nullptr, nullptr), 1) << player.bass.errorGetCode();

    for (int press = 1; press <= 2; press++) {
        startPlayback();
        ASSERT_NE(player.streamHandle, 0u) << player.bass.errorGetCode();
        pollNowPlayingAfterPlay();
        EXPECT_EQ(toUtf8(player.serverBaseUrl), "http://127.0.0.1:" + std::to_string(server.port));
        stopPlayback();
    }
    std::string log = readFile(web.dir + "/access.log");
    EXPECT_EQ(countOf(log, "GET /moved "), 2) << "each press starts from the station's address";
    EXPECT_EQ(countOf(log, "/stats"), 0) << "status pages asked of the redirector:\n" << log;
    EXPECT_EQ(countOf(log, "/7.html"), 0) << log;

    EXPECT_EQ(player.bass.free(), 1);
    closeLibrary(player.audioLibrary);
    player.audioLibrary = nullptr;
    stopNginx(web);
    stopTestServer(server);
}

// A status host whose certificate does not verify is a failed poll: the polls back off.
TEST(ServedHost, PollsOfAnUntrustedHostBackOff) {
    NginxServer web;
    startNginx(web, "", true);
    ASSERT_GT(web.pid, 0);
    resetPlayerState();
    player.serverBaseUrl = fromUtf8("https://127.0.0.1:" + std::to_string(web.tlsPort));
    bool failed = false;
    EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl, &failed), u"");
    EXPECT_TRUE(failed);
    pollNowPlayingAt(100000);
    EXPECT_EQ(player.pollFailures, 1);
    EXPECT_EQ(player.nextPollAt, 100000 + pollBackoffFirstMs);
    pollNowPlayingAt(110000); // within the back-off: nothing asked
    EXPECT_EQ(player.pollFailures, 1);
    stopNginx(web);
}

} // namespace
