// A press on play: stream, playback, and the title and cover without waiting for the next poll.
#include "app/playback.h"

#include "core/audio_engine.h"
#include "core/player_state.h"
#include "nowplaying/poller.h"

void startPlayback() {
    ensureStream();
    if (player.streamHandle == 0) return;
    player.bass.channelPlay(player.streamHandle, 0);
    // The listener expects the title as soon as the sound starts, not up to one period later.
    pollNowPlaying();
}
