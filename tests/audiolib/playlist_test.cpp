// What a station's address may lead to besides a bare stream: the playlist reader on its own
// (a table), then libbass.so against real servers: nginx serving playlists in front of the
// loopback stream server, hostile playlists, a redirect to another host, an untrusted
// certificate, and chained Ogg/Opus songs whose titles must replace each other.
#include "audiolib/bass.h"
#include "audiolib/playlist.h"
#include "tests/audiolib/icecast_station.h"
#include "tests/audiolib/nginx_server.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(PlaylistReader, TellsKindsAndReadsEntries) {
    const std::string base = "http://radio.example:8000/lists/station.pls";
    const struct {
        std::string type, body;
        PlaylistKind kind;
        std::vector<std::string> entries;
    } cases[] = {
        {"audio/x-scpls",
         "[playlist]\nNumberOfEntries=2\nFile2=http://b/2\nFile1=http://a/1\n",
         PlaylistPls,
         {"http://a/1", "http://b/2"}},
        {"",
         "\xEF\xBB\xBF[Playlist]\r\nfile1=https://a/x\r\nTitle1=A\r\n",
         PlaylistPls,
         {"https://a/x"}},
        {"text/plain",
         "#EXTM3U\n#EXTINF:-1,Radio\nhttp://a/live\n\nmount2\n",
         PlaylistM3u,
         {"http://a/live", "http://radio.example:8000/lists/mount2"}},
        {"application/octet-stream",
         "http://a/1\nhttp://a/1\n/root\n//other/x\n",
         PlaylistM3u,
         {"http://a/1", "http://radio.example:8000/root", "http://other/x"}},
        {"audio/x-mpegurl",
         "# comment first\nrelative.mp3\n",
         PlaylistM3u,
         {"http://radio.example:8000/lists/relative.mp3"}},
        {"",
         "<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
         "<trackList><track><location>http://a/x?b=1&amp;c=2</location></track>"
         "<track><location><![CDATA[https://b/y]]></location></track></trackList></playlist>",
         PlaylistXspf,
         {"http://a/x?b=1&c=2", "https://b/y"}},
        // Schemes other than http and https never come out, whatever the kind.
        {"",
         "#EXTM3U\nfile:///etc/passwd\ngopher://a/1\nFTP://a/2\ndata:,x\nHTTP://ok/1\n",
         PlaylistM3u,
         {"http://ok/1"}},
        {"", "[playlist]\nFile1=file:///etc/passwd\nFile2=http://a b/\n", PlaylistPls, {}},
        // Audio, and text that names no kind, are not playlists.
        {"audio/mpeg", "\xFF\xFB\x90\x64\x00\x00\x00", PlaylistNone, {}},
        {"audio/x-mpegurl", "ID3\x04\x00\x00\x00\x00\x00\x3F", PlaylistNone, {}},
        {"audio/ogg", "OggS\x00\x02", PlaylistNone, {}},
        {"text/html", "<!DOCTYPE html><html><body>Radio</body></html>", PlaylistNone, {}},
        {"", "<?xml version=\"1.0\"?><html/>", PlaylistNone, {}},
        {"audio/x-scpls", "", PlaylistPls, {}},
        {"", "", PlaylistNone, {}},
    };
    for (const auto &c : cases) {
        PlaylistKind kind = playlistKind(c.type, c.body.substr(0, playlistSniffBytes));
        EXPECT_EQ(kind, c.kind) << c.body;
        if (kind != PlaylistNone) {
            EXPECT_EQ(playlistEntries(kind, c.body, base), c.entries) << c.body;
        }
    }
    EXPECT_EQ(playlistKindOfBody("#EXTM3U\n#EXT-X-TARGETDURATION:2\nseg1.ts\n"), PlaylistHls);
    EXPECT_EQ(playlistKindOfBody("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n"), PlaylistHls);
    EXPECT_EQ(playlistKindOfBody("#EXTM3U\n#EXTINF:-1,A\nhttp://a/\n"), PlaylistM3u);

    std::string thousand = "#EXTM3U\n";
    for (int i = 0; i < 1000; i++)
        thousand += "http://a/" + std::to_string(i) + "\n";
    EXPECT_EQ(playlistEntries(PlaylistM3u, thousand, base).size(), playlistEntryLimit);
    std::string huge = "#EXTM3U\nhttp://a/1\n" + std::string(playlistBodyLimit, '#');
    EXPECT_TRUE(playlistEntries(PlaylistM3u, huge, base).empty());
}

// Captures what the library writes to stderr while it is open.
struct StderrCapture {
    std::string path;
    int saved = -1;
};

void startCapture(StderrCapture &capture) {
    capture.path = makeTempDir() + "/stderr.txt";
    fflush(stderr);
    capture.saved = dup(2);
    int fd = open(capture.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
}

std::string stopCapture(StderrCapture &capture) {
    fflush(stderr);
    dup2(capture.saved, 2);
    close(capture.saved);
    std::string text = readFile(capture.path);
    removeTree(capture.path.substr(0, capture.path.rfind('/')));
    return text;
}

std::string servedUrl(uint32_t handle) {
    const char *text = BASS_ChannelGetTags(handle, BASS_TAG_SERVED_URL);
    return text ? text : "";
}

class Playlists : public ::testing::Test {
  protected:
    static TestServer stream;
    static NginxServer web;

    static void SetUpTestSuite() {
        stream = startTestServer();
        // A redirect to the stream server: a station whose address is a redirector.
        startNginx(web,
                   "location = /moved { return 302 " + streamUrl(stream, "http", "tone440.mp3") +
                       "; }",
                   true);
    }
    static void TearDownTestSuite() {
        stopNginx(web);
        stopTestServer(stream);
    }
    void SetUp() override {
        if (!haveTestSoundServer()) GTEST_SKIP() << "no test sound server (PULSE_SERVER)";
        ASSERT_GT(stream.port, 0) << "the stream server did not start";
        ASSERT_GT(web.pid, 0) << "nginx did not start";
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    }
    void TearDown() override {
        if (haveTestSoundServer()) BASS_Free();
    }
};
TestServer Playlists::stream;
NginxServer Playlists::web;

// Each kind of playlist, recognised by its type or by its content, plays its first entry that
// answers (a dead one and a missing one come first), and the library says which it played.
TEST_F(Playlists, EachKindPlaysItsFirstEntryThatAnswers) {
    std::string dead = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/dead";
    std::string missing = streamUrl(stream, "notfound", "x.mp3");
    std::string good = streamUrl(stream, "http", "tone440.mp3");
    std::string icy = streamUrl(stream, "icy", "tone440.ogg");
    const struct {
        std::string path, body, plays;
    } cases[] = {
        {"station.pls",
         "[playlist]\nNumberOfEntries=3\nFile1=" + dead + "\nFile2=" + missing + "\nFile3=" + good +
             "\nLength3=-1\nVersion=2\n",
         good},
        {"station.m3u", "#EXTM3U\n#EXTINF:-1,Dead\n" + dead + "\n#EXTINF:-1,Live\n" + icy + "\n",
         icy},
        {"station.xspf",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
         "xmlns=\"http://xspf.org/ns/0/\"><trackList><track><location>" +
             dead + "</location></track><track><location>" + good +
             "</location></track></trackList></playlist>\n",
         good},
        // Served as application/octet-stream: told by its content.
        {"listen", "[playlist]\nFile1=" + good + "\n", good},
        {"plain", dead + "\n" + good + "\n", good},
        // A playlist naming a playlist, and one naming the redirector.
        {"outer.m3u", nginxUrl(web, "station.pls") + "\n", good},
        {"redirect.m3u", nginxUrl(web, "moved") + "\n", good},
    };
    for (const auto &c : cases)
        serveFile(web, c.path, c.body);
    for (const auto &c : cases) {
        double start = nowMs();
        uint32_t handle =
            BASS_StreamCreateURL(nginxUrl(web, c.path).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(handle, 0u) << c.path << ": code " << BASS_ErrorGetCode();
        EXPECT_LT(nowMs() - start, 5000) << c.path;
        EXPECT_EQ(servedUrl(handle), c.plays) << c.path;
        ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
        EXPECT_TRUE(
            waitUntil([&] { return BASS_ChannelIsActive(handle) == BASS_STATUS_PLAYING; }, 5000))
            << c.path << ": not playing after 5 s";
        BASS_StreamFree(handle);
    }
}

// Playlists that must not play, nor hang, nor open anything but http and https.
TEST_F(Playlists, HostilePlaylistsAreRefusedWithinTheBound) {
    std::string dead = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/dead";
    std::string thousandDead = "#EXTM3U\n";
    for (int i = 0; i < 1000; i++)
        thousandDead += dead + std::to_string(i) + "\n";
    std::string deep = "http://127.0.0.1:" + std::to_string(web.port) + "/";
    const struct {
        std::string path, body;
        int code;
    } cases[] = {
        {"empty.m3u", "", BASS_ERR_FORMAT},
        {"comments.m3u", "#EXTM3U\n#EXTINF:-1,Nothing\n", BASS_ERR_FORMAT},
        {"huge.m3u",
         "#EXTM3U\n" + streamUrl(stream, "http", "tone440.mp3") + "\n" + std::string(1 << 20, '#'),
         BASS_ERR_FORMAT},
        {"loop-a.m3u", nginxUrl(web, "loop-b.m3u") + "\n", BASS_ERR_FORMAT},
        {"loop-b.m3u", nginxUrl(web, "loop-a.m3u") + "\n", BASS_ERR_FORMAT},
        {"self.pls", "[playlist]\nFile1=" + nginxUrl(web, "self.pls") + "\n", BASS_ERR_FORMAT},
        {"local.m3u", "file:///etc/passwd\n/etc/passwd\n", BASS_ERR_FORMAT},
        {"gopher.pls", "[playlist]\nFile1=gopher://127.0.0.1:70/\nFile2=ftp://127.0.0.1/x\n",
         BASS_ERR_FORMAT},
        {"local.xspf",
         "<playlist><trackList><track><location>file:///etc/passwd</location></track>"
         "</trackList></playlist>",
         BASS_ERR_FORMAT},
        {"thousand.m3u", thousandDead, BASS_ERR_CONNECT},
        {"missing.m3u",
         streamUrl(stream, "notfound", "a.mp3") + "\n" + streamUrl(stream, "notfound", "b.mp3"),
         BASS_ERR_HTTP},
        {"webpage.m3u", streamUrl(stream, "html", "a.mp3") + "\n", BASS_ERR_FORMAT},
        // Five and four levels of playlists: deeper than the library follows (three play).
        {"d1.m3u", deep + "d2.m3u\n", BASS_ERR_FORMAT},
        {"d2.m3u", deep + "d3.m3u\n", BASS_ERR_FORMAT},
        {"d3.m3u", deep + "d4.m3u\n", 0},
        {"d4.m3u", deep + "d5.m3u\n", 0},
        {"d5.m3u", streamUrl(stream, "http", "tone440.mp3") + "\n", 0},
    };
    for (const auto &c : cases)
        serveFile(web, c.path, c.body);
    for (const auto &c : cases) {
        if (c.code == 0) continue;
        StderrCapture capture;
        startCapture(capture);
        double start = nowMs();
        uint32_t handle =
            BASS_StreamCreateURL(nginxUrl(web, c.path).c_str(), 0, 0, nullptr, nullptr);
        int code = BASS_ErrorGetCode();
        double took = nowMs() - start;
        std::string said = stopCapture(capture);
        EXPECT_EQ(handle, 0u) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_LT(took, 10650) << c.path;
        EXPECT_NE(said.find("libbass: "), std::string::npos) << c.path << ": nothing on stderr";
        if (handle) BASS_StreamFree(handle);
    }
    // Three levels play: the refusals above were for the depth.
    uint32_t handle = BASS_StreamCreateURL(nginxUrl(web, "d3.m3u").c_str(), 0, 0, nullptr, nullptr);
    EXPECT_NE(handle, 0u) << BASS_ErrorGetCode();
    BASS_StreamFree(handle);
}

// The station moves its mount: the server named by the playlist goes away and the playlist now
// names another. The reconnection reads the playlist afresh and plays the new mount.
TEST_F(Playlists, ReconnectionFollowsThePlaylistToAMovedMount) {
    TestServer moved = startTestServer();
    ASSERT_GT(moved.port, 0);
    std::string before = streamUrl(stream, "closing", "tone440.mp3");
    std::string after = streamUrl(moved, "http", "tone440.mp3");
    serveFile(web, "moving.pls", "[playlist]\nFile1=" + before + "\n");
    uint32_t handle =
        BASS_StreamCreateURL(nginxUrl(web, "moving.pls").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(handle, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
    EXPECT_EQ(servedUrl(handle), before);
    // The "closing" mount drops every connection after a few seconds; from now on the playlist
    // names the other server.
    serveFile(web, "moving.pls", "[playlist]\nFile1=" + after + "\n");
    EXPECT_TRUE(waitUntil([&] { return servedUrl(handle) == after; }, 15000))
        << "still playing " << servedUrl(handle) << " 15 s later";
    EXPECT_TRUE(
        waitUntil([&] { return BASS_ChannelIsActive(handle) == BASS_STATUS_PLAYING; }, 5000));
    EXPECT_GE(requestCount(moved, "http", "tone440.mp3"), 1);
    BASS_StreamFree(handle);
    stopTestServer(moved);
}

// Debian's icecast2 behind each kind of playlist: it plays, and after a restart of the server
// and its source the same stream plays again, through the playlist.
TEST_F(Playlists, IcecastBehindEachKindOfPlaylistPlaysAndComesBack) {
    if (access("/usr/bin/icecast2", X_OK) != 0) GTEST_SKIP() << "icecast2 is not installed";
    IcecastStation ice;
    ASSERT_TRUE(startIcecast(ice));
    std::string mount = icecastMount(ice);
    serveFile(web, "ice.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + mount + "\n");
    serveFile(web, "ice.m3u", "#EXTM3U\n#EXTINF:-1,Koveline\n" + mount + "\n");
    serveFile(web, "ice.xspf",
              "<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
              "<trackList><track><location>" +
                  mount + "</location></track></trackList></playlist>");
    uint32_t kept = 0;
    for (const char *path : {"ice.m3u", "ice.xspf", "ice.pls"}) {
        uint32_t handle = BASS_StreamCreateURL(nginxUrl(web, path).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(handle, 0u) << path << ": code " << BASS_ErrorGetCode();
        EXPECT_EQ(servedUrl(handle), mount) << path;
        ASSERT_TRUE(BASS_ChannelPlay(handle, 0));
        EXPECT_TRUE(
            waitUntil([&] { return BASS_ChannelIsActive(handle) == BASS_STATUS_PLAYING; }, 5000))
            << path;
        if (kept) BASS_StreamFree(kept);
        kept = handle;
    }
    stopIcecast(ice, true);
    ASSERT_TRUE(startIcecast(ice));
    double back = nowMs();
    // The buffer may still be playing: wait until the restarted server counts the stream as its
    // listener.
    EXPECT_TRUE(waitUntil(
        [&] {
            return BASS_ChannelIsActive(kept) == BASS_STATUS_PLAYING &&
                   loopbackGet(ice.port, "/status-json.xsl").find("\"listeners\":1") !=
                       std::string::npos;
        },
        10000))
        << "not playing from the restarted icecast2 10 s after it came back";
    std::printf("[ figure ] icecast2 restarted behind a .pls: playing %.0f ms after it answered\n",
                nowMs() - back);
    BASS_StreamFree(kept);
    stopIcecast(ice);
}

// A redirect to another host: the library says where the stream came from.
TEST_F(Playlists, RedirectNamesTheServerThatServedTheStream) {
    uint32_t handle = BASS_StreamCreateURL(nginxUrl(web, "moved").c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(handle, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(servedUrl(handle), streamUrl(stream, "http", "tone440.mp3"));
    BASS_StreamFree(handle);
}

// A certificate that does not verify is refused with its own code, and stderr says why and
// for which host; the same address over plain HTTP plays.
TEST_F(Playlists, UntrustedCertificateIsRefusedWithItsOwnCode) {
    serveFile(web, "untrusted.m3u", streamUrl(stream, "http", "tone440.mp3") + "\n");
    std::string url = "https://127.0.0.1:" + std::to_string(web.tlsPort) + "/untrusted.m3u";
    StderrCapture capture;
    startCapture(capture);
    uint32_t handle = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
    int code = BASS_ErrorGetCode();
    std::string said = stopCapture(capture);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(code, BASS_ERR_CERTIFICATE);
    EXPECT_NE(said.find(url), std::string::npos) << said;
    EXPECT_NE(said.find("certificate"), std::string::npos) << said;
    handle = BASS_StreamCreateURL(nginxUrl(web, "untrusted.m3u").c_str(), 0, 0, nullptr, nullptr);
    EXPECT_NE(handle, 0u) << BASS_ErrorGetCode();
    BASS_StreamFree(handle);
}

} // namespace
