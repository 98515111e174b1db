// The one PlayerState of the process and its start values.
#include "core/player_state.h"

PlayerState player;

void resetPlayerState() {
    player = PlayerState{};
    player.peakLevels.assign(peakLevelCount, 0.0f);
    player.fftBins.assign(spectrumBinCount, 0.0f);
    player.waveform.assign(waveformSampleCount, 0.0f);
}
