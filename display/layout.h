// The main screen's geometry, fonts and colour model: ScreenLayout, FontSet, Colour, toPixel.
// All coordinates are canvas pixels of the 1180 x 440 surface.
#pragma once

#include <cstdint>

struct Font;

struct LayoutRect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct ScreenLayout {
    LayoutRect cover;       // cover image or its placeholder
    LayoutRect title;       // title line: top-left of the text; w is the maximum width
    LayoutRect artist;      // artist line: top-left of the text; w is the maximum width
    LayoutRect playButton;  // round play button
    LayoutRect stopButton;  // round stop button
    LayoutRect visualizer;  // visualizer drawing area (its panel reaches 6 pixels beyond)
    LayoutRect volumeTrack; // volume slider track
    LayoutRect volumeKnob;  // knob; x and y follow the volume (placeVolumeKnob)
    LayoutRect liveBadge;   // LIVE/OFF badge
};

struct FontSet {
    Font *badgeFont = nullptr;     // 12 pt
    Font *labelFont = nullptr;     // 14 pt
    Font *bodyFont = nullptr;      // 12 pt
    Font *artistFont = nullptr;    // 18 pt
    Font *titleFont = nullptr;     // 22 pt
    Font *stopGlyphFont = nullptr; // 22 pt
    Font *playGlyphFont = nullptr; // 26 pt
};

// Packed colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using Colour = uint32_t;

constexpr Colour RGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr int redOf(Colour c) {
    return int(c & 255);
}
constexpr int greenOf(Colour c) {
    return int((c >> 8) & 255);
}
constexpr int blueOf(Colour c) {
    return int((c >> 16) & 255);
}

// Nearest integer, ties to even; non-finite values give 0 and huge ones are clamped so that
// no coordinate overflows an int.
int toPixel(double v);

// Loads the seven fonts of player.fonts (UI thread, once at start-up).
void loadFonts();
// Stores the fixed rectangles in player.layout, then placeVolumeKnob.
void initLayout();
// volumeKnob.x and .y from player.volume.
void placeVolumeKnob();
// Replaces player.coverScaled by a copy of player.coverImage resized to the cover rectangle.
void rebuildCoverScaled();
// How many times rebuildCoverScaled has started replacing the scaled cover; never decreases.
uint64_t coverScaledGeneration();
