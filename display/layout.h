// The main screen's fonts and colour model: Colour, RGBA, the channel readers and loadFonts.
// The geometry itself is plain data in core/screen_layout.h.
#pragma once

#include "core/screen_layout.h"

#include <cstdint>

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

// Loads the seven fonts of player.fonts (UI thread, at start-up; made once for the process and
// given again at a later start-up in the same process).
void loadFonts();
