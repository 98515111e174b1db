// The song list window: real GTK widgets (a list box of rows under headings, buttons, a toggle),
// so keyboards and screen readers work it as any other window. The rows are the program's;
// what the listener does in the window comes back as EventSongList events in the toolkit's
// queue (eventCode: the SongListAction; eventValue: the row's item). One such window at a
// time. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row. Texts are UTF-8.
struct SongListRow {
    int64_t item = 0;          // the program's key of the row, carried by its events
    std::string group;         // heading of the row's group; consecutive rows share one heading
    std::string title;         // the row's first line
    std::string artist;        // its second line
    std::string time;          // shown at its right end
    std::string thumbnailPath; // PNG shown at its left; empty or missing: a blank square
    bool favourite = false;    // the star's state
    bool hasPage = false;      // shows "Écouter ailleurs"
};

// The program event kind of the window's events (base/ui_thread.h).
constexpr int EventSongList = 23;
// What the listener did (eventCode); the row's item is eventValue (exact: items are below 2^53).
enum SongListAction : int {
    SongListStarOn = 1,         // the row's star pressed in
    SongListStarOff = 2,        // the row's star released
    SongListCopy = 3,           // "Copier"
    SongListOpenPage = 4,       // "Écouter ailleurs"
    SongListFavouritesOnly = 5, // the "Favoris" toggle changed: songListFavouritesOnly()
    SongListExport = 6,         // "Exporter…"
};

// Side of the covers shown in the rows, in points.
constexpr int songListThumbnailSide = 40;
// Rows built at once (more than the window shows); more are built as the listener scrolls or
// moves the focus to the end.
constexpr size_t songListRowsPerBatch = 15;

// Opens the window (or brings the open one to the front) with the title given, a "Favoris"
// toggle and an "Exporter…" button above an empty list. The close button closes it (nothing is
// queued). False when it cannot be opened.
bool openSongList(const std::string &title);
bool songListOpen();
void closeSongList();
// Replaces every row; the rows' widgets are built batch by batch, the first at once.
void setSongListRows(std::vector<SongListRow> rows);
// Adds a row at the top (a song just heard).
void prependSongListRow(const SongListRow &row);
// Replaces the row of that item in place (its star, cover or page); nothing when absent.
void updateSongListRow(const SongListRow &row);
// Rows held (built or not).
size_t songListRowCount();
// The state of the "Favoris" toggle.
bool songListFavouritesOnly();

// Puts the text on the desktop's clipboard.
void copyToClipboard(const std::string &text);
// A modal "save" dialog on the song list window, proposing `suggestedName`; the path chosen, or
// empty when cancelled. Blocks until the listener answers.
std::string chooseSaveFile(const std::string &title, const std::string &suggestedName);
