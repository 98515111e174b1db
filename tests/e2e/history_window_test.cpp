// The song history as a listener meets it: the player's code in this process plays the demo
// station into the null sink, notes each song heard in a real store under a private data folder,
// and its "Titres écoutés" window is read and worked from outside over the real accessibility
// bus (at_client.py, one command per run), as a screen reader would. The window's picture goes
// to artefacts/history/.
#include "app/history_window.h"
#include "app/playback.h"
#include "app/shell.h"
#include "base/http.h"
#include "base/image.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "display/main_screen.h"
#include "e2e_support.h"
#include "history/song_store.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "support/station.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>

namespace {

using nlohmann::json;

constexpr int heartbeatTimer = 99; // a timer number the player does not use
const char *const historyTitle = "Titres écoutés";

std::string workDir;
StationProcess station;

json reader(const std::vector<std::string> &words) {
    std::string answer = askReaderOnce(AT_CLIENT, words, workDir + "/reader.json");
    EXPECT_FALSE(answer.empty()) << "no answer from the reader to " << words[0];
    return json::parse(answer, nullptr, false);
}

// The window's widgets once the reader finds the window and `wanted` holds of them.
json widgetsWhen(const std::function<bool(const json &)> &wanted, int timeoutMs) {
    json widgets;
    bool found = pumpUntil(
        [&] {
            json answer = reader({"tree", historyTitle});
            if (!answer.contains("widgets")) return false;
            widgets = answer["widgets"];
            return wanted(widgets);
        },
        timeoutMs);
    if (!found) ADD_FAILURE() << "the window never showed what was waited for: " << widgets.dump();
    return widgets;
}

int countNamed(const json &widgets, const std::string &role, const std::string &name) {
    int n = 0;
    for (const json &w : widgets)
        if (w["role"] == role && w["name"] == name) ++n;
    return n;
}

bool hasLabel(const json &widgets, const std::string &name) {
    return countNamed(widgets, "label", name) > 0;
}

HeardSong seeded(int64_t at, const char *artist, const char *title, bool favourite,
                 const char *page) {
    HeardSong song;
    song.heardAtMs = at;
    song.artist = artist;
    song.title = title;
    song.favourite = favourite;
    song.pageUrl = page;
    song.coverUrl = std::string("https://covers.example/") + title + ".jpg";
    return song;
}

// A cover to keep small: a diagonal gradient of the given hue.
Image gradient(uint8_t red, uint8_t blue) {
    Image image;
    image.width = image.height = 200;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            image.rgba.insert(image.rgba.end(), {red, uint8_t((x + y) * 255 / 400), blue, 255});
    return image;
}

} // namespace

class HistoryWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { workDir = privateUserFolders(); }
    static void TearDownTestSuite() {
        station.process.end();
        removeTree(workDir);
    }
};

TEST_F(HistoryWindow, TheSongsHeardTheirStarsTheCopyAndTheFavourites) {
    // Two songs from earlier days, one of them a favourite with its page at a search service.
    using namespace std::chrono;
    int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::string dataFolder = workDir + "/data/koveline-player";
    ASSERT_EQ(openSongHistory(dataFolder, workDir + "/cache/koveline-player/covers"),
              HistoryOnDisk);
    Image older = gradient(40, 200), yesterday = gradient(230, 60);
    addHeardSong(seeded(now - 3 * 86400000LL, "Ancien", "Oublié", false, ""), &older);
    addHeardSong(seeded(now - 86400000LL, "Hier Artiste", "Chanson d'hier", true,
                        "https://music.example/song/7"),
                 &yesterday);
    ASSERT_TRUE(flushSongHistory(5000));
    closeSongHistory();

    int port = freePort();
    setLoopbackStationPort(port);
    station = startStation(DEMO_STATION, {"--port", std::to_string(port), "--song-seconds", "10"},
                           workDir);
    ASSERT_EQ(station.port, port);
    ASSERT_TRUE(startUp());
    addWindowTimer(MainWindow, heartbeatTimer, 50);
    // Polled while stopped: shown, not heard.
    ASSERT_TRUE(pumpUntil([] { return !player.nowPlaying.empty(); }, 30000));
    EXPECT_EQ(readSongHistory(false).size(), 2u);

    startPlayback();
    ASSERT_TRUE(
        pumpUntil([] { return streamIsLive() && readSongHistory(false).size() == 3; }, 30000))
        << "the song playing did not enter the history";
    NowPlayingParts first = splitNowPlaying(player.nowPlaying);
    std::string title = toUtf8(first.title), artist = toUtf8(first.artist);

    postMenuEvent(MainWindow, MenuShowHistory);
    json widgets = widgetsWhen([&](const json &w) { return hasLabel(w, title); }, 60000);
    std::cout << "[ tree ] " << widgets.dump() << "\n";
    for (const std::string &label :
         {title, artist, std::string("Chanson d'hier"), std::string("Oublié")})
        EXPECT_TRUE(hasLabel(widgets, label)) << label;
    // Under headings a screen reader reads as such: today, yesterday, then the date.
    EXPECT_EQ(countNamed(widgets, "heading", "Aujourd'hui"), 1);
    EXPECT_EQ(countNamed(widgets, "heading", "Hier"), 1);
    EXPECT_EQ(countNamed(widgets, "heading", historyGroupHeading(now - 3 * 86400000LL, now)), 1);
    EXPECT_EQ(countNamed(widgets, "push button", "Copier"), 3);
    EXPECT_EQ(countNamed(widgets, "toggle button", "Favori"), 3);
    EXPECT_EQ(countNamed(widgets, "push button", "Écouter ailleurs"), 1); // only with a page
    EXPECT_EQ(countNamed(widgets, "toggle button", "Favoris"), 1);
    EXPECT_EQ(countNamed(widgets, "push button", "Exporter…"), 1);
    // Newest first: the song playing comes before yesterday's.
    auto at = [&](const std::string &name) {
        for (size_t i = 0; i < widgets.size(); ++i)
            if (widgets[i]["name"] == name) return i;
        return widgets.size();
    };
    EXPECT_LT(at(title), at("Chanson d'hier"));
    EXPECT_LT(at("Aujourd'hui"), at("Hier"));

    std::filesystem::create_directories(ARTEFACTS_DIR);
    std::string windowIdText = xdotool({"search", "--name", std::string("^") + historyTitle + "$"});
    if (!windowIdText.empty())
        runCommand({"import", "-window", windowIdText.substr(0, windowIdText.find('\n')),
                    std::string(ARTEFACTS_DIR) + "/history-window.png"});

    // "Copier" on the newest row: "Artiste – Titre" on the clipboard.
    EXPECT_EQ(reader({"press", historyTitle, "Copier", "0"})["done"], true);
    std::string copied;
    EXPECT_TRUE(pumpUntil(
        [&] {
            gchar *text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            copied = text ? text : "";
            g_free(text);
            return copied == artist + " – " + title;
        },
        10000))
        << copied;

    // Its star: kept in the store as a favourite, and "Favoris" shows the favourites only.
    EXPECT_EQ(reader({"press", historyTitle, "Favori", "0"})["done"], true);
    ASSERT_TRUE(pumpUntil(
        [] {
            std::vector<HeardSong> favourites = readSongHistory(true);
            return favourites.size() == 2 && favourites[1].title == "Chanson d'hier";
        },
        10000));
    EXPECT_EQ(reader({"press", historyTitle, "Favoris", "0"})["done"], true);
    widgets = widgetsWhen([](const json &w) { return !hasLabel(w, "Oublié"); }, 20000);
    EXPECT_TRUE(hasLabel(widgets, title));
    EXPECT_TRUE(hasLabel(widgets, "Chanson d'hier"));
    EXPECT_EQ(reader({"press", historyTitle, "Favoris", "0"})["done"], true);
    widgets = widgetsWhen([](const json &w) { return hasLabel(w, "Oublié"); }, 20000);

    // The next song appears at the top while the window is open.
    std::u16string playing = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != playing; }, 40000));
    std::string next = toUtf8(splitNowPlaying(player.nowPlaying).title);
    widgets = widgetsWhen([&](const json &w) { return hasLabel(w, next); }, 30000);
    EXPECT_LT(at(next), at(title));

    // The export: the list as CSV, header first, newest first.
    std::string csv = workDir + "/export.csv";
    ASSERT_TRUE(exportHistoryCsv(readSongHistory(false), csv));
    std::string written = readFile(csv);
    EXPECT_EQ(written.rfind("date,heure,artiste,titre,favori,page\r\n", 0), 0u) << written;
    EXPECT_LT(written.find(next), written.find("Chanson d'hier,oui,https://music.example/song/7"));

    stopPlayback();
    shutDown();
}
