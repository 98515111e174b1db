// The song history through real SQLite files: what enters, what stays across runs, a damaged
// or unwritable store, and kills during writing.
#include "base/image.h"
#include "history/heard_rule.h"
#include "history/song_store.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <random>

namespace {

HeardSong song(int64_t at, const std::string &artist, const std::string &title) {
    HeardSong s;
    s.heardAtMs = at;
    s.artist = artist;
    s.title = title;
    return s;
}

struct Folder {
    std::string path = makeTempDir();
    ~Folder() {
        closeSongHistory();
        removeTree(path);
    }
    std::string store() const { return path + "/data"; }
};

std::vector<std::string> titlesOf(const std::vector<HeardSong> &songs) {
    std::vector<std::string> titles;
    for (const HeardSong &s : songs)
        titles.push_back(s.title);
    return titles;
}

// What the player does for each title shown: the rule, then the store.
void show(int64_t at, const std::string &artist, const std::string &title, bool live) {
    if (titleEntersHistory(artist, title, live, lastHeardSong()))
        addHeardSong(song(at, artist, title), nullptr);
}

std::string integrityOf(const std::string &path) {
    sqlite3 *db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            answer = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

} // namespace

TEST(HeardRule, Table) {
    HeardSong last = song(1, "Daft Punk", "One More Time");
    struct Case {
        const char *artist, *title;
        bool live, enters;
    } cases[] = {
        {"Daft Punk", "Around the World", true, true},
        {"Daft Punk", "One More Time", true, false},     // the same song again
        {"Cassius", "One More Time", true, true},        // same title, other artist
        {"Daft Punk", "Around the World", false, false}, // polled while stopped
        {"Artiste inconnu", "Titre inconnu", true, false},
        {"Daft Punk", "", true, false},
        {"Artiste inconnu", "Un titre", true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(titleEntersHistory(c.artist, c.title, c.live, last), c.enters)
            << c.artist << " / " << c.title << " live " << c.live;
}

TEST(HeardRule, CsvLines) {
    HeardSong s = song(0, "Simon, Garfunkel", "Say \"hi\"");
    s.favourite = true;
    s.pageUrl = "https://example.org/song?id=1";
    std::string line = songCsvLine(s);
    EXPECT_NE(
        line.find(",\"Simon, Garfunkel\",\"Say \"\"hi\"\"\",oui,https://example.org/song?id=1\r\n"),
        std::string::npos)
        << line;
    EXPECT_EQ(songCsvHeader(), "date,heure,artiste,titre,favori,page\r\n");
}

// Songs heard, a duplicate, unknown and stopped titles, then a restart: the history is what
// was heard, newest first, and the song heard last before the restart does not enter again.
TEST(SongStore, HeardSongsSurviveARestart) {
    Folder folder;
    ASSERT_EQ(openSongHistory(folder.store(), ""), HistoryOnDisk);
    show(1000, "A", "Un", true);
    show(2000, "A", "Un", true);
    show(3000, "B", "Deux", false);
    show(4000, "B", "Titre inconnu", true);
    show(5000, "B", "Deux", true);
    int64_t key = lastHeardSong().heardAtMs;
    setSongFavourite(key, true);
    EXPECT_EQ(titlesOf(readSongHistory(false)), (std::vector<std::string>{"Deux", "Un"}));
    ASSERT_TRUE(flushSongHistory(5000));
    closeSongHistory();

    ASSERT_EQ(openSongHistory(folder.store(), ""), HistoryOnDisk);
    show(6000, "B", "Deux", true); // playing on after the restart: the same song
    show(7000, "C", "Trois", true);
    std::vector<HeardSong> songs = readSongHistory(false);
    EXPECT_EQ(titlesOf(songs), (std::vector<std::string>{"Trois", "Deux", "Un"}));
    EXPECT_EQ(titlesOf(readSongHistory(true)), std::vector<std::string>{"Deux"});
    EXPECT_EQ(titlesOf(readSongHistory(false, 1)), std::vector<std::string>{"Trois"});
    // Two songs in the same millisecond keep distinct keys.
    int64_t a = addHeardSong(song(7000, "D", "Quatre"), nullptr);
    int64_t b = addHeardSong(song(7000, "E", "Cinq"), nullptr);
    EXPECT_GT(b, a);
}

// Favourites always stay; other songs for a year and the newest historyKeptSongs.
TEST(SongStore, KeepsTheNewestSongsAndFavourites) {
    Folder folder;
    ASSERT_EQ(openSongHistory(folder.store(), ""), HistoryOnDisk);
    int64_t now = int64_t(2000) * 366 * 24 * 3600 * 1000;
    HeardSong old = song(now - historyKeptMs - 5, "Vieux", "Favori");
    old.favourite = true;
    addHeardSong(old, nullptr);
    addHeardSong(song(now - historyKeptMs - 4, "Vieux", "Oublié"), nullptr);
    for (int64_t i = 0; i < historyKeptSongs + 10; ++i)
        addHeardSong(song(now + i, "A", std::to_string(i)), nullptr);
    ASSERT_TRUE(flushSongHistory(120000));
    std::vector<HeardSong> songs = readSongHistory(false);
    ASSERT_EQ(int64_t(songs.size()), historyKeptSongs + 1);
    EXPECT_EQ(songs.front().title, std::to_string(historyKeptSongs + 9));
    EXPECT_EQ(songs[size_t(historyKeptSongs - 1)].title, "10");
    EXPECT_EQ(songs.back().title, "Favori");
}

// A damaged file is set aside under a dated name, with one line on standard error, and a new
// history starts in its place.
TEST(SongStore, DamagedStoreIsSetAside) {
    Folder folder;
    std::filesystem::create_directories(folder.store());
    writeFile(folder.store() + "/history.sqlite", std::string(8192, 'x'));
    testing::internal::CaptureStderr();
    ASSERT_EQ(openSongHistory(folder.store(), ""), HistoryOnDisk);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("history-corrupt-"), std::string::npos) << said;
    EXPECT_TRUE(readSongHistory(false).empty());
    show(1000, "A", "Un", true);
    ASSERT_TRUE(flushSongHistory(5000));
    int aside = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder.store())) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("history-corrupt-") && name.ends_with(".sqlite")) {
            ++aside;
            EXPECT_EQ(readFile(entry.path().string()), std::string(8192, 'x'));
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(integrityOf(folder.store() + "/history.sqlite"), "ok");
}

// A folder that cannot be written keeps the history for this run only, said once.
TEST(SongStore, UnwritableFolderKeepsThisRunOnly) {
    Folder folder;
    writeFile(folder.path + "/file", "not a folder");
    std::vector<std::string> unwritable = {folder.path + "/file/data"};
    if (geteuid() != 0) { // permissions do not stop the superuser
        std::filesystem::create_directories(folder.path + "/locked");
        std::filesystem::permissions(folder.path + "/locked",
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_exec);
        unwritable.push_back(folder.path + "/locked/data");
    }
    for (const std::string &path : unwritable) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(openSongHistory(path, ""), HistoryThisRunOnly) << path;
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        show(1000, "A", "Un", true);
        show(2000, "B", "Deux", true);
        ASSERT_TRUE(flushSongHistory(5000));
        EXPECT_EQ(titlesOf(readSongHistory(false)), (std::vector<std::string>{"Deux", "Un"}));
        closeSongHistory();
    }
    std::error_code error; // lets the folder's removal in
    std::filesystem::permissions(folder.path + "/locked", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
}

// The cover of a song is kept small under the thumbnail folder, once per cover.
TEST(SongStore, WritesTheSmallCover) {
    Folder folder;
    ASSERT_EQ(openSongHistory(folder.store(), folder.path + "/covers"), HistoryOnDisk);
    Image cover;
    cover.width = cover.height = 400;
    cover.rgba.assign(size_t(400 * 400 * 4), 200);
    HeardSong s = song(1000, "A", "Un");
    s.coverUrl = "https://covers.example/a.jpg";
    addHeardSong(s, &cover);
    ASSERT_TRUE(flushSongHistory(5000));
    std::string path = coverThumbnailPath(s.coverUrl);
    std::string bytes = readFile(path);
    Image *small = decodeImage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ASSERT_NE(small, nullptr) << path;
    EXPECT_EQ(small->width, historyThumbnailSide);
    EXPECT_EQ(small->height, historyThumbnailSide);
    freeImage(small);
}

// A player killed at any moment of writing (kill -9) loses at most the song being written and
// never leaves a damaged store: 100 kills at random moments.
TEST(SongStore, KilledWhileWritingLosesAtMostOneSong) {
    Folder folder;
    std::mt19937 random(12345);
    int64_t written = 0;
    for (int round = 0; round < 100; ++round) {
        std::string output = folder.path + "/committed.txt";
        pid_t pid = spawnProcess({HISTORY_WRITER_PATH, folder.store()}, {}, output);
        ASSERT_GT(pid, 0);
        // Once it has committed something, kill it a random moment later.
        ASSERT_TRUE(waitUntil([&] { return !readFile(output).empty(); }, 10000, 2))
            << "the writer committed no song within 10 s (round " << round << ")";
        usleep(useconds_t(std::uniform_int_distribution<int>(0, 30000)(random)));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitProcess(pid, 5000), 128 + SIGKILL);
        std::string committed = readFile(output);
        committed.erase(committed.find_last_of('\n')); // whole lines only
        int64_t lastCommitted = std::stoll(committed.substr(committed.find_last_of('\n') + 1));

        ASSERT_EQ(integrityOf(folder.store() + "/history.sqlite"), "ok") << "round " << round;
        testing::internal::CaptureStderr();
        ASSERT_EQ(openSongHistory(folder.store(), ""), HistoryOnDisk);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "round " << round;
        int64_t newest = lastHeardSong().heardAtMs;
        EXPECT_GE(newest, lastCommitted) << "round " << round;
        EXPECT_LE(newest, lastCommitted + 1) << "round " << round;
        written = int64_t(readSongHistory(false).size());
        EXPECT_EQ(written, std::min(newest, historyKeptSongs)) << "round " << round;
        closeSongHistory();
    }
}
