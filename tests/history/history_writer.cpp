// Adds songs to the store in `folder` without end, writing the number of each song once its
// transaction has committed to standard output, until it is killed. The kill test's victim.
// Usage: history_writer FOLDER
#include "history/song_store.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (openSongHistory(argv[1], "") != HistoryOnDisk) return 1;
    int64_t start = lastHeardSong().heardAtMs;
    for (int64_t n = 1;; ++n) {
        HeardSong song;
        song.heardAtMs = start + n;
        song.artist = "Artiste " + std::to_string(n);
        song.title = std::string(200, 't') + std::to_string(n);
        addHeardSong(song, nullptr);
        if (!flushSongHistory(10000)) return 1;
        std::printf("%lld\n", (long long)song.heardAtMs);
        std::fflush(stdout);
    }
}
