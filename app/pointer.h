// Pointer controls on the main canvas: play, stop and the volume slider.
#pragma once

void handleCanvasPointer();
float clampUnit(float x);
