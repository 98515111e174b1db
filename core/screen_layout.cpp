// Rounding of layout coordinates to pixels.
#include "core/screen_layout.h"

#include <cmath>

int toPixel(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    // The default floating-point rounding mode rounds halves to the even neighbour.
    return int(std::nearbyint(v));
}
