// The spectrum sampler and the six visualizers drawn inside the main screen's panel. Each runs
// in the current drawing mode (1 in a frame) on the surface being drawn; UI thread only.
#pragma once

// The float nearest 0.9: the warp from position to FFT bin used by every visualizer.
constexpr float spectrumExponent = 0.9f;

// Level 0..1 of the spectrum around `position` (0..1) of player.fftBins: five bins averaged,
// then put on a log scale. Non-finite inputs never escape: they give 0 or 1.
float sampleLevel(float position, float exponent);

// Draws the visualizer of player.visualizerMode in the area (x, y, w, h); nothing for a mode
// outside 0..5.
void drawVisualizer(int x, int y, int w, int h);

void drawLineSpectrum(int x, int y, int w, int h);
// Also lowers or raises player.peakLevels[0..59].
void drawPeakBars(int x, int y, int w, int h);
void drawMirrorBars(int x, int y, int w, int h);
void drawCircleSpectrum(int x, int y, int w, int h);
void drawRays(int x, int y, int w, int h);
// Draws player.waveform as last fetched (player.waveformBytes of it; none: a flat line).
void drawOscilloscope(int x, int y, int w, int h);
