// Placeholder until the display layer lands.
#include "app/pointer.h"

#include "app/audio_engine.h"
#include "app/player_state.h"
#include "display/main_screen.h"
#include "platform/toolkit.h"

void handleCanvasPointer() {
    if (eventType() != CanvasLeftButtonDown) return;
    int mx = canvasMouseX(MainCanvas), my = canvasMouseY(MainCanvas);
    if (mx >= 450 && mx <= 514 && my >= 330 && my <= 394) {
        startPlayback();
        drawMainScreen();
    }
    if (mx >= 550 && mx <= 614 && my >= 330 && my <= 394) {
        stopPlayback();
        drawMainScreen();
    }
}
float clampUnit(float x) {
    return x < 0 ? 0.0f : (x > 1 ? 1.0f : x);
}
