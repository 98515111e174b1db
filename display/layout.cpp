// The main screen's seven fonts.
#include "display/layout.h"

#include "core/player_state.h"
#include "drawing/draw.h"

void loadFonts() {
    // Loaded once for the process and kept: a program that starts up again in the same process
    // (resetPlayerState forgets the state's pointers) reuses them instead of losing the first.
    static const FontSet loaded = [] {
        const char *family = "Helvetica Neue";
        FontSet f;
        f.badgeFont = loadFont(family, 12);
        f.labelFont = loadFont(family, 14);
        f.bodyFont = loadFont(family, 12);
        f.artistFont = loadFont(family, 18);
        f.titleFont = loadFont(family, 22);
        f.stopGlyphFont = loadFont(family, 22);
        f.playGlyphFont = loadFont(family, 26);
        return f;
    }();
    player.fonts = loaded;
}
