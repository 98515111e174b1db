// The main screen's fixed geometry, its seven fonts, the volume knob's position and the cover
// copy at the cover rectangle's size.
#include "display/layout.h"

#include "app/player_state.h"
#include "platform/draw.h"
#include "platform/image.h"

#include <cmath>

int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    // The default floating-point rounding mode rounds halves to the even neighbour.
    return int(std::nearbyint(v));
}

void loadFonts() {
    const char *family = "Helvetica Neue";
    FontSet &f = player.fonts;
    f.badgeFont = loadFont(family, 12);
    f.labelFont = loadFont(family, 14);
    f.bodyFont = loadFont(family, 12);
    f.artistFont = loadFont(family, 18);
    f.titleFont = loadFont(family, 22);
    f.stopGlyphFont = loadFont(family, 22);
    f.playGlyphFont = loadFont(family, 26);
}

void initLayout() {
    ScreenLayout &l = player.layout;
    l.cover = {18, 18, 400, 400};
    l.title = {450, 24, 640, 34};
    l.artist = {450, 70, 640, 26};
    l.playButton = {450, 330, 64, 64};
    l.stopButton = {550, 330, 64, 64};
    l.visualizer = {450, 140, 700, 150};
    l.volumeTrack = {670, 360, 220, 8};
    l.volumeKnob = {0, 0, 18, 18};
    l.liveBadge = {1080, 370, 72, 24};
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
