// The songs heard, kept across runs in an SQLite database: written by a thread of its own, one
// transaction per change, so the UI thread only hands over a record. Favourites are kept
// forever; other songs for a year and at most the newest historyKeptSongs.
// The functions are for the UI thread (one caller at a time); the store's own thread does the
// writing. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Image;

// One song heard. `heardAtMs` (milliseconds since 1970, UTC) is its key: addHeardSong makes it
// one more than the newest key when it would not be larger.
struct HeardSong {
    int64_t heardAtMs = 0;
    std::string artist;
    std::string title;
    std::string pageUrl;  // the song's page at the service where its cover was found; or empty
    std::string coverUrl; // the cover image's address; its small copy is coverThumbnailPath
    bool favourite = false;
};

constexpr int64_t historyKeptSongs = 5000;
constexpr int64_t historyKeptMs = 366LL * 24 * 3600 * 1000;
// Side of the small covers the store writes, in pixels.
constexpr int historyThumbnailSide = 96;

enum HistoryStoreState : int {
    HistoryClosed = 0,
    HistoryOnDisk = 1,     // the database file in the folder
    HistoryThisRunOnly = 2 // the folder cannot be written: kept in memory until the program ends
};

// Opens (creating when needed) `folder`/history.sqlite and the store's thread, and reads the
// newest song (for isSameAsLastHeard). A database that cannot be opened or fails its integrity
// check is renamed "history-corrupt-YYYYMMDD-HHMMSS.sqlite" in the same folder, a new one is
// started and one line goes to standard error. A folder that cannot be created or written
// gives a store in memory for this run, said in one line on standard error. Small covers go
// under `thumbnailFolder` (created when needed; nothing is written there when it is empty).
// Blocks for the opening (a few milliseconds; the integrity check reads the whole file).
HistoryStoreState openSongHistory(const std::string &folder, const std::string &thumbnailFolder);
// Writes what is still waiting and ends the store's thread. Safe when never opened.
void closeSongHistory();
HistoryStoreState songHistoryState();

// Queues the song for writing and returns at once; its key, as adjusted, is returned. The
// cover, when given, is copied (a few hundred microseconds for a 400 x 400 picture); the
// store's thread shrinks it and writes it under the thumbnail folder.
int64_t addHeardSong(HeardSong song, const Image *cover);
// Queues the favourite mark of the song with that key. Returns at once.
void setSongFavourite(int64_t heardAtMs, bool favourite);
// Queues a cover found later for the song with that key (a retry that succeeded).
void setSongCover(int64_t heardAtMs, const std::string &pageUrl, const std::string &coverUrl,
                  const Image *cover);
// The songs, newest first, at most `limit` of them (0: all); only favourites when asked.
// Includes those still waiting to be written. Blocks while the store's thread writes one
// change (about a millisecond) and for the reading (about 10 ms for 5,000 songs).
std::vector<HeardSong> readSongHistory(bool favouritesOnly, int64_t limit = 0);
// Waits until every queued change is written (tests, shutdown); at most `timeoutMs`. False on
// timeout.
bool flushSongHistory(int timeoutMs);

// The newest song entered, as addHeardSong or the store at opening left it; empty when none.
const HeardSong &lastHeardSong();
// The small cover of a cover URL: thumbnailFolder/<hash of the URL>.png; empty when there is
// no URL or no thumbnail folder. The file may not exist (yet).
std::string coverThumbnailPath(const std::string &coverUrl);
