// The songs the listener hears, noted as the main screen shows them: after every event the
// title shown is compared with the song entered last, and a new one heard while the station
// plays goes to the store (history/) and to the history window when it is open. UI thread only.
#pragma once

#include "history/song_store.h"

// Opens the store in the user's data folder (userDataFolder), small covers under the cache
// folder. Blocks for the opening (a few milliseconds).
void startSongHistory();
// Enters the title shown when it counts as heard (titleEntersHistory: while live, a known title,
// not the song entered last) with the cover shown when it was found for this title; adds the
// cover to the song entered last when it arrives later. Costs the UI thread a record handed to
// the store's thread (and a cover copy of a few hundred microseconds). Call after each event.
void syncSongHistory();
// Writes what is still queued (at most 2 s) and closes the store.
void stopSongHistory();
