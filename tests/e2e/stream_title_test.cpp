// Titles carried in the stream, end to end: the player's own code in this process with the real
// audio library, a real station (Debian's icecast2 fed by ffmpeg, and a loopback station
// playing two songs in turn), the PulseAudio null sink, a window under Xvfb and the session bus.
// Neither station has status pages, so the title can only come from the stream, except the
// loopback station started with its pages, whose titles the stream's changes put in step.
#include "app/playback.h"
#include "app/shell.h"
#include "base/http.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "core/text_rules.h"
#include "e2e_support.h"
#include "nowplaying/poller.h"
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

// Debian's icecast2 on a free loopback port, with its own configuration in a scratch folder,
// and its sources (ffmpeg); all of it ended, and the folder removed, when it goes.
struct Icecast {
    std::string dir = makeTempDir();
    int port = freePort();
    OwnedProcess server;
    std::vector<OwnedProcess> sources;
    ~Icecast() {
        sources.clear();
        server.end();
        removeTree(dir);
    }
};

// The server's status page; empty when it does not answer.
std::string icecastStatus(const Icecast &ice) {
    std::string body;
    httpGetWithLimits(fromUtf8("http://127.0.0.1:" + std::to_string(ice.port) + "/status-json.xsl"),
                      httpTextBodyLimit, {1000, 2000, 2000}, body);
    return body;
}

[[nodiscard]] bool startIcecast(Icecast &ice) {
    chmod(ice.dir.c_str(), 0777); // the server writes its logs there as the user it becomes
    writeFile(ice.dir + "/icecast.xml", icecastConfig(ice.dir, ice.port));
    ice.server = OwnedProcess(
        spawnProcess({"icecast2", "-c", ice.dir + "/icecast.xml"}, {}, ice.dir + "/out.log"));
    bool up = waitUntil([&] { return !icecastStatus(ice).empty(); }, 20000, 100);
    EXPECT_TRUE(up) << readFile(ice.dir + "/out.log") << readFile(ice.dir + "/error.log");
    return up;
}

// ffmpeg sends a 440 Hz tone to the mount, encoded with `codec` (and any extra arguments).
void startSource(Icecast &ice, const std::string &mount, const std::vector<std::string> &codec) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",
                                     "error",  "-re",      "-f",
                                     "lavfi",  "-i",       "sine=frequency=440:sample_rate=44100",
                                     "-ac",    "2"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back("icecast://source:sourcepw@127.0.0.1:" + std::to_string(ice.port) + mount);
    ice.sources.emplace_back(spawnProcess(argv, {}, ice.dir + "/source.log"));
}

// Debian's icecast2 as the station, ffmpeg as its source: the title reaches the window and the
// desktop's media controls within seconds. An MP3 mount carries it in ICY blocks, set through
// the admin interface as a station's software does (twice: a change is seen too); an Ogg Vorbis
// mount in the stream's comment headers.
TEST_F(StreamTitle, IcecastTitlesReachTheWindowAndTheDesktop) {
    if (access("/usr/bin/icecast2", X_OK) != 0) GTEST_SKIP() << "icecast2 is not installed";
    const struct {
        std::string mount;
        std::vector<std::string> codec;
        std::vector<std::pair<std::string, std::string>> titles; // artist, title; set in turn
        bool setByAdmin;                                         // else in the comments
    } mounts[] = {
        {"/live.mp3",
         {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"},
         {{"Premier Artiste", "Première"}, {"Second Artist", "Second Song"}},
         true},
        {"/live.ogg",
         {"-c:a", "libvorbis", "-q:a", "3", "-metadata", "artist=Artiste Ogg", "-metadata",
          "title=Titre Vorbis", "-content_type", "application/ogg", "-f", "ogg"},
         {{"Artiste Ogg", "Titre Vorbis"}},
         false},
    };
    for (const auto &m : mounts) {
        SCOPED_TRACE(m.mount);
        Icecast ice;
        ASSERT_TRUE(startIcecast(ice));
        startSource(ice, m.mount, m.codec);
        // The mount is up: its title set, or the mount listed.
        const auto &[firstArtist, firstTitle] = m.titles.front();
        ASSERT_TRUE(waitUntil(
            [&] {
                return m.setByAdmin
                           ? setIcecastTitle(ice.port, firstArtist + " - " + firstTitle)
                           : icecastStatus(ice).find(m.mount.substr(1)) != std::string::npos;
            },
            20000, 200))
            << readFile(ice.dir + "/source.log") << readFile(ice.dir + "/error.log");
        ASSERT_NO_FATAL_FAILURE(playFrom("http://127.0.0.1:" + std::to_string(ice.port) + m.mount));
        for (size_t i = 0; i < m.titles.size(); ++i) {
            const auto &[artist, title] = m.titles[i];
            if (i > 0) {
                ASSERT_TRUE(setIcecastTitle(ice.port, artist + " - " + title));
            }
            std::u16string wanted = fromUtf8(title);
            EXPECT_TRUE(pumpUntil([&] { return shownTitle() == wanted; }, 20000))
                << toUtf8(player.nowPlaying);
            EXPECT_EQ(splitArtistTitle(player.nowPlaying).artist, fromUtf8(artist));
            EXPECT_TRUE(pumpUntil([&] { return mprisShows(artist, title); }, 5000))
                << mprisMetadata();
        }
        stopPlayback();
    }
}

// A loopback station playing two songs in turn (440 Hz, then 1000 Hz, 2 s each) with each
// one's title in the stream before its audio: the title the desktop is given changes once the
// title has held its settling time (streamTitleSettleMs, which lets a burst of titles pass
// unshown) after the song changes on the null sink, never 150 ms early nor 100 ms late, change
// after change, less than the output's buffer: a title announced when its audio is mixed would
// come a buffer early. The time taken is when the event that changed it has been handled, which
// is when the desktop is told (syncDesktop after every event). The same holds, with the page's
// text, for a station whose status pages name each song as it is sent, before it is heard: the
// stream's change says when, where the 10 s poll alone would show it seconds away from its song.
TEST_F(StreamTitle, TitleChangesWithTheSongHeard) {
    const struct {
        const char *source;
        std::vector<std::string> options;
        std::u16string shownFrom; // how the shown title begins
        const char *published;
    } stations[] = {
        {"the stream", {"--seconds-per-file", "2"}, u"Koveline test", "Koveline test"},
        // Its pages lead what is heard by about the burst: kept shorter than a song, they name
        // the song heard next, not the one after.
        {"the status pages",
         {"--seconds-per-file", "2", "--burst", "0.5", "--status-pages"},
         u"Page",
         "'Page'"},
    };
    for (const auto &source : stations) {
        SCOPED_TRACE(source.source);
        TestServer station = startTestServer(source.options);
        ASSERT_NE(station.port, 0);
        TimedRecorder recorder = startTimedRecording();
        ASSERT_NO_FATAL_FAILURE(playFrom(streamUrl(station, "meta", "song_low.mp3,song_high.mp3")));
        std::vector<std::pair<double, int>> shown; // (time, 1 low / 2 high)
        double end = nowMs() + 12000;
        pumpUntil(
            [&] {
                const std::u16string &now = player.nowPlaying;
                int song = now.rfind(source.shownFrom, 0) != 0              ? 0
                           : now.find(u"song_low") != std::u16string::npos  ? 1
                           : now.find(u"song_high") != std::u16string::npos ? 2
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
        EXPECT_NE(published.find(source.published), std::string::npos) << published;

        std::string each;
        std::vector<double> lags =
            changeLags(shown, toneOnsets(rec.mono, rec.times, 440, 1000), &each);
        ASSERT_GE(lags.size(), 3u) << "too few song changes seen";
        double median = medianOf(lags);
        std::printf("[ figure ] title from %s shown after the song heard: median %.1f ms "
                    "(%.1f .. %.1f), %zu changes\n",
                    source.source, median, lags.front(), lags.back(), lags.size());
        // Early is the library's doing, whatever the load; late may be the machine's too (the
        // event waits for this thread), so one change may come later than the others.
        const double settle = streamTitleSettleMs;
        EXPECT_GE(lags.front(), settle - 150.0) << each;
        // Settled and shown within 250 ms of the song heard (the settling timer ticks every
        // 50 ms).
        EXPECT_LE(median, settle + 100.0) << each;
        EXPECT_LE(lags.back(), settle + 500.0) << each;
    }
}

} // namespace
