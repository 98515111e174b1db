// The one PlayerState of the process, its start values, and the operations on its layout: the
// fixed rectangles, the volume knob's position and the cover copy at the cover's size.
#include "core/player_state.h"

#include "base/image.h"

PlayerState player;

void resetPlayerState() {
    player = PlayerState{};
    player.peakLevels.assign(peakLevelCount, 0.0f);
    player.fftBins.assign(spectrumBinCount, 0.0f);
    player.waveform.assign(waveformSampleCount, 0.0f);
}

void initLayout() {
    ScreenLayout &l = player.layout;
    l.cover = coverRect;
    l.title = titleRect;
    l.artist = artistRect;
    l.playButton = playButtonRect;
    l.stopButton = stopButtonRect;
    l.visualizer = visualizerRect;
    l.volumeTrack = volumeTrackRect;
    l.volumeKnob = volumeKnobRect;
    l.liveBadge = liveBadgeRect;
    placeVolumeKnob();
}

void placeVolumeKnob() {
    ScreenLayout &l = player.layout;
    l.volumeKnob.x = float(double(player.volume) * double(l.volumeTrack.w) +
                           double(l.volumeTrack.x) - double(l.volumeKnob.w) / 2);
    l.volumeKnob.y =
        float(double(l.volumeTrack.y) - (double(l.volumeKnob.h) - double(l.volumeTrack.h)) / 2);
}

namespace {
uint64_t coverRebuilds = 0;
} // namespace

uint64_t coverScaledGeneration() {
    return coverRebuilds;
}

void rebuildCoverScaled() {
    const LayoutRect &cover = player.layout.cover;
    if (!player.coverImage) return;
    if (cover.w <= 0 || cover.h <= 0) return;
    // The new copy may land at the address of the one freed below: frames tell covers apart
    // by this count, not by address alone.
    ++coverRebuilds;
    if (player.coverScaled) {
        freeImage(player.coverScaled);
        player.coverScaled = nullptr;
    }
    player.coverScaled = copyImage(player.coverImage);
    // A failed resize leaves an unscaled copy, which would be drawn at the wrong size: drop it
    // so that the frame falls back to stretching the original.
    if (player.coverScaled &&
        !resizeImage(player.coverScaled, toPixel(cover.w), toPixel(cover.h))) {
        freeImage(player.coverScaled);
        player.coverScaled = nullptr;
    }
}
