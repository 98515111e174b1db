// Pointer controls on the main canvas: inclusive hit tests against the layout's rectangles, and
// the volume drag that follows the pointer until the left button is released.
#include "app/pointer.h"

#include "app/playback.h"
#include "app/sleep_timer.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "toolkit/event_queue.h"

namespace {

constexpr double sliderMarginX = 10; // presses this far beside the track still grab it
constexpr double sliderMarginY = 12; // and this far above or below it

bool inside(const LayoutRect &r, int mx, int my, double marginX, double marginY) {
    return mx >= double(r.x) - marginX && mx <= double(r.x) + r.w + marginX &&
           my >= double(r.y) - marginY && my <= double(r.y) + r.h + marginY;
}

void handlePointerEvent(int type, int mx, int my) {
    const ScreenLayout &l = player.layout;
    switch (type) {
    case CanvasLeftButtonDown:
        if (inside(l.playButton, mx, my, 0, 0)) {
            cancelSleepTimer();
            startPlayback();
            redrawMainScreen();
        }
        if (inside(l.stopButton, mx, my, 0, 0)) {
            cancelSleepTimer();
            stopPlayback();
            redrawMainScreen();
        }
        if (inside(l.volumeTrack, mx, my, sliderMarginX, sliderMarginY)) player.draggingVolume = 1;
        break;
    case CanvasLeftButtonUp:
        player.draggingVolume = 0;
        break;
    case CanvasMouseMove:
        if (player.draggingVolume == 0) break;
        player.volume =
            clampUnit(float((double(mx) - double(l.volumeTrack.x)) / double(l.volumeTrack.w)));
        applyVolume();
        redrawMainScreen();
        break;
    default:
        break;
    }
}

} // namespace

float clampUnit(float x) {
    if (x < 0) return 0;
    if (x > 1) return 1;
    return x;
}

void handleCanvasPointer() {
    int type = eventType();
    handlePointerEvent(type, canvasMouseX(MainCanvas), canvasMouseY(MainCanvas));
}
