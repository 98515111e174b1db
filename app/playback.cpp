// A press on play, and the main screen drawn from fresh stream data: the library is asked here,
// before drawing, so that drawing itself only reads the state.
#include "app/playback.h"

#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "display/main_screen.h"
#include "nowplaying/poller.h"
#include "toolkit/message_box.h"

#include <string>

// ensureStream, and on failure the modal "Erreur" box with the library's code, which blocks
// until the listener dismisses it. False when there is no stream afterwards.
static bool openStream() {
    int failureCode = 0;
    if (!ensureStream(failureCode))
        messageBox(u"Erreur", fromUtf8("Impossible d'ouvrir le flux (code " +
                                       std::to_string(failureCode) + ")"));
    return player.streamHandle != 0;
}

void startPlayback() {
    // A channel that has ended (its connection lost for good) cannot be played again: a press
    // on play then frees it and opens a new connection, as stop then play would.
    if (player.streamHandle != 0 && streamStatus() == BASS_STATUS_STOPPED) stopPlayback();
    bool existed = player.streamHandle != 0;
    if (!openStream()) return;
    // The stream has just connected to the station's host and port, where the status pages
    // live: the polls that failed before (the network not up yet at login) are past.
    if (!existed) resetPollBackoff();
    if (!playStream() && existed) {
        stopPlayback();
        if (!openStream()) return;
        resetPollBackoff();
        playStream();
    }
    // The listener expects the title as soon as the sound starts, not up to one period later,
    // and not only once the polls' back-off after an earlier failure has run out.
    pollNowPlayingAfterPlay();
}

bool redrawMainScreen() {
    fetchChannelView();
    return drawMainScreen();
}

bool runFrameTick() {
    advanceAnimPhase();
    fetchSpectrum();
    return redrawMainScreen();
}
