// Placeholder until the display layer lands: fixed layout values only.
#include "display/layout.h"

#include "app/player_state.h"

#include <cmath>

int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return int(std::nearbyint(v));
}
void loadFonts() {}
void initLayout() {}
void placeVolumeKnob() {}
void rebuildCoverScaled() {}
