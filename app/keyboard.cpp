// Keyboard controls on the canvases: the focus among the main screen's three controls, the
// buttons pressed as a click at their centre, and the volume moved in whole per cent.
#include "app/keyboard.h"

#include "app/playback.h"
#include "app/pointer.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "display/screen_description.h"
#include "toolkit/event_queue.h"

#include <cmath>

namespace {

// The controls in the order Tab visits them.
constexpr int focusOrder[] = {ElementPlay, ElementStop, ElementVolume};
constexpr int focusCount = int(std::size(focusOrder));

int focusPlace() {
    for (int i = 0; i < focusCount; ++i)
        if (focusOrder[i] == player.keyboardFocus) return i;
    return 0;
}

// Clicks queued by Return or space, not yet handled: their presses are the keyboard's, and
// leave the focus ring where it is.
int keyClicksQueued = 0;

void clickAtCentre(const LayoutRect &r) {
    ++keyClicksQueued;
    int x = toPixel(double(r.x) + double(r.w) / 2), y = toPixel(double(r.y) + double(r.h) / 2);
    postCanvasEvent(MainCanvas, CanvasLeftButtonDown, x, y);
    postCanvasEvent(MainCanvas, CanvasLeftButtonUp, x, y);
}

// The volume set to a whole per cent, as the slider's value reads, and applied at once (the
// audio library ramps it, as it does any change).
void setVolumePercent(double percent) {
    player.volume = clampUnit(float(std::fmin(std::fmax(percent, 0.0), 100.0) / 100.0));
    applyVolume();
}

void moveVolume(int key) {
    double now = std::isfinite(player.volume) ? std::round(double(player.volume) * 100) : 0;
    switch (key) {
    case CanvasKeyLeft:
    case CanvasKeyDown:
        setVolumePercent(now - 1);
        break;
    case CanvasKeyRight:
    case CanvasKeyUp:
        setVolumePercent(now + 1);
        break;
    case CanvasKeyPageDown:
        setVolumePercent(now - 10);
        break;
    case CanvasKeyPageUp:
        setVolumePercent(now + 10);
        break;
    case CanvasKeyHome:
        setVolumePercent(0);
        break;
    case CanvasKeyEnd:
        setVolumePercent(100);
        break;
    default:
        break;
    }
}

void handleMainKey(int key) {
    const ScreenLayout &l = player.layout;
    player.keyboardInUse = true;
    switch (key) {
    case CanvasKeyTab:
        player.keyboardFocus = focusOrder[(focusPlace() + 1) % focusCount];
        break;
    case CanvasKeyBackTab:
        player.keyboardFocus = focusOrder[(focusPlace() + focusCount - 1) % focusCount];
        break;
    case CanvasKeyActivate:
        if (player.keyboardFocus == ElementPlay) clickAtCentre(l.playButton);
        if (player.keyboardFocus == ElementStop) clickAtCentre(l.stopButton);
        break;
    default:
        if (player.keyboardFocus == ElementVolume) moveVolume(key);
        break;
    }
    redrawMainScreen();
}

} // namespace

void handleCanvasKey() {
    int gadget = eventGadget(), type = eventType();
    if (gadget != MainCanvas) return;
    if (type == CanvasKeyPress) {
        handleMainKey(eventKey());
    } else if (type == CanvasLeftButtonDown && keyClicksQueued > 0) {
        --keyClicksQueued;
    } else if (type == CanvasLeftButtonDown && player.keyboardInUse) {
        player.keyboardInUse = false;
        redrawMainScreen();
    }
}
