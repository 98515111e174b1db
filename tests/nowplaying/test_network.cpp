// The GET service, the status-page chain, the poll's retry rule and the cover lookup against
// real loopback servers: one HTTP server for status pages and images, two HTTPS stand-ins for
// the search services with a certificate that only this test trusts.
#include "loopback_server.h"

#include "base/http.h"
#include "base/image.h"
#include "base/system.h"
#include "base/text.h"
#include "core/player_state.h"
#include "core/screen_layout.h"
#include "nowplaying/cover_lookup.h"
#include "nowplaying/poll_budget.h"
#include "nowplaying/poller.h"
#include "support/loopback_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using Requests = std::vector<std::string>;

// A 4 x 4 RGB PNG.
const std::string pngBytes(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00"
    "\x00\x04\x08\x02\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63"
    "\x38\xe0\xa0\x00\x47\x0c\xc4\x71\x00\xde\x43\x12\x01\x53\xae\x4e\x3f\x00\x00\x00\x00\x49"
    "\x45\x4e\x44\xae\x42\x60\x82",
    73);

const char *emptyItunes = "{\"resultCount\":0,\"results\":[]}";
const char *emptyDeezer = "{\"data\":[],\"total\":0}";

std::u16string u16(const std::string &text) {
    return fromUtf8(text);
}

class Network : public ::testing::Test {
  protected:
    static inline std::string certFolder;
    static inline LoopbackServer status, itunes, deezer;

    static void SetUpTestSuite() {
        certFolder = makeTempDir();
        launchLoopbackServer(status);
        launchLoopbackServer(itunes, certFolder); // one of the two makes the certificates
        launchLoopbackServer(deezer, certFolder);
        for (LoopbackServer *server : {&status, &itunes, &deezer})
            awaitLoopbackServer(*server);
        setHttpTrustedCaFileForTests(certFolder + "/ca.pem");
    }
    static void TearDownTestSuite() {
        stopLoopbackServer(status);
        stopLoopbackServer(itunes);
        stopLoopbackServer(deezer);
        std::filesystem::remove_all(certFolder);
        setHttpTrustedCaFileForTests("");
    }

    void SetUp() override {
        ASSERT_GT(status.port, 0);
        ASSERT_GT(itunes.port, 0);
        for (LoopbackServer *server : {&status, &itunes, &deezer}) {
            clearRoutes(*server);
            takeRequests(*server);
        }
        setLoopbackSearchHosts("127.0.0.1:" + std::to_string(itunes.port),
                               "127.0.0.1:" + std::to_string(deezer.port));
        setRoute(itunes, "/search", emptyItunes);
        setRoute(deezer, "/search", emptyDeezer);
        setHttpTrustedCaFileForTests(certFolder + "/ca.pem");
        resetPlayerState();
        initLayout();
        player.serverBaseUrl = u16(status.origin);
    }
    void TearDown() override {
        freeImage(player.coverImage);
        freeImage(player.coverScaled);
        player.coverImage = player.coverScaled = nullptr;
    }

    static std::string get(const std::string &path, size_t maxBytes = httpTextBodyLimit,
                           bool *ok = nullptr) {
        std::string body = "stale";
        bool got = httpGet(u16(status.origin + path), maxBytes, body);
        if (ok) *ok = got;
        if (!got) {
            EXPECT_EQ(body, "");
        }
        return body;
    }

    // Shows a stand-in cover, as if an earlier lookup had succeeded.
    static void showCover() {
        player.coverImage = new Image{1, 1, {1, 2, 3, 4}};
        player.coverScaled = new Image{1, 1, {1, 2, 3, 4}};
    }
    static bool decoderAvailable() {
        Image *image =
            decodeImage(reinterpret_cast<const uint8_t *>(pngBytes.data()), pngBytes.size());
        freeImage(image);
        return image != nullptr;
    }
};

// ---- GET ----

TEST_F(Network, GetReturnsBodiesWhateverTheStatus) {
    setRoute(status, "/ok", "fine");
    setRoute(status, "/missing", "<html>gone</html>", {"body", 404});
    setRoute(status, "/broken", "oops", {"body", 500});
    setRoute(status, "/empty", "");
    setRoute(status, "/moved", "/ok", {"redirect", 302});
    setRoute(status, "/agent", "", {"agent", 200});
    bool ok = false;
    EXPECT_EQ(get("/ok", httpTextBodyLimit, &ok), "fine");
    EXPECT_TRUE(ok);
    EXPECT_EQ(get("/missing"), "<html>gone</html>");
    EXPECT_EQ(get("/broken"), "oops");
    EXPECT_EQ(get("/empty", httpTextBodyLimit, &ok), "");
    EXPECT_TRUE(ok); // an empty body is a response
    EXPECT_EQ(get("/moved"), "fine");
    EXPECT_EQ(get("/agent"), "Mozilla/5.0 Gecko/41.0 Firefox/41.0");
    EXPECT_EQ(takeRequests(status),
              (Requests{"/ok", "/missing", "/broken", "/empty", "/moved", "/ok", "/agent"}));
}

TEST_F(Network, GetWithoutCompleteResponseGivesNothing) {
    setRoute(status, "/close", "", {"close", 200});
    bool ok = true;
    get("/close", httpTextBodyLimit, &ok);
    EXPECT_FALSE(ok);

    // Port 1 on loopback: nothing listens there, the connection is refused.
    std::string body;
    EXPECT_FALSE(httpGet(u"http://127.0.0.1:1/x", httpTextBodyLimit, body));
    EXPECT_FALSE(httpGet(u"", httpTextBodyLimit, body));
    EXPECT_FALSE(httpGet(u"ftp://127.0.0.1/x", httpTextBodyLimit, body));
    setRoute(status, "/to-file", "file:///etc/hostname", {"redirect", 302});
    get("/to-file", httpTextBodyLimit, &ok);
    EXPECT_FALSE(ok);
    takeRequests(status);
    setRoute(status, "/loop", "/loop", {"redirect", 302}); // ends after 20 redirects
    get("/loop", httpTextBodyLimit, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(takeRequests(status).size(), 21u);
}

// Bodies over the cap count as no response, with or without a declared length.
TEST_F(Network, GetCapsBodies) {
    std::string exact(1000, 'x');
    setRoute(status, "/exact", exact);
    setRoute(status, "/exact-nolength", exact, {"nolength", 200});
    setRoute(status, "/over", exact + "y");
    setRoute(status, "/over-nolength", exact + "y", {"nolength", 200});
    bool ok = false;
    EXPECT_EQ(get("/exact", 1000, &ok), exact);
    EXPECT_TRUE(ok);
    EXPECT_EQ(get("/exact-nolength", 1000, &ok), exact);
    EXPECT_TRUE(ok);
    get("/over", 1000, &ok);
    EXPECT_FALSE(ok);
    get("/over-nolength", 1000, &ok);
    EXPECT_FALSE(ok);

    // The product cap of status pages: a stats page of 1 MiB + 1 byte is no response, and the
    // chain moves on to the status page.
    std::string huge =
        "{\"songtitle\":\"Huge\",\"pad\":\"" + std::string(httpTextBodyLimit, ' ') + "\"}";
    setRoute(status, "/stats", huge, {"nolength", 200});
    setRoute(status, "/7.html", "1,1,1,1,1,128,Small<");
    EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"Small");

    // Images may be sixteen times larger.
    std::string image(httpImageBodyLimit, 'i');
    setRoute(status, "/image", image, {"nolength", 200});
    EXPECT_EQ(get("/image", httpImageBodyLimit, &ok).size(), httpImageBodyLimit);
    EXPECT_TRUE(ok);
    setRoute(status, "/image", image + "i", {"nolength", 200});
    get("/image", httpImageBodyLimit, &ok);
    EXPECT_FALSE(ok);
}

// A server that never answers, or trickles a byte a second, is abandoned at the limits.
TEST_F(Network, GetAbandonsStalledAndSlowTransfers) {
    setRoute(status, "/silent", "", {"silent", 200});
    setRoute(status, "/trickle", std::string(100, 'x'), {"trickle", 200});
    HttpLimits limits;
    limits.stallMs = 1000;
    limits.totalMs = 30000;
    std::string body;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(httpGetWithLimits(u16(status.origin + "/silent"), 1000, limits, body));
    auto silentTook = std::chrono::steady_clock::now() - start;
    EXPECT_GE(silentTook, std::chrono::milliseconds(900));
    EXPECT_LT(silentTook, std::chrono::seconds(20)); // far below the 120 s the server waits

    // One byte a second is not a stall; the total limit ends it.
    limits.stallMs = 15000;
    limits.totalMs = 2500;
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(httpGetWithLimits(u16(status.origin + "/trickle"), 1000, limits, body));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(body, "");
}

// ---- the status-page chain ----

TEST_F(Network, StatsPageAloneWhenItHasTheTitle) {
    setRoute(status, "/stats?json=1", "{\"songtitle\":\" Abc\\t- Def \\r\\n\"}");
    setRoute(status, "/7.html", "1,1,1,1,1,128,Other<");
    EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"Abc - Def");
    EXPECT_EQ(takeRequests(status), (Requests{"/stats?json=1"}));
}

// The title of "/7.html" follows the sixth comma and may hold commas; the bit rate before it
// is never taken for a title.
TEST_F(Network, SevenHtmlTitleAfterTheSixthComma) {
    setRoute(status, "/stats?json=1", "<html>Not found</html>", {"body", 404});
    setRoute(status, "/7.html",
             "<html><body>3,1,9,500,2,128,Earth, Wind & Fire - September</body></html>");
    EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"Earth, Wind & Fire - September");
    EXPECT_EQ(takeRequests(status), (Requests{"/stats?json=1", "/7.html"}));

    // Five commas: the first page gives nothing (not "128"), the stream-id page is asked.
    setRoute(status, "/7.html", "<html><body>3,1,9,500,2,128</body></html>");
    setRoute(status, "/7.html?sid=1", "<html><body>3,1,9,500,2,128,Abc - Def</body></html>");
    EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"Abc - Def");
    EXPECT_EQ(takeRequests(status), (Requests{"/stats?json=1", "/7.html", "/7.html?sid=1"}));
}

// "/7.html" is HTML and its references are decoded; the JSON page's text is taken as it is.
TEST_F(Network, StatusPageReferencesAreDecodedNotTheStatsPages) {
    setRoute(status, "/stats?json=1", "{\"songtitle\":\"Simon &amp; Garfunkel - Cecilia\"}");
    EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"Simon &amp; Garfunkel - Cecilia");
    setRoute(status, "/stats?json=1", "{}");
    setRoute(status, "/7.html",
             "<body>1,1,1,1,1,128,Simon &amp; Garfunkel - &#8220;Cecilia&#x201D;"
             "&#13;&#10;</body>");
    EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"Simon & Garfunkel - “Cecilia”");
    setRoute(status, "/7.html", "a,b StreamTitle='Tom &amp; Jerry';");
    setRoute(status, "/7.html?sid=1", "", {"close", 200});
    EXPECT_EQ(readSevenHtmlTitle(player.serverBaseUrl), u"Tom & Jerry");
    takeRequests(status);
}

TEST_F(Network, MarkerSearchIsTheLastResort) {
    // Four commas, the stream-id page gets no response: the marker is read from the first page.
    setRoute(status, "/7.html", "a,b,c,d,e StreamTitle='Abc - Def';");
    setRoute(status, "/7.html?sid=1", "", {"close", 200});
    EXPECT_EQ(readSevenHtmlTitle(player.serverBaseUrl), u"Abc - Def");
    EXPECT_EQ(takeRequests(status), (Requests{"/7.html", "/7.html?sid=1"}));

    // The stream-id page answered: its text replaces the first page's for the marker search.
    setRoute(status, "/7.html?sid=1", "StreamTitle='From sid';");
    EXPECT_EQ(readSevenHtmlTitle(player.serverBaseUrl), u"From sid");

    // A missing terminator gives nothing.
    setRoute(status, "/7.html?sid=1", "StreamTitle='Abc - Def");
    EXPECT_EQ(readSevenHtmlTitle(player.serverBaseUrl), u"");
    takeRequests(status);
}

TEST_F(Network, FirstStatusPageWithoutTextEndsTheSource) {
    setRoute(status, "/7.html?sid=1", "1,1,1,1,1,1,Never<");
    for (Route failing : {Route{"close", 200}, Route{"body", 200}}) {
        setRoute(status, "/7.html", "", failing);
        EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"");
        EXPECT_EQ(takeRequests(status), (Requests{"/stats?json=1", "/7.html"})) << failing.kind;
    }
}

// Bodies that are not valid UTF-8 are read as Windows-1252.
TEST_F(Network, NonUtf8BodiesAreWindows1252) {
    setRoute(status, "/stats?json=1", "{\"songtitle\":\"Beyonc\xe9 - D\xe9j\xe0 vu \x96 Live\"}");
    EXPECT_EQ(readStatsTitle(player.serverBaseUrl), u"Beyoncé - Déjà vu – Live");
    setRoute(status, "/7.html", "<body>1,1,1,1,1,128,Na\xefve \x80 Caf\xc3\xa9</body>");
    EXPECT_EQ(readSevenHtmlTitle(player.serverBaseUrl), u"Naïve € CafÃ©");
    setRoute(status, "/7.html", "<body>1,1,1,1,1,128,Caf\xc3\xa9 \xe2\x82\xac</body>");
    EXPECT_EQ(readSevenHtmlTitle(player.serverBaseUrl), u"Café €");
    takeRequests(status);
}

TEST_F(Network, HostileStatsPagesFallThrough) {
    setRoute(status, "/7.html", "1,1,1,1,1,128,Fallback<");
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string &stats :
         {deep, std::string("{\"streams\":{\"songtitle\":\"Abc\"}}"),
          std::string("{\"songtitle\":1,\"song\":[],\"streams\":[7]}"),
          std::string("{\"songtitle\":\"Abc\""), std::string("\0{}", 3), std::string("")}) {
        setRoute(status, "/stats?json=1", stats);
        EXPECT_EQ(fetchNowPlayingTitle(player.serverBaseUrl), u"Fallback") << stats.substr(0, 40);
    }
    takeRequests(status);
}

// ---- the poll and its retry rule ----

TEST_F(Network, PollStartsOneLookupPerTitleChange) {
    setRoute(status, "/stats?json=1", "{\"songtitle\":\"Abc - Def\"}");
    pollNowPlayingAt(100000);
    EXPECT_EQ(player.nowPlaying, u"Abc - Def");
    EXPECT_EQ(player.coverQuery, u"Abc - Def");
    EXPECT_EQ(player.lastCoverAttempt, 100000);
    EXPECT_EQ(player.coverFailures, 1); // both services found nothing
    EXPECT_EQ(takeRequests(itunes).size(), 1u);
    EXPECT_EQ(takeRequests(deezer).size(), 1u);

    pollNowPlayingAt(101000); // same title, too soon for a retry
    EXPECT_TRUE(takeRequests(itunes).empty());

    setRoute(status, "/stats?json=1", "{\"songtitle\":\"abc - def\"}"); // case counts
    pollNowPlayingAt(102000);
    EXPECT_EQ(player.nowPlaying, u"abc - def");
    EXPECT_EQ(takeRequests(itunes).size(), 1u);
    EXPECT_EQ(player.coverFailures, 2);

    // An empty chain changes nothing, and a retry needs the full spacing.
    clearRoutes(status);
    pollNowPlayingAt(102000 + coverRetrySpacingMs - 1);
    EXPECT_EQ(player.nowPlaying, u"abc - def");
    EXPECT_TRUE(takeRequests(itunes).empty());
    pollNowPlayingAt(102000 + coverRetrySpacingMs);
    EXPECT_EQ(player.lastCoverAttempt, 102000 + coverRetrySpacingMs);
    EXPECT_EQ(takeRequests(itunes).size(), 1u);
    EXPECT_EQ(player.coverFailures, 3);

    // Three failures: no more retries, however long the wait...
    pollNowPlayingAt(1000000);
    EXPECT_TRUE(takeRequests(itunes).empty());
    // ...but a title change still looks up.
    setRoute(status, "/stats?json=1", "{\"songtitle\":\"Ghi - Jkl\"}");
    pollNowPlayingAt(1000001);
    EXPECT_EQ(takeRequests(itunes).size(), 1u);
    EXPECT_EQ(player.coverFailures, 4);
    EXPECT_EQ(player.nowPlaying, u"Ghi - Jkl");
}

// A status host that does not connect, or answers too slowly, ends the poll's chain at its
// first request; the poll holds the window a few seconds at most and the next polls back off.
TEST_F(Network, AStatusHostThatDoesNotAnswerEndsThePollAndPollsBackOff) {
    using Clock = std::chrono::steady_clock;
    setRoute(status, "/stats?json=1", "", {"silent", 200});
    setRoute(status, "/7.html", "1,1,1,1,1,128,Never asked<");
    player.coverQuery = u"Abc - Def"; // a retry would be due, but the budget is spent
    auto start = Clock::now();
    pollNowPlayingAt(100000);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(pollBudgetMs - 100));
    EXPECT_LT(took, std::chrono::seconds(14)); // the stall limit alone would take 15 s a page
    EXPECT_EQ(takeRequests(status), (Requests{"/stats?json=1"}));
    EXPECT_TRUE(takeRequests(itunes).empty());
    EXPECT_EQ(player.pollFailures, 1);
    EXPECT_EQ(player.nextPollAt, 100000 + 20000);

    // Refused connections count as no answer too, and the waits grow to a minute.
    player.serverBaseUrl = u"http://127.0.0.1:1";
    struct Step {
        int64_t at;
        bool polls;
        int64_t failures, next;
    } steps[] = {
        {110000, false, 1, 120000}, // the next tick is skipped
        {119500, true, 2, 159500},  // due within the timer's slack
        {150000, false, 2, 159500}, {160000, true, 3, 220000},
        {220000, true, 4, 280000},  {280000, true, 5, 340000},
    };
    for (const Step &step : steps) {
        pollNowPlayingAt(step.at);
        EXPECT_EQ(player.pollFailures, step.failures) << step.at;
        EXPECT_EQ(player.nextPollAt, step.next) << step.at;
    }

    // One answer ends the back-off.
    player.serverBaseUrl = u16(status.origin);
    setRoute(status, "/stats?json=1", "{\"songtitle\":\"Ghi - Jkl\"}");
    pollNowPlayingAt(340000);
    EXPECT_EQ(player.nowPlaying, u"Ghi - Jkl");
    EXPECT_EQ(player.pollFailures, 0);
    EXPECT_EQ(player.nextPollAt, 0);
    takeRequests(status);
    takeRequests(itunes);
}

// A trickling status page and slow search services: the poll and its lookup still end within
// the budget, the lookup counting as failed.
TEST_F(Network, APollAndItsLookupShareTheBudget) {
    using Clock = std::chrono::steady_clock;
    setRoute(status, "/stats?json=1", "{\"songtitle\":\"Abc - Def\"}");
    setRoute(itunes, "/search", std::string(100, ' '), {"trickle", 200});
    auto start = Clock::now();
    pollNowPlayingAt(0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(14));
    EXPECT_EQ(player.nowPlaying, u"Abc - Def");
    EXPECT_EQ(player.coverFailures, 1);
    EXPECT_EQ(player.pollFailures, 0); // the status host answered
    EXPECT_EQ(takeRequests(itunes).size(), 1u);
    EXPECT_TRUE(takeRequests(deezer).empty()); // the budget was spent on the first service
    takeRequests(status);

    setRoute(status, "/stats?json=1", std::string(100, ' '), {"trickle", 200});
    start = Clock::now();
    pollNowPlayingAt(20000);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(14));
    EXPECT_EQ(takeRequests(status), (Requests{"/stats?json=1"}));
    EXPECT_EQ(player.pollFailures, 1);
    EXPECT_EQ(player.nowPlaying, u"Abc - Def"); // nothing is cleared
}

// ---- page titles in step with the songs heard in the stream ----

// The audio library as the poller asks it: a stream playing (or not), whose metadata heard
// last is streamTags.
std::string streamTags;
bool streamPlaying = true;
uint32_t fakeIsActive(uint32_t) {
    return streamPlaying ? BASS_STATUS_PLAYING : BASS_STATUS_STOPPED;
}
const char *fakeGetTags(uint32_t, uint32_t tags) {
    return tags == BASS_TAG_META && !streamTags.empty() ? streamTags.c_str() : nullptr;
}

// The stream's title changes to `title` and holds: what the title events and the settle timer
// do (noted, then settled once it has held).
void hearInStream(const std::string &title) {
    streamTags = "StreamTitle='" + title + "';";
    noteStreamTitle();
    std::this_thread::sleep_for(std::chrono::milliseconds(streamTitleSettleMs));
    settleStreamTitle(elapsedMilliseconds());
}

// A station whose status pages and stream both carry titles, in other words: the page's title
// is shown when the stream says its song is heard, whether the page named it first (it waits)
// or later (one poll at the change, or the next poll shows it at once); a burst of stream
// titles that never holds starts no poll; a page title waits for its song a bounded time only.
TEST_F(Network, PageTitlesAreShownWhenTheStreamSaysTheirSongIsHeard) {
    streamTags.clear();
    streamPlaying = true;
    player.streamHandle = 1;
    player.bass.channelIsActive = fakeIsActive;
    player.bass.channelGetTags = fakeGetTags;
    auto page = [](const std::string &title) {
        setRoute(status, "/stats?json=1", "{\"songtitle\":\"" + title + "\"}");
    };
    auto statusRequests = [] { return takeRequests(status).size(); };
    auto lookups = [] {
        takeRequests(deezer);
        return takeRequests(itunes).size();
    };

    page("A - One");
    pollNowPlayingAfterPlay();
    EXPECT_EQ(player.nowPlaying, u"A - One");
    EXPECT_EQ(statusRequests(), 1u);
    EXPECT_EQ(lookups(), 1u);
    // The stream's first title is the song the poll at the press found: nothing to ask.
    hearInStream("Stream - One");
    EXPECT_EQ(statusRequests(), 0u);

    // The page changed already when the song's change is heard: one poll, shown at once.
    page("B - Two");
    hearInStream("Stream - Two");
    EXPECT_EQ(player.nowPlaying, u"B - Two");
    EXPECT_EQ(statusRequests(), 1u);
    EXPECT_EQ(lookups(), 1u);

    // The page names the next song before it is heard: it waits, with no lookup, and is shown
    // when the stream's change holds, without another poll.
    page("C - Three");
    pollNowPlayingAt(elapsedMilliseconds());
    EXPECT_EQ(player.nowPlaying, u"B - Two");
    EXPECT_EQ(lookups(), 0u);
    statusRequests();
    hearInStream("Stream - Three");
    EXPECT_EQ(player.nowPlaying, u"C - Three");
    EXPECT_EQ(statusRequests(), 0u);
    EXPECT_EQ(lookups(), 1u);

    // The page trails the stream: the poll at the change finds nothing new; the next poll's new
    // title is of the song heard, shown at once. (Each time below, the spacing between polls at
    // the changes has passed.)
    player.songPollAt -= songPollSpacingMs;
    hearInStream("Stream - Four");
    EXPECT_EQ(statusRequests(), 1u);
    EXPECT_EQ(player.nowPlaying, u"C - Three");
    page("D - Four");
    pollNowPlayingAt(elapsedMilliseconds());
    EXPECT_EQ(player.nowPlaying, u"D - Four");
    statusRequests();

    // A burst of titles, none of which holds: no poll. Two that hold within the spacing: one.
    for (int i = 0; i < 50; ++i) {
        streamTags = "StreamTitle='Burst " + std::to_string(i) + "';";
        noteStreamTitle();
        EXPECT_TRUE(settleStreamTitle(elapsedMilliseconds()));
    }
    EXPECT_EQ(statusRequests(), 0u);
    player.songPollAt -= songPollSpacingMs;
    int64_t fifth = elapsedMilliseconds();
    hearInStream("Stream - Five");
    hearInStream("Stream - Six");
    // (Unless this machine took longer than the spacing between the two.)
    EXPECT_EQ(statusRequests(), elapsedMilliseconds() - fifth < songPollSpacingMs ? 1u : 2u);

    // A page title waits for its song earlyPageTitleMaxMs at most (a stream whose titles stop
    // changing); without a stream playing it does not wait at all.
    int64_t later = elapsedMilliseconds() + pageTitleLateMaxMs + 1;
    page("E - Five");
    pollNowPlayingAt(later);
    EXPECT_EQ(player.nowPlaying, u"D - Four");
    pollNowPlayingAt(later + earlyPageTitleMaxMs);
    EXPECT_EQ(player.nowPlaying, u"E - Five");
    streamPlaying = false;
    page("F - Six");
    pollNowPlayingAt(later + earlyPageTitleMaxMs + 10);
    EXPECT_EQ(player.nowPlaying, u"F - Six");

    player.streamHandle = 0;
    player.bass = {};
    takeRequests(status);
    takeRequests(itunes);
    takeRequests(deezer);
}

TEST_F(Network, NoRetryWhileACoverIsShown) {
    showCover();
    Image *shown = player.coverImage;
    setRoute(status, "/stats?json=1", "{\"songtitle\":\"Abc - Def\"}");
    pollNowPlayingAt(0);
    EXPECT_EQ(player.coverFailures, 1);
    EXPECT_EQ(player.coverImage, shown); // a failed lookup keeps the cover
    EXPECT_EQ(takeRequests(itunes).size(), 1u);
    pollNowPlayingAt(50000);
    EXPECT_TRUE(takeRequests(itunes).empty());
}

TEST_F(Network, NoLookupForEmptyOrBlankText) {
    lookupCover(u"");
    lookupCover(u"   -   ");
    lookupCover(u" - ");
    EXPECT_EQ(player.coverFailures, 0);
    EXPECT_TRUE(takeRequests(itunes).empty());
}

// ---- the cover lookup ----

// Search terms are sent as UTF-8 percent escapes, after normalisation.
TEST_F(Network, SearchQueriesAreNormalisedAndUtf8Encoded) {
    lookupCover(u"Édith  Piaf - La vie en rose (Live) - 1947");
    EXPECT_EQ(takeRequests(itunes), (Requests{"/search?term=%C3%89dith+Piaf+La+vie+en+rose"
                                              "&media=music&entity=song&limit=1"}));
    EXPECT_EQ(takeRequests(deezer),
              (Requests{"/search?q=artist%3A%22%C3%89dith+Piaf%22+track%3A%22La+vie+en+rose%22"
                        "&limit=1"}));

    lookupCover(u"No separator here");
    EXPECT_EQ(takeRequests(itunes),
              (Requests{"/search?term=+No+separator+here&media=music&entity=song&limit=1"}));
    EXPECT_EQ(takeRequests(deezer),
              (Requests{"/search?q=artist%3A%22%22+track%3A%22No+separator+here%22&limit=1"}));
    EXPECT_EQ(player.coverFailures, 2);
}

TEST_F(Network, ItunesArtworkIsDownloadedWithACacheBuster) {
    setRoute(itunes, "/search",
             "{\"results\":[{\"artworkUrl100\":\"" + status.origin + "/art/100x100bb.png\"}]}");
    setRoute(status, "/art/600x600bb.png", pngBytes);
    lookupCover(u"Abc - Def");
    Requests images = takeRequests(status);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rfind("/art/600x600bb.png?cb=", 0), 0u) << images[0];
    EXPECT_TRUE(takeRequests(deezer).empty()); // iTunes answered
    if (!decoderAvailable()) GTEST_SKIP() << "image decoder not built yet";
    ASSERT_NE(player.coverImage, nullptr);
    EXPECT_EQ(player.coverImage->width, 4);
    EXPECT_EQ(player.coverFailures, 0);
    // The shown copy is made for the cover rectangle.
    ASSERT_NE(player.coverScaled, nullptr);
    EXPECT_EQ(player.coverScaled->width, toPixel(player.layout.cover.w));
    EXPECT_EQ(player.coverScaled->height, toPixel(player.layout.cover.h));
}

TEST_F(Network, DeezerIsAskedWhenItunesGivesNothing) {
    setRoute(itunes, "/search", "{\"results\":[{\"artworkUrl100\":\"\"}]}");
    setRoute(deezer, "/search",
             "{\"data\":[{\"album\":{\"cover_xl\":\"\",\"cover_big\":\"" + status.origin +
                 "/big.png?size=big\"}}]}");
    setRoute(status, "/big.png", pngBytes);
    player.coverFailures = 2;
    lookupCover(u"Abc - Def");
    Requests images = takeRequests(status);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rfind("/big.png?size=big&cb=", 0), 0u) << images[0];
    if (!decoderAvailable()) GTEST_SKIP() << "image decoder not built yet";
    EXPECT_NE(player.coverImage, nullptr);
    EXPECT_EQ(player.coverFailures, 0);
}

// Failures of every kind count once and keep the shown cover.
TEST_F(Network, FailedLookupsKeepTheCover) {
    showCover();
    Image *shown = player.coverImage;
    setRoute(itunes, "/search",
             "{\"results\":[{\"artworkUrl100\":\"" + status.origin + "/page.html\"}]}");
    setRoute(status, "/page.html", "<html><body>Not an image</body></html>");
    lookupCover(u"Abc - Def"); // an image URL that answers HTML
    EXPECT_EQ(player.coverFailures, 1);
    setRoute(status, "/page.html", "", {"close", 200});
    lookupCover(u"Abc - Def"); // a download without response
    EXPECT_EQ(player.coverFailures, 2);
    setRoute(itunes, "/search", "not json", {"body", 500});
    setRoute(deezer, "/search", std::string(100000, '{'));
    lookupCover(u"Abc - Def"); // nonsense from both services
    EXPECT_EQ(player.coverFailures, 3);
    EXPECT_EQ(player.coverImage, shown);
    takeRequests(status);
}

// Only a certificate that verifies for the host is accepted: the system store does not trust
// the test CA, and the test certificate is not valid for "localhost".
TEST_F(Network, UnverifiedCertificatesGiveNoCover) {
    setRoute(itunes, "/search",
             "{\"results\":[{\"artworkUrl100\":\"" + status.origin + "/a.png\"}]}");
    setRoute(deezer, "/search",
             "{\"data\":[{\"album\":{\"cover_xl\":\"" + status.origin + "/a.png\"}}]}");
    setHttpTrustedCaFileForTests("");
    EXPECT_EQ(searchCoverUrl(u"Abc", u"Def"), u"");
    EXPECT_TRUE(takeRequests(itunes).empty());
    EXPECT_TRUE(takeRequests(deezer).empty());

    setHttpTrustedCaFileForTests(certFolder + "/ca.pem");
    setLoopbackSearchHosts("localhost:" + std::to_string(itunes.port),
                           "localhost:" + std::to_string(deezer.port));
    EXPECT_EQ(searchCoverUrl(u"Abc", u"Def"), u"");
    EXPECT_TRUE(takeRequests(itunes).empty());

    setLoopbackSearchHosts("127.0.0.1:" + std::to_string(itunes.port),
                           "127.0.0.1:" + std::to_string(deezer.port));
    EXPECT_EQ(toUtf8(searchCoverUrl(u"Abc", u"Def")), status.origin + "/a.png");
    EXPECT_EQ(takeRequests(itunes).size(), 1u);
}

} // namespace
