// Pointer controls on the main canvas: the play and stop buttons and the volume slider, worked
// with the left button. UI thread only.
#pragma once

// Reads the current canvas event's type and pointer position from the toolkit and handles it.
void handleCanvasPointer();

// The same, for an event given as values: `type` a CanvasEventType, (mx, my) in canvas
// pixels. handleCanvasPointer is this function fed from the toolkit; tests call it directly.
// Presses on the buttons start or stop playback and redraw; a press near the volume track
// starts a drag, moves during a drag set and apply the volume and redraw, a release ends it.
void handlePointerEvent(int type, int mx, int my);

// 0 below 0, 1 above 1, x otherwise (NaN stays NaN).
float clampUnit(float x);
