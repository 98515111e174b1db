// When a title shown by the player counts as heard and enters the song history. Pure functions;
// any thread.
#pragma once

#include "history/song_store.h"

#include <string>

// The title the main screen shows for a song without one; such a song never enters.
constexpr const char *unknownTitleText = "Titre inconnu";

// True when the title shown now enters the history: it is shown while the station plays
// (`live`), it is known (neither empty nor unknownTitleText) and it is not the song entered
// last (`last`, compared by artist and title), so the same title twice in a row, a stop and a
// play again included, is one entry.
bool titleEntersHistory(const std::string &artist, const std::string &title, bool live,
                        const HeardSong &last);

// One CSV line (RFC 4180, ending in CR LF) of the exported list: date "YYYY-MM-DD", time
// "HH:MM" (local time), artist, title, "oui" for a favourite else empty, the song's page.
std::string songCsvLine(const HeardSong &song);
// The header line of that CSV.
std::string songCsvHeader();
