// What the listener hears now, for the spectrum and the waveform: the channel's played history
// read at the sound server's current play position, and its windowed FFT. Internal.
#pragma once

#include <cstddef>

struct Channel;

inline constexpr size_t spectrumBins = 512;

// Copies the analysisFrames (1024) mono frames heard last, oldest first; frames not heard yet
// read as 0. Takes the output lock; the output must be open.
void copyHeardFrames(Channel &channel, float *frames);
// Hann-windowed 1024-point real FFT of frames; writes spectrumBins magnitudes |X| x 2 / 1024.
// False (out untouched) when the transform cannot be set up. Any thread.
bool computeSpectrum(const float *frames, float *out);
