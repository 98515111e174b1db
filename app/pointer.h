// Pointer controls on the main canvas: the play and stop buttons and the volume slider, worked
// with the left button. UI thread only.
#pragma once

// Handles the toolkit's current canvas event (its type and pointer position in canvas
// pixels): presses on the buttons start or stop playback and redraw; a press near the volume
// track starts a drag, moves during a drag set and apply the volume and redraw, a release
// ends the drag. Other event types are ignored. A press on play blocks as startPlayback does
// (up to 10 s for the stream, the "Erreur" box on failure, then a network poll); a press on
// stop as stopPlayback (about 200 ms); the rest does not block.
void handleCanvasPointer();

// 0 below 0, 1 above 1, x otherwise (NaN stays NaN).
float clampUnit(float x);
