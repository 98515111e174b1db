// The one PlayerState of the process and its start values.
#include "app/player_state.h"

PlayerState player;

void resetPlayerState() {
    player = PlayerState{};
    player.peakLevels.assign(128, 0.0f);
    player.fftBins.assign(512, 0.0f);
}
