// Playback and the picture of it: what a press on play sets going, and the main screen drawn
// from freshly fetched stream data, on every redraw and on every frame tick. UI thread only.
#pragma once

// The play button. A stream whose channel has ended (status stopped) or refuses to play is
// freed and a new one opened, so a press always does something. Creates the stream if needed
// (ensureStream: up to 10 s, the window kept alive meanwhile, and the modal "Erreur" box on
// failure, after which nothing else happens), starts playback, then polls the status pages at
// once, whatever the polls' back-off (pollNowPlayingAfterPlay: at most pollBudgetMs, the window
// kept alive). A stream it creates resets that back-off: the station's host has just answered.
// A request to quit during a wait abandons the rest: no box, no poll.
void startPlayback();

// Fetches what the frame shows of the stream (fetchChannelView: the channel status, and the
// waveform in oscilloscope mode), then brings the main screen up to date (drawMainScreen:
// only what changed is painted). True when anything was painted. Does not block; no box.
bool redrawMainScreen();

// The frame timer's tick: advances the LIVE dot's pulse, fetches the spectrum (fetchSpectrum),
// then redrawMainScreen, whose answer it returns. Does not block; no box.
bool runFrameTick();
