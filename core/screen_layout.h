// The main screen's geometry as plain data the state holds: the rectangles and their fixed
// places, the font set, and the rounding of coordinates to pixels. All coordinates are canvas
// pixels of the 1180 x 440 surface. The operations on the state's layout are in
// core/player_state.h.
#pragma once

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

// The fixed places initLayout stores (the knob's x and y follow the volume).
constexpr LayoutRect coverRect{18, 18, 400, 400};
constexpr LayoutRect titleRect{450, 24, 640, 34};
constexpr LayoutRect artistRect{450, 70, 640, 26};
constexpr LayoutRect playButtonRect{450, 330, 64, 64};
constexpr LayoutRect stopButtonRect{550, 330, 64, 64};
constexpr LayoutRect visualizerRect{450, 140, 700, 150};
constexpr LayoutRect volumeTrackRect{670, 360, 220, 8};
constexpr LayoutRect volumeKnobRect{0, 0, 18, 18};
constexpr LayoutRect liveBadgeRect{1080, 370, 72, 24};
// The glow behind the cover and title: a vertical gradient from the top-left corner.
constexpr int topGradientWidth = 740;
constexpr int topGradientHeight = 320;

struct FontSet {
    Font *badgeFont = nullptr;     // 12 pt
    Font *labelFont = nullptr;     // 14 pt
    Font *bodyFont = nullptr;      // 12 pt
    Font *artistFont = nullptr;    // 18 pt
    Font *titleFont = nullptr;     // 22 pt
    Font *stopGlyphFont = nullptr; // 22 pt
    Font *playGlyphFont = nullptr; // 26 pt
};

// Nearest integer, ties to even; non-finite values give 0 and huge ones are clamped so that
// no coordinate overflows an int.
int toPixel(double v);
