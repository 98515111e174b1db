// What a press on play sets going: the stream, playback and an immediate now-playing poll.
// UI thread only.
#pragma once

// Creates the stream if needed (ensureStream: up to 10 s, and the modal "Erreur" box on
// failure, after which nothing else happens), starts playback, then polls the status pages at
// once (pollNowPlaying), which blocks on the network: up to three status-page GETs and, for a
// new title, up to three cover GETs, each bounded by httpProductLimits (60 s).
void startPlayback();
