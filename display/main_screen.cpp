// Placeholder until the display layer lands: paints the background only.
#include "display/main_screen.h"

#include "app/player_state.h"
#include "platform/draw.h"

void drawMainScreen() {
    if (!startDrawing(MainCanvas)) return;
    drawBox(0, 0, outputWidth(), outputHeight(), RGBA(2, 8, 20, 255));
    stopDrawing();
}
