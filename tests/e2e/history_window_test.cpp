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
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

    // "Exporter…" as a listener uses it: the save dialog opens on the window, proposing
    // "titres-ecoutes.csv" in the current folder, and "Enregistrer" writes the list there. A
    // reader in another process presses it once the dialog shows; should it never manage, the
    // dialog is cancelled after 60 s so that the test ends.
    ASSERT_EQ(chdir(workDir.c_str()), 0);
    std::string exported = workDir + "/titres-ecoutes.csv";
    OwnedProcess saver(spawnProcess(
        {"sh", "-c",
         "for i in $(seq 200); do /usr/bin/python3 '" + std::string(AT_CLIENT) +
             "' press 'Exporter les titres écoutés' Enregistrer 0 | grep -q '\"done\": true' && "
             "exit 0; sleep 0.3; done; exit 1"}));
    guint giveUp = g_timeout_add(
        60000,
        [](gpointer) -> gboolean {
            GList *windows = gtk_window_list_toplevels();
            for (GList *w = windows; w; w = w->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data))
                    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
            g_list_free(windows);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    EXPECT_EQ(reader({"press", historyTitle, "Exporter…", "0"})["done"], true);
    EXPECT_TRUE(pumpUntil([&] { return !readFile(exported).empty(); }, 90000))
        << "the list was not written through the dialog";
    g_source_remove(giveUp);
    std::string saved = readFile(exported);
    EXPECT_EQ(saved.rfind("date,heure,artiste,titre,favori,page\r\n", 0), 0u) << saved;
    EXPECT_NE(saved.find(next), std::string::npos) << saved;

    stopPlayback();
    shutDown();
}

namespace {

void drain() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// The first widget of `type` under `widget` (itself included), depth first.
GtkWidget *findWidget(GtkWidget *widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget *found = nullptr;
    for (GList *child = children; child && !found; child = child->next)
        found = findWidget(GTK_WIDGET(child->data), type);
    g_list_free(children);
    return found;
}

GtkWidget *historyWindow() {
    GList *windows = gtk_window_list_toplevels();
    GtkWidget *found = nullptr;
    for (GList *w = windows; w; w = w->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), historyTitle) == 0)
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

// The list's rows as shown, in order: a heading's text, or a song row's first label (its title).
std::vector<std::string> shownRows(GtkWidget *list) {
    std::vector<std::string> shown;
    GList *rows = gtk_container_get_children(GTK_CONTAINER(list));
    for (GList *row = rows; row; row = row->next) {
        GtkWidget *label = findWidget(GTK_WIDGET(row->data), GTK_TYPE_LABEL);
        shown.push_back(label ? gtk_label_get_text(GTK_LABEL(label)) : "?");
    }
    g_list_free(rows);
    return shown;
}

// Scrolls the list to its bottom, then runs GTK until the rows built there are laid out: the
// list grows only at the frame clock's next tick, and only a scroll that moves to the new
// bottom builds the batch after it. False when nothing more was built within 3 s.
bool scrollToTheBottomAndWait(GtkWidget *list, GtkAdjustment *scroll) {
    size_t rows = shownRows(list).size();
    double upper = gtk_adjustment_get_upper(scroll);
    gtk_adjustment_set_value(scroll, upper);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        drain();
        if (shownRows(list).size() > rows && gtk_adjustment_get_upper(scroll) > upper) return true;
        g_usleep(2000);
    }
    return false;
}

} // namespace

// Rows are built as the listener scrolls, and those far below the top are taken away while new
// songs arrive: whatever was built, taken and built again, the list shows every song once, newest
// first, under one heading per day.
TEST_F(HistoryWindow, ManySongsStayInOrderAsTheyArriveAndAsTheListenerScrolls) {
    using namespace std::chrono;
    int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(openSongHistory(workDir + "/many", ""), HistoryOnDisk);
    for (int i = 0; i < 90; ++i) {
        int64_t at = i < 60 ? now - 2 * 86400000LL + i * 60000 : now - (90 - i) * 60000;
        addHeardSong(seeded(at, "Artiste", ("Ancienne " + std::to_string(i)).c_str(), false, ""),
                     nullptr);
    }
    ASSERT_TRUE(initToolkit());
    closeHistoryWindow(); // the one the test before left open
    openHistoryWindow();
    drain();
    GtkWidget *window = historyWindow();
    ASSERT_NE(window, nullptr);
    GtkWidget *list = findWidget(window, GTK_TYPE_LIST_BOX);
    GtkAdjustment *scroll = gtk_scrolled_window_get_vadjustment(
        GTK_SCROLLED_WINDOW(findWidget(window, GTK_TYPE_SCROLLED_WINDOW)));
    // A window taller than the first batch of rows still has songs below to scroll to.
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    gtk_window_resize(GTK_WINDOW(window), width, 1000);
    auto layoutSettled = [&](const std::function<bool()> &done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done() && std::chrono::steady_clock::now() < end) {
            drain();
            g_usleep(2000);
        }
        return done();
    };
    EXPECT_TRUE(layoutSettled([&] {
        double page = gtk_adjustment_get_page_size(scroll);
        return page > 800 && gtk_adjustment_get_upper(scroll) > 1.5 * page;
    })) << "a tall window: "
        << gtk_adjustment_get_upper(scroll) << " px of rows for "
        << gtk_adjustment_get_page_size(scroll) << " px shown";
    gtk_window_resize(GTK_WINDOW(window), width, height);
    layoutSettled([&] { return gtk_adjustment_get_page_size(scroll) < 800; });
    for (int i = 0; i < 40; ++i) {
        HeardSong song =
            seeded(now + i, "Artiste", ("Nouvelle " + std::to_string(i)).c_str(), false, "");
        song.heardAtMs = addHeardSong(song, nullptr);
        historyWindowSongAdded(song);
        drain();
    }
    size_t built = shownRows(list).size();
    EXPECT_LT(built, 45u) << "the rows far below the top were kept";

    std::vector<HeardSong> songs = readSongHistory(false);
    ASSERT_EQ(songs.size(), 130u);
    std::vector<std::string> expected;
    for (size_t i = 0; i < songs.size(); ++i) {
        std::string group = historyGroupHeading(songs[i].heardAtMs, now);
        if (i == 0 || group != historyGroupHeading(songs[i - 1].heardAtMs, now))
            expected.push_back(group);
        expected.push_back(songs[i].title);
    }
    // To the bottom until everything is built (the list box builds more at its end).
    std::vector<std::string> shown;
    while ((shown = shownRows(list)).size() < expected.size() &&
           scrollToTheBottomAndWait(list, scroll)) {
    }
    auto firstDifference = [&] {
        size_t i = 0;
        while (i < shown.size() && i < expected.size() && shown[i] == expected[i])
            ++i;
        return "shown " + std::to_string(shown.size()) + " rows, expected " +
               std::to_string(expected.size()) + "; first difference at " + std::to_string(i) +
               ": " + (i < shown.size() ? shown[i] : "(end)") + " for " +
               (i < expected.size() ? expected[i] : "(end)");
    };
    EXPECT_EQ(shown, expected) << firstDifference();
    // Back at the top, a new song: still every song once, in order.
    gtk_adjustment_set_value(scroll, 0);
    drain();
    HeardSong last = seeded(now + 100, "Artiste", "Dernière", false, "");
    last.heardAtMs = addHeardSong(last, nullptr);
    historyWindowSongAdded(last);
    drain();
    expected.insert(expected.begin() + 1, "Dernière");
    while ((shown = shownRows(list)).size() < expected.size() &&
           scrollToTheBottomAndWait(list, scroll)) {
    }
    EXPECT_EQ(shown, expected) << firstDifference();
    closeHistoryWindow();
    closeSongHistory();
}
