// The main screen's fixed geometry, the volume knob's position and the cover copy at the cover
// rectangle's size.
#include "core/screen_layout.h"

#include "core/player_state.h"
#include "platform/image.h"

#include <cmath>

int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    // The default floating-point rounding mode rounds halves to the even neighbour.
    return int(std::nearbyint(v));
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

void rebuildCoverScaled() {
    const LayoutRect &cover = player.layout.cover;
    if (!player.coverImage) return;
    if (cover.w <= 0 || cover.h <= 0) return;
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
