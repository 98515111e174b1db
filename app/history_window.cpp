// The history window's contents and what its buttons do; the widgets are platform/song_list's.
#include "app/history_window.h"

#include "base/system.h"
#include "history/heard_rule.h"
#include "toolkit/event_queue.h"
#include "toolkit/message_box.h"
#include "widgets/song_list.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Rows of songs just heard, shown before the store's thread wrote their small cover, with the
// time they were shown: they get it once the file exists, or are left as they are after a while.
std::map<int64_t, std::pair<HeardSong, int64_t>> awaitingCover;
constexpr int64_t coverWaitMs = 10000;
// The day the rows' headings were made for: after midnight "Aujourd'hui" is yesterday's.
std::tm headingsDay{};

int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::tm localDay(int64_t ms) {
    std::time_t seconds = std::time_t(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

bool sameDay(const std::tm &a, const std::tm &b) {
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

SongListRow rowOf(const HeardSong &song, int64_t nowMs) {
    SongListRow row;
    row.item = song.heardAtMs;
    row.group = historyGroupHeading(song.heardAtMs, nowMs);
    row.title = song.title;
    row.artist = song.artist;
    row.time = historyTimeText(song.heardAtMs);
    row.thumbnailPath = coverThumbnailPath(song.coverUrl);
    row.favourite = song.favourite;
    row.hasPage = !song.pageUrl.empty();
    return row;
}

void fill() {
    awaitingCover.clear();
    int64_t now = wallClockMs();
    headingsDay = localDay(now);
    std::vector<SongListRow> rows;
    for (const HeardSong &song : readSongHistory(songListFavouritesOnly()))
        rows.push_back(rowOf(song, now));
    setSongListRows(std::move(rows));
}

// The song of a row, as the store has it now.
bool findSong(int64_t item, HeardSong &found) {
    for (const HeardSong &song : readSongHistory(false))
        if (song.heardAtMs == item) {
            found = song;
            return true;
        }
    return false;
}

// A row of a song just heard, watched until its small cover is written.
SongListRow liveRowOf(const HeardSong &song) {
    int64_t now = wallClockMs();
    SongListRow row = rowOf(song, now);
    std::error_code error;
    if (!row.thumbnailPath.empty() && !std::filesystem::exists(row.thumbnailPath, error))
        awaitingCover[song.heardAtMs] = {song, now};
    return row;
}

void exportList() {
    std::string path = chooseSaveFile("Exporter les titres écoutés", "titres-ecoutes.csv");
    if (path.empty()) return;
    if (!exportHistoryCsv(readSongHistory(songListFavouritesOnly()), path))
        messageBox(u"Erreur", u"Impossible d'écrire le fichier.");
}

} // namespace

void openHistoryWindow() {
    bool wasOpen = songListOpen();
    if (!openSongList("Titres écoutés") || wasOpen) return;
    fill();
}

void closeHistoryWindow() {
    closeSongList();
    awaitingCover.clear();
}

void handleHistoryWindowEvent() {
    int64_t item = int64_t(eventValue());
    HeardSong song;
    switch (eventCode()) {
    case SongListStarOn:
    case SongListStarOff:
        setSongFavourite(item, eventCode() == SongListStarOn);
        break;
    case SongListCopy:
        if (findSong(item, song)) copyToClipboard(historyClipboardText(song));
        break;
    case SongListOpenPage:
        if (findSong(item, song) && !song.pageUrl.empty()) openUrlInBrowser(song.pageUrl);
        break;
    case SongListFavouritesOnly:
        fill();
        break;
    case SongListExport:
        exportList();
        break;
    default:
        break;
    }
}

void historyWindowSongAdded(const HeardSong &song) {
    if (!songListOpen() || (songListFavouritesOnly() && !song.favourite)) return;
    // The first song of a new day: every heading changes ("Aujourd'hui" becomes "Hier"...),
    // once a day, so the list is made again from the store, which holds this song already.
    if (!sameDay(headingsDay, localDay(wallClockMs()))) {
        fill();
        liveRowOf(song); // its small cover, still being written, is watched for
        return;
    }
    prependSongListRow(liveRowOf(song));
}

void historyWindowSongChanged(const HeardSong &song) {
    if (songListOpen()) updateSongListRow(liveRowOf(song));
}

void refreshHistoryWindow() {
    if (awaitingCover.empty()) return;
    int64_t now = wallClockMs();
    for (auto it = awaitingCover.begin(); it != awaitingCover.end();) {
        const auto &[song, since] = it->second;
        std::error_code error;
        bool written = std::filesystem::exists(coverThumbnailPath(song.coverUrl), error);
        if (written && songListOpen()) updateSongListRow(rowOf(song, now));
        bool done = written || !songListOpen() || now - since > coverWaitMs;
        it = done ? awaitingCover.erase(it) : std::next(it);
    }
}

std::string historyGroupHeading(int64_t heardAtMs, int64_t nowMs) {
    static const char *const days[] = {"dimanche", "lundi",    "mardi", "mercredi",
                                       "jeudi",    "vendredi", "samedi"};
    static const char *const months[] = {"janvier",   "février", "mars",     "avril",
                                         "mai",       "juin",    "juillet",  "août",
                                         "septembre", "octobre", "novembre", "décembre"};
    std::tm heard = localDay(heardAtMs);
    if (sameDay(heard, localDay(nowMs))) return "Aujourd'hui";
    if (sameDay(heard, localDay(nowMs - 24LL * 3600 * 1000))) return "Hier";
    return std::string(days[heard.tm_wday]) + " " + std::to_string(heard.tm_mday) + " " +
           months[heard.tm_mon] + " " + std::to_string(heard.tm_year + 1900);
}

std::string historyTimeText(int64_t heardAtMs) {
    std::tm heard = localDay(heardAtMs);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &heard);
    return text;
}

std::string historyClipboardText(const HeardSong &song) {
    if (song.artist.empty() || song.artist == "Artiste inconnu") return song.title;
    return song.artist + " – " + song.title;
}

bool exportHistoryCsv(const std::vector<HeardSong> &songs, const std::string &path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << songCsvHeader();
    for (const HeardSong &song : songs)
        out << songCsvLine(song);
    out.close();
    return bool(out);
}
