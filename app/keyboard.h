// Keyboard controls on the canvases, for listeners who do not use a pointer: on the main canvas
// Tab and Shift+Tab move between "Lecture", "Arrêt" and "Volume", Return and space press the
// focused button, and the arrows, Page Up/Down, Home and End move the volume. (Escape closes
// the About window as its close button does: the toolkit does that for every dialog.) UI thread
// only.
#pragma once

// Handles the toolkit's current canvas event (EventGadget), whatever the canvas: a key press
// on the main canvas moves the focus, presses a button (its left click at the button's
// centre, queued as the pointer's own, so that handleCanvasPointer does for it exactly what
// it does for a hand) or sets and applies the volume, and shows the focus ring; a pointer
// press there hides the ring again. Other canvases, events and keys are ignored. Does not block.
void handleCanvasKey();
