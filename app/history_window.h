// The "Titres écoutés" window: the songs heard, newest first, under "Aujourd'hui", "Hier" and
// dates; per song its star, "Copier" and "Écouter ailleurs"; the "Favoris" toggle and the
// export to CSV. UI thread only.
#pragma once

#include "history/song_store.h"

#include <string>
#include <vector>

// Opens the window filled from the store (or brings it to the front). Blocks for the reading
// (about 10 ms for 5,000 songs) and the first rows' building.
void openHistoryWindow();
void closeHistoryWindow();
// The current EventSongList: a star changed, "Copier", "Écouter ailleurs", "Favoris",
// "Exporter…" (a modal file dialog, then the file written).
void handleHistoryWindowEvent();
// A song just entered: a new row at the top when the window shows it.
void historyWindowSongAdded(const HeardSong &song);
// A song's cover or page arrived later: its row is brought up to date.
void historyWindowSongChanged(const HeardSong &song);
// Rows whose small cover was still being written get it once the file exists. Call after
// each event; costs nothing while no row waits.
void refreshHistoryWindow();

// The heading of a song heard at `heardAtMs` (ms since 1970) seen at `nowMs`: "Aujourd'hui",
// "Hier", else the local date ("lundi 14 décembre 2026").
std::string historyGroupHeading(int64_t heardAtMs, int64_t nowMs);
// "HH:MM", local time.
std::string historyTimeText(int64_t heardAtMs);
// "Artiste – Titre" (with U+2013), or the title alone without an artist.
std::string historyClipboardText(const HeardSong &song);
// Writes the songs as CSV (UTF-8, header first) to `path`; false when it cannot be written.
bool exportHistoryCsv(const std::vector<HeardSong> &songs, const std::string &path);
