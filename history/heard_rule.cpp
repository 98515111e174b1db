// The rule of what counts as heard, and the lines of the exported list.
#include "history/heard_rule.h"

#include <ctime>

// Filters which live titles become new entries and turns entries into CSV rows. A title is
// compared with `last` alone, so A, B, A can enter three times, but A, A once.
bool titleEntersHistory(const std::string &artist, const std::string &title, bool live,
                        const HeardSong &last) {
    if (!live || title.empty() || title == unknownTitleText) return false;
    return artist != last.artist || title != last.title;
}

static std::string csvField(const std::string &text) {
    // Only a comma, quote or line break forces quoting; inner quotes are then doubled: a"b becomes
    // "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string songCsvHeader() {
    return "date,heure,artiste,titre,favori,page\r\n";
}

std::string songCsvLine(const HeardSong &song) {
    std::time_t seconds = std::time_t(song.heardAtMs / 1000);
    std::tm local{};
    // Dates and times follow the machine's time zone.
    localtime_r(&seconds, &local);
    char date[16], time[8];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M", &local);
    // Field order must match songCsvHeader.
    return std::string(date) + "," + time + "," + csvField(song.artist) + "," +
           csvField(song.title) + "," + (song.favourite ? "oui" : "") + "," +
           csvField(song.pageUrl) + "\r\n";
}
