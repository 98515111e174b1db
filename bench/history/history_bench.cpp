// The song history's costs on the UI thread: opening "Titres écoutés" over 5,000 songs (until the
// window is on screen and idle), and noting one song heard (the record and the cover handed to
// the store's thread, and its row added to the open window), then the window's next frame (its
// layout and drawing, with the new row) and the row's small cover shown once the store's thread
// has written it. Run under a display:
//   scripts/with-test-env build/history_bench
// Prints the median and the largest of each; figures in docs/performance.md.
#include "app/history_window.h"
#include "base/image.h"
#include "core/player_state.h"
#include "history/song_store.h"
#include "widgets/song_list.h"
#include "toolkit/toolkit.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void drain() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// The window's frames, from the frame clock's before-paint to its after-paint (update, layout
// and paint): the UI thread's time for each.
Clock::time_point frameStart;
std::vector<double> frameTimes;

void watchFrames(const char *title) {
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w; w = w->next) {
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), title) != 0) continue;
        GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(w->data));
        g_signal_connect(clock, "before-paint",
                         G_CALLBACK(+[](GdkFrameClock *, gpointer) { frameStart = Clock::now(); }),
                         nullptr);
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock *, gpointer) {
                             frameTimes.push_back(msSince(frameStart));
                         }),
                         nullptr);
    }
    g_list_free(windows);
}

// Runs the main loop until the window has painted a frame; that frame's time.
double nextFrame() {
    size_t before = frameTimes.size();
    for (int i = 0; i < 1000 && frameTimes.size() == before; ++i)
        g_main_context_iteration(nullptr, TRUE);
    return frameTimes.size() > before ? frameTimes.back() : -1;
}

void report(const char *what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-58s median %8.3f ms, largest %8.3f ms (%zu runs)\n", what,
                times[times.size() / 2], times.back(), times.size());
}

Image cover(int seed) {
    Image image;
    image.width = image.height = 400;
    image.rgba.resize(size_t(400 * 400 * 4));
    for (size_t i = 0; i < image.rgba.size(); ++i)
        image.rgba[i] = uint8_t((i * 7 + size_t(seed) * 31) & 255);
    return image;
}

} // namespace

int main() {
    char pattern[] = "/tmp/koveline-history-bench.XXXXXX";
    std::string folder = mkdtemp(pattern);
    if (!initToolkit()) {
        std::fprintf(stderr, "no display: run under scripts/with-test-env\n");
        return 1;
    }
    if (openSongHistory(folder + "/data", folder + "/covers") != HistoryOnDisk) return 1;

    // 5,000 songs over the last 20 days, one in ten with one of 50 covers.
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    std::vector<Image> covers;
    for (int i = 0; i < 50; ++i)
        covers.push_back(cover(i));
    for (int64_t i = 0; i < historyKeptSongs; ++i) {
        HeardSong song;
        song.heardAtMs = now - (historyKeptSongs - i) * 345000;
        song.artist = "Artiste " + std::to_string(i % 700);
        song.title = "Titre numéro " + std::to_string(i);
        bool withCover = i % 10 == 0;
        if (withCover) song.coverUrl = "https://covers.example/" + std::to_string(i % 500) + ".jpg";
        song.pageUrl = withCover ? "https://music.example/song/" + std::to_string(i) : "";
        addHeardSong(song, withCover ? &covers[size_t(i % 50)] : nullptr);
    }
    if (!flushSongHistory(600000)) return 1;

    std::vector<double> opens;
    for (int run = 0; run < 15; ++run) {
        Clock::time_point start = Clock::now();
        openHistoryWindow();
        drain();
        opens.push_back(msSince(start));
        if (songListRowCount() != size_t(historyKeptSongs)) return 1;
        closeHistoryWindow();
        drain();
    }
    report("opening with 5,000 songs, until on screen and idle", opens);

    std::vector<double> adds, addsShown;
    Image playing = cover(99);
    for (int run = 0; run < 200; ++run) {
        HeardSong song;
        song.heardAtMs = now + run;
        song.artist = "Nouvel artiste";
        song.title = "Nouveau titre " + std::to_string(run);
        song.coverUrl = "https://covers.example/new-" + std::to_string(run) + ".jpg";
        Clock::time_point start = Clock::now();
        addHeardSong(song, &playing);
        adds.push_back(msSince(start));
        usleep(2000);
    }
    flushSongHistory(60000);
    openHistoryWindow();
    drain();
    watchFrames("Titres écoutés");
    std::vector<double> frames, coversShown;
    for (int run = 0; run < 200; ++run) {
        HeardSong song;
        song.heardAtMs = now + 1000 + run;
        song.artist = "Nouvel artiste";
        song.title = "Titre à l'écran " + std::to_string(run);
        song.coverUrl = "https://covers.example/shown-" + std::to_string(run) + ".jpg";
        Clock::time_point start = Clock::now();
        song.heardAtMs = addHeardSong(song, &playing);
        historyWindowSongAdded(song);
        addsShown.push_back(msSince(start));
        frames.push_back(nextFrame());
        // The store's thread writes the small cover; the row shows it at the next event.
        flushSongHistory(60000);
        start = Clock::now();
        refreshHistoryWindow();
        coversShown.push_back(msSince(start));
        drain();
        usleep(2000);
    }
    report("a song heard: handed to the store (cover copy included)", adds);
    report("a song heard with the window open (its row added too)", addsShown);
    report("the window's next frame, with the new row (layout, paint)", frames);
    report("the new row's small cover shown once written", coversShown);
    closeHistoryWindow();
    flushSongHistory(60000);
    closeSongHistory();
    std::filesystem::remove_all(folder);
    return 0;
}
