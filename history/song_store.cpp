// The song history's SQLite store: opening (or setting aside a damaged file), the writing
// thread that turns each queued change into one transaction, and the reading for the window.
#include "history/song_store.h"

#include "base/image.h"

#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define GUARDED_BY(x) __attribute__((guarded_by(x)))
#define ACQUIRED_AFTER(x) __attribute__((acquired_after(x)))
#else
#define GUARDED_BY(x)
#define ACQUIRED_AFTER(x)
#endif

namespace {

enum ChangeKind { ChangeAdd, ChangeFavourite, ChangeCover };

struct Change {
    ChangeKind kind = ChangeAdd;
    HeardSong song; // the whole song for ChangeAdd; key and fields otherwise
    std::unique_ptr<Image, void (*)(Image *)> cover{nullptr, freeImage};
};

// Lock order: dbMutex, then queueMutex. The writer keeps a change in the queue until its
// transaction has committed, so a reader holding dbMutex sees every change exactly once:
// either in the database or still queued.
std::mutex dbMutex;
std::mutex queueMutex ACQUIRED_AFTER(dbMutex);
std::condition_variable queueChanged; // a change was queued, written, or the end was asked
sqlite3 *db GUARDED_BY(dbMutex) = nullptr;
std::deque<Change> pending GUARDED_BY(queueMutex);
bool stopping GUARDED_BY(queueMutex) = false;

std::thread *writer = nullptr; // the writing thread while open; not destroyed while it runs
HistoryStoreState state = HistoryClosed;
HeardSong lastSong;          // UI thread: the newest song entered
std::string thumbnailFolder; // UI thread writes at opening; the writer reads it afterwards

constexpr const char *schema =
    "CREATE TABLE IF NOT EXISTS songs ("
    " heard_at INTEGER PRIMARY KEY,"
    " artist TEXT NOT NULL, title TEXT NOT NULL,"
    " page_url TEXT NOT NULL DEFAULT '', cover_url TEXT NOT NULL DEFAULT '',"
    " favourite INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS songs_favourite ON songs (favourite, heard_at);";

bool run(sqlite3 *handle, const char *sql) {
    return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string columnText(sqlite3_stmt *statement, int column) {
    const unsigned char *text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char *>(text) : "";
}

// Runs `sql` with the bound values; true when it completed.
bool execute(sqlite3 *handle, const char *sql, const std::vector<std::string> &texts,
             const std::vector<int64_t> &numbers) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    int index = 1;
    for (int64_t number : numbers)
        sqlite3_bind_int64(statement, index++, number);
    for (const std::string &text : texts)
        sqlite3_bind_text(statement, index++, text.data(), int(text.size()), SQLITE_TRANSIENT);
    int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return result == SQLITE_DONE || result == SQLITE_ROW;
}

// The rows of a SELECT of the six columns in table order.
std::vector<HeardSong> selectSongs(sqlite3 *handle, const char *sql, int64_t limit) {
    std::vector<HeardSong> songs;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK) return songs;
    sqlite3_bind_int64(statement, 1, limit > 0 ? limit : -1);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        HeardSong song;
        song.heardAtMs = sqlite3_column_int64(statement, 0);
        song.artist = columnText(statement, 1);
        song.title = columnText(statement, 2);
        song.pageUrl = columnText(statement, 3);
        song.coverUrl = columnText(statement, 4);
        song.favourite = sqlite3_column_int(statement, 5) != 0;
        songs.push_back(std::move(song));
    }
    sqlite3_finalize(statement);
    return songs;
}

constexpr const char *selectAll = "SELECT heard_at, artist, title, page_url, cover_url, favourite "
                                  "FROM songs ORDER BY heard_at DESC LIMIT ?1";
constexpr const char *selectFavourites =
    "SELECT heard_at, artist, title, page_url, cover_url, favourite FROM songs "
    "WHERE favourite = 1 ORDER BY heard_at DESC LIMIT ?1";

bool applyChange(sqlite3 *handle, const Change &change) {
    const HeardSong &s = change.song;
    switch (change.kind) {
    case ChangeAdd:
        // Favourites stay; other songs go once they are a year old or past the newest
        // historyKeptSongs (the key of the song at that rank bounds them).
        return execute(
                   handle,
                   "INSERT OR REPLACE INTO songs (heard_at, favourite, artist, title, page_url, "
                   "cover_url) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   {s.artist, s.title, s.pageUrl, s.coverUrl},
                   {s.heardAtMs, s.favourite ? 1 : 0}) &&
               execute(handle,
                       "DELETE FROM songs WHERE favourite = 0 AND heard_at < max(?1, coalesce(("
                       "SELECT heard_at FROM songs ORDER BY heard_at DESC LIMIT 1 OFFSET ?2), 0))",
                       {}, {s.heardAtMs - historyKeptMs, historyKeptSongs - 1});
    case ChangeFavourite:
        return execute(handle, "UPDATE songs SET favourite = ?2 WHERE heard_at = ?1", {},
                       {s.heardAtMs, s.favourite ? 1 : 0});
    case ChangeCover:
        return execute(handle, "UPDATE songs SET page_url = ?3, cover_url = ?4 WHERE heard_at = ?1",
                       {s.pageUrl, s.coverUrl}, {s.heardAtMs, 0});
    }
    return false;
}

uint64_t hashText(const std::string &text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

void writeThumbnail(const Change &change) {
    if (!change.cover || change.song.coverUrl.empty()) return;
    std::string path = coverThumbnailPath(change.song.coverUrl);
    std::error_code error;
    if (path.empty() || std::filesystem::exists(path, error)) return;
    std::filesystem::create_directories(thumbnailFolder, error);
    Image *copy = change.cover.get();
    if (resizeImage(copy, historyThumbnailSide, historyThumbnailSide)) writePngFile(copy, path);
}

void writerLoop() {
    for (;;) {
        Change *change = nullptr;
        {
            std::unique_lock lock(queueMutex);
            queueChanged.wait(lock, [] { return stopping || !pending.empty(); });
            if (pending.empty()) return;
            change = &pending.front(); // stays queued (and in place) until committed
        }
        writeThumbnail(*change);
        std::lock_guard dbLock(dbMutex);
        // One transaction per change: a kill at any moment loses at most this one.
        if (run(db, "BEGIN IMMEDIATE")) {
            if (applyChange(db, *change))
                run(db, "COMMIT");
            else
                run(db, "ROLLBACK");
        }
        std::lock_guard lock(queueMutex);
        pending.pop_front();
        queueChanged.notify_all();
    }
}

std::string dateStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Opens an existing or new database file and checks it; null when it cannot be used.
sqlite3 *openChecked(const std::string &path) {
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return nullptr;
    }
    sqlite3_busy_timeout(handle, 2000);
    bool intact = false;
    sqlite3_stmt *check = nullptr;
    if (sqlite3_prepare_v2(handle, "PRAGMA quick_check", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
        intact = columnText(check, 0) == "ok";
    sqlite3_finalize(check);
    // WAL: a commit appends to the log and a reader never waits on it; NORMAL synchronisation
    // keeps every commit through a killed process (only the system's crash may lose the last).
    if (!intact || !run(handle, "PRAGMA journal_mode = WAL") ||
        !run(handle, "PRAGMA synchronous = NORMAL") || !run(handle, schema)) {
        sqlite3_close(handle);
        return nullptr;
    }
    return handle;
}

// The database file and its log move aside together, under a name with the date.
std::string moveAside(const std::string &folder, const std::string &path) {
    std::string aside = folder + "/history-corrupt-" + dateStamp() + ".sqlite";
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    for (const char *suffix : {"-wal", "-shm"})
        std::filesystem::rename(path + suffix, aside + suffix, error);
    return aside;
}

bool folderWritable(const std::string &folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error) && access(folder.c_str(), W_OK) == 0;
}

} // namespace

HistoryStoreState openSongHistory(const std::string &folder, const std::string &thumbnails) {
    if (state != HistoryClosed) return state;
    thumbnailFolder = thumbnails;
    std::string path = folder + "/history.sqlite";
    sqlite3 *handle = nullptr;
    if (folderWritable(folder)) {
        handle = openChecked(path);
        if (!handle) {
            std::string aside = moveAside(folder, path);
            std::fprintf(stderr,
                         "koveline-player: song history %s could not be read; kept as %s, a new "
                         "history starts\n",
                         path.c_str(), aside.c_str());
            handle = openChecked(path);
        }
    } else {
        std::fprintf(stderr,
                     "koveline-player: cannot write in %s; the song history lasts for this run "
                     "only\n",
                     folder.c_str());
    }
    state = HistoryOnDisk;
    if (!handle) {
        state = HistoryThisRunOnly;
        sqlite3_open(":memory:", &handle);
        run(handle, schema);
    }
    std::vector<HeardSong> newest = selectSongs(handle, selectAll, 1);
    lastSong = newest.empty() ? HeardSong{} : newest.front();
    {
        std::lock_guard dbLock(dbMutex);
        db = handle;
    }
    {
        std::lock_guard lock(queueMutex);
        stopping = false;
    }
    writer = new std::thread(writerLoop);
    // A program that ends without closing the store (exit() from anywhere) still writes what
    // is queued and stops the thread before the store's records are destroyed: they were
    // built before this registration, so they go after it runs.
    static bool closedAtExit = std::atexit([] { closeSongHistory(); }) == 0;
    (void)closedAtExit;
    return state;
}

void closeSongHistory() {
    if (state == HistoryClosed) return;
    {
        std::lock_guard lock(queueMutex);
        stopping = true;
        queueChanged.notify_all();
    }
    writer->join();
    delete writer;
    writer = nullptr;
    std::lock_guard dbLock(dbMutex);
    sqlite3_close(db);
    db = nullptr;
    state = HistoryClosed;
    lastSong = {};
}

HistoryStoreState songHistoryState() {
    return state;
}

static void queueChange(Change change) {
    std::lock_guard lock(queueMutex);
    pending.push_back(std::move(change));
    queueChanged.notify_all();
}

static Image *coverCopy(const Image *cover, const std::string &coverUrl) {
    // A thumbnail already made for this cover is not made again.
    std::string path = coverThumbnailPath(coverUrl);
    std::error_code error;
    if (!cover || path.empty() || std::filesystem::exists(path, error)) return nullptr;
    return copyImage(cover);
}

int64_t addHeardSong(HeardSong song, const Image *cover) {
    if (song.heardAtMs <= lastSong.heardAtMs) song.heardAtMs = lastSong.heardAtMs + 1;
    lastSong = song;
    if (state == HistoryClosed) return song.heardAtMs;
    Change change{ChangeAdd, song};
    change.cover.reset(coverCopy(cover, song.coverUrl));
    queueChange(std::move(change));
    return song.heardAtMs;
}

void setSongFavourite(int64_t heardAtMs, bool favourite) {
    if (lastSong.heardAtMs == heardAtMs) lastSong.favourite = favourite;
    if (state == HistoryClosed) return;
    HeardSong song;
    song.heardAtMs = heardAtMs;
    song.favourite = favourite;
    queueChange({ChangeFavourite, song});
}

void setSongCover(int64_t heardAtMs, const std::string &pageUrl, const std::string &coverUrl,
                  const Image *cover) {
    if (lastSong.heardAtMs == heardAtMs) {
        lastSong.pageUrl = pageUrl;
        lastSong.coverUrl = coverUrl;
    }
    if (state == HistoryClosed) return;
    HeardSong song;
    song.heardAtMs = heardAtMs;
    song.pageUrl = pageUrl;
    song.coverUrl = coverUrl;
    Change change{ChangeCover, song};
    change.cover.reset(coverCopy(cover, coverUrl));
    queueChange(std::move(change));
}

std::vector<HeardSong> readSongHistory(bool favouritesOnly, int64_t limit) {
    if (state == HistoryClosed) return {};
    std::lock_guard dbLock(dbMutex);
    std::vector<HeardSong> songs =
        selectSongs(db, favouritesOnly ? selectFavourites : selectAll, limit);
    std::lock_guard lock(queueMutex);
    // What is still queued is newer than anything written.
    std::vector<HeardSong> added;
    for (const Change &change : pending) {
        if (change.kind == ChangeAdd) {
            added.insert(added.begin(), change.song);
            continue;
        }
        auto apply = [&change](HeardSong &song) {
            if (song.heardAtMs != change.song.heardAtMs) return;
            if (change.kind == ChangeFavourite) song.favourite = change.song.favourite;
            if (change.kind == ChangeCover) {
                song.pageUrl = change.song.pageUrl;
                song.coverUrl = change.song.coverUrl;
            }
        };
        for (HeardSong &song : added)
            apply(song);
        for (HeardSong &song : songs)
            apply(song);
    }
    std::erase_if(added,
                  [favouritesOnly](const HeardSong &s) { return favouritesOnly && !s.favourite; });
    std::erase_if(songs,
                  [favouritesOnly](const HeardSong &s) { return favouritesOnly && !s.favourite; });
    songs.insert(songs.begin(), added.begin(), added.end());
    if (limit > 0 && int64_t(songs.size()) > limit) songs.resize(size_t(limit));
    return songs;
}

bool flushSongHistory(int timeoutMs) {
    if (state == HistoryClosed) return true;
    std::unique_lock lock(queueMutex);
    return queueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [] { return pending.empty(); });
}

const HeardSong &lastHeardSong() {
    return lastSong;
}

std::string coverThumbnailPath(const std::string &coverUrl) {
    if (coverUrl.empty() || thumbnailFolder.empty()) return {};
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.png", (unsigned long long)hashText(coverUrl));
    return thumbnailFolder + "/" + name;
}
