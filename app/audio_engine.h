// The binding to the audio library: loading it at run time, the one station stream, volume,
// spectrum and waveform. UI thread only; every call into the library is made from here or
// from the shell's start-up and shutdown.
#pragma once

#include <cstdint>
#include <string>

// File name of the audio library, looked for beside the executable, then on the search path.
inline constexpr const char *audioLibraryFileName = "libbass.so";

// Finds, opens and binds the library into player.audioLibrary and player.bass. True when all
// eleven entry points resolved; otherwise the library is closed and everything stays null.
bool loadAudioLibrary();
// The path loadAudioLibrary opens: beside the executable, or the bare name when that file is
// missing, empty or a directory.
std::string audioLibraryPath();

// Creates the stream when none exists (on a worker thread while the window stays alive, see
// waitOnWorker), with the current volume; a failure shows "Impossible d'ouvrir le flux (code N)"
// and leaves streamHandle 0.
void ensureStream();
// The play button: a stream whose channel has ended (status 0) or refuses to play is freed and
// a new one opened; then the channel plays and the title is polled. Nothing after a failed
// creation.
void startPlayback();
// The stop button: stops and frees the stream, streamHandle 0. Nothing without a stream.
void stopPlayback();
void applyVolume();
void fetchSpectrum();
// Fills up to 1024 floats; returns the bytes written, 0 or less when there are none.
int32_t fetchWaveform(float *buffer);
// True when the channel status of player.streamHandle (0 included) is 1 or 3.
bool streamIsLive();
