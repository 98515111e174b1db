// Titles carried in the stream, end to end: the player's own code in this process with the real
// audio library, a real station (Debian's icecast2 fed by ffmpeg, and a loopback station
// playing two songs in turn), the PulseAudio null sink, a window under Xvfb and the session bus.
// Neither station has status pages, so the title can only come from the stream.
#include "app/playback.h"
#include "app/shell.h"
#include "base/http.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "core/text_rules.h"
#include "e2e_support.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "tests/audiolib/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The title the desktop's media controls read (xesam:artist and xesam:title of Metadata), asked
// over the session bus by another process, as a desktop asks.
std::string mprisMetadata() {
    return runCommand({"gdbus", "call", "--session", "--dest",
                       "org.mpris.MediaPlayer2.koveline_player", "--object-path",
                       "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get",
                       "org.mpris.MediaPlayer2.Player", "Metadata"},
                      5000);
}

bool mprisShows(const std::string &artist, const std::string &title) {
    std::string m = mprisMetadata();
    return m.find("'xesam:title': <'" + title + "'>") != std::string::npos &&
           m.find("'xesam:artist': <['" + artist + "']>") != std::string::npos;
}

std::u16string shownTitle() {
    return splitArtistTitle(player.nowPlaying).title;
}

class StreamTitle : public ::testing::Test {
  protected:
    static inline bool started = false;
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {
        if (started) shutDown();
    }
    void SetUp() override {
        if (!haveTestSoundServer()) GTEST_SKIP() << "needs scripts/with-test-env";
    }
    // Points the player at url and presses play (the first time, starts the player).
    void playFrom(const std::string &url) {
        if (player.streamHandle) stopPlayback();
        setLoopbackStreamUrl(url);
        if (!started) {
            ASSERT_TRUE(startUp());
            started = true;
            ASSERT_TRUE(findMainWindow(30000));
        }
        player.nowPlaying.clear();
        startPlayback();
        ASSERT_NE(player.streamHandle, 0u) << url;
        ASSERT_TRUE(pumpUntil([] { return streamIsLive(); }, 30000));
    }
};

std::string icecastConfig(const std::string &dir, int port) {
    // Run as root (CI), icecast2 refuses to go on unless told which user to become.
    std::string owner = getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group>"
                                        "</changeowner>"
                                      : "";
    return "<icecast><location>loopback</location><admin>test@localhost</admin>"
           "<limits><clients>20</clients><sources>2</sources><burst-size>65535</burst-size>"
           "<source-timeout>10</source-timeout></limits>"
           "<authentication><source-password>sourcepw</source-password>"
           "<admin-user>admin</admin-user><admin-password>adminpw</admin-password>"
           "</authentication><hostname>127.0.0.1</hostname>"
           "<listen-socket><port>" +
           std::to_string(port) +
           "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
           "<paths><basedir>/usr/share/icecast2</basedir><logdir>" +
           dir +
           "</logdir><webroot>/usr/share/icecast2/web</webroot>"
           "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
           "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
           "<loglevel>3</loglevel></logging><security><chroot>0</chroot>" +
           owner + "</security></icecast>";
}

// Sets the mount's title through the server's admin interface (basic authentication), as a
// station's software does.
bool setIcecastTitle(int port, const std::string &song) {
    std::string out = runCommand(
        {"python3", "-c",
         "import base64, sys, urllib.parse, urllib.request\n"
         "url = 'http://127.0.0.1:%s/admin/metadata?mount=/live.mp3&mode=updinfo&song=%s' % "
         "(sys.argv[1], urllib.parse.quote(sys.argv[2]))\n"
         "request = urllib.request.Request(url, headers={'Authorization': 'Basic ' + "
         "base64.b64encode(b'admin:adminpw').decode()})\n"
         "print(urllib.request.urlopen(request, timeout=4).read().decode())\n",
         std::to_string(port), song},
        8000);
    return out.find("<return>1</return>") != std::string::npos;
}

// Debian's icecast2 on a free loopback port, with its own configuration in a scratch folder.
struct Icecast {
    std::string dir;
    int port = 0;
    pid_t server = -1;
    std::vector<pid_t> sources;
};

void startIcecast(Icecast &ice) {
    ice.dir = makeTempDir();
    chmod(ice.dir.c_str(), 0777); // the server writes its logs there as the user it becomes
    ice.port = freePort();
    writeFile(ice.dir + "/icecast.xml", icecastConfig(ice.dir, ice.port));
    ice.server =
        spawnProcess({"icecast2", "-c", ice.dir + "/icecast.xml"}, {}, ice.dir + "/out.log");
    ASSERT_GT(ice.server, 0);
    std::string body;
    ASSERT_TRUE(waitUntil(
        [&] {
            return httpGetWithLimits(
                fromUtf8("http://127.0.0.1:" + std::to_string(ice.port) + "/status-json.xsl"),
                httpTextBodyLimit, {1000, 2000, 2000}, body);
        },
        20000, 100))
        << readFile(ice.dir + "/out.log") << readFile(ice.dir + "/error.log");
}

// ffmpeg sends a 440 Hz tone to the mount, encoded with `codec` (and any extra arguments).
void startSource(Icecast &ice, const std::string &mount, const std::vector<std::string> &codec) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",
                                     "error",  "-re",      "-f",
                                     "lavfi",  "-i",       "sine=frequency=440:sample_rate=44100",
                                     "-ac",    "2"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back("icecast://source:sourcepw@127.0.0.1:" + std::to_string(ice.port) + mount);
    pid_t source = spawnProcess(argv, {}, ice.dir + "/source.log");
    ASSERT_GT(source, 0);
    ice.sources.push_back(source);
}

void stopIcecast(Icecast &ice) {
    for (pid_t source : ice.sources) {
        kill(source, SIGTERM);
        waitProcess(source, 5000);
    }
    if (ice.server > 0) {
        kill(ice.server, SIGTERM);
        waitProcess(ice.server, 10000);
    }
    removeTree(ice.dir);
}

// Debian's icecast2 as the station, ffmpeg as its source: titles set through the admin
// interface reach the window and the desktop's media controls within seconds, twice.
TEST_F(StreamTitle, IcecastTitlesReachTheWindowAndTheDesktop) {
    if (access("/usr/bin/icecast2", X_OK) != 0) GTEST_SKIP() << "icecast2 is not installed";
    Icecast ice;
    startIcecast(ice);
    startSource(ice, "/live.mp3",
                {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"});
    ASSERT_TRUE(waitUntil([&] { return setIcecastTitle(ice.port, "Premier Artiste - Première"); },
                          20000, 200))
        << readFile(ice.dir + "/source.log") << readFile(ice.dir + "/error.log");

    playFrom("http://127.0.0.1:" + std::to_string(ice.port) + "/live.mp3");
    EXPECT_TRUE(pumpUntil([] { return shownTitle() == u"Première"; }, 20000))
        << toUtf8(player.nowPlaying);
    EXPECT_EQ(splitArtistTitle(player.nowPlaying).artist, u"Premier Artiste");
    EXPECT_TRUE(pumpUntil([] { return mprisShows("Premier Artiste", "Première"); }, 5000))
        << mprisMetadata();

    ASSERT_TRUE(setIcecastTitle(ice.port, "Second Artist - Second Song"));
    EXPECT_TRUE(pumpUntil([] { return shownTitle() == u"Second Song"; }, 20000))
        << toUtf8(player.nowPlaying);
    EXPECT_TRUE(pumpUntil([] { return mprisShows("Second Artist", "Second Song"); }, 5000))
        << mprisMetadata();
    stopPlayback();
    stopIcecast(ice);
}

// An Ogg Vorbis mount carries its title in the stream's comment headers, not in ICY blocks.
TEST_F(StreamTitle, IcecastOggMountShowsTheTitleOfItsComments) {
    if (access("/usr/bin/icecast2", X_OK) != 0) GTEST_SKIP() << "icecast2 is not installed";
    Icecast ice;
    startIcecast(ice);
    startSource(ice, "/live.ogg",
                {"-c:a", "libvorbis", "-q:a", "3", "-metadata", "artist=Artiste Ogg", "-metadata",
                 "title=Titre Vorbis", "-content_type", "application/ogg", "-f", "ogg"});
    std::string body;
    ASSERT_TRUE(waitUntil(
        [&] {
            httpGetWithLimits(
                fromUtf8("http://127.0.0.1:" + std::to_string(ice.port) + "/status-json.xsl"),
                httpTextBodyLimit, {1000, 2000, 2000}, body);
            return body.find("live.ogg") != std::string::npos;
        },
        20000, 200))
        << readFile(ice.dir + "/source.log");
    playFrom("http://127.0.0.1:" + std::to_string(ice.port) + "/live.ogg");
    EXPECT_TRUE(pumpUntil([] { return shownTitle() == u"Titre Vorbis"; }, 20000))
        << toUtf8(player.nowPlaying);
    EXPECT_TRUE(pumpUntil([] { return mprisShows("Artiste Ogg", "Titre Vorbis"); }, 5000))
        << mprisMetadata();
    stopPlayback();
    stopIcecast(ice);
}

double goertzel(const std::vector<float> &x, size_t start, size_t length, double hz) {
    double coeff = 2 * std::cos(2 * M_PI * hz / 44100), s1 = 0, s2 = 0;
    for (size_t i = start; i < start + length; i++) {
        double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// A loopback station playing two songs in turn (440 Hz, then 1000 Hz, 2 s each) with each one's
// title in the stream before its audio, and no status pages: the title the desktop is given
// changes within 0.5 s of the song changing on the null sink, change after change. The time
// taken is when the event that changed it has been handled, which is when the desktop is told
// (syncDesktop after every event).
TEST_F(StreamTitle, TitleChangesWithTheSongHeard) {
    TestServer station = startTestServer({"--seconds-per-file", "2"});
    ASSERT_NE(station.port, 0);
    MonitorRecorder *recorder = startTimedRecording();
    playFrom(streamUrl(station, "meta", "song_low.mp3,song_high.mp3"));
    std::vector<std::pair<double, int>> shown; // (time, 1 low / 2 high)
    double end = nowMs() + 12000;
    pumpUntil(
        [&] {
            int song = player.nowPlaying.find(u"song_low") != std::u16string::npos    ? 1
                       : player.nowPlaying.find(u"song_high") != std::u16string::npos ? 2
                                                                                      : 0;
            if (song && (shown.empty() || shown.back().second != song))
                shown.emplace_back(nowMs(), song);
            return nowMs() > end;
        },
        20000);
    TimedRecording rec = stopTimedRecording(recorder);
    std::string published = mprisMetadata();
    stopPlayback();
    stopTestServer(station);
    ASSERT_GT(rec.mono.size(), 44100u) << "parec failed";
    EXPECT_NE(published.find("Koveline test"), std::string::npos) << published;

    std::vector<std::pair<double, int>> heard; // when each song begins to be heard
    int last = 0, run = 0, candidate = 0;
    double candidateAt = 0;
    for (size_t start = 0; start + 441 < rec.mono.size(); start += 441) {
        double low = goertzel(rec.mono, start, 441, 440);
        double high = goertzel(rec.mono, start, 441, 1000);
        int tone = std::max(low, high) < 100 ? 0 : low > high ? 1 : 2;
        if (tone == 0 || tone == last) {
            run = 0;
            continue;
        }
        if (tone != candidate) {
            candidate = tone;
            candidateAt = rec.times[start];
            run = 0;
        }
        if (++run == 5) {
            heard.emplace_back(candidateAt, tone);
            last = tone;
        }
    }
    std::string each;
    std::vector<double> lags;
    for (size_t i = 1; i < shown.size(); i++) { // the first title comes with the first sound
        double best = 1e9;
        for (const auto &[t, tone] : heard)
            if (tone == shown[i].second && std::fabs(shown[i].first - t) < std::fabs(best))
                best = shown[i].first - t;
        lags.push_back(best);
        each += " " + std::to_string(int(std::lround(best))) + ";";
    }
    ASSERT_GE(lags.size(), 3u) << "too few song changes seen";
    std::sort(lags.begin(), lags.end());
    std::printf("[ figure ] title shown after the song heard: median %.1f ms (%.1f .. %.1f), "
                "%zu changes\n",
                lags[lags.size() / 2], lags.front(), lags.back(), lags.size());
    EXPECT_GE(lags.front(), -500.0) << each;
    EXPECT_LE(lags.back(), 500.0) << each;
}

} // namespace
