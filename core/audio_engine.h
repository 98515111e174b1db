// The binding to the audio library: loading it at run time, the output, the one station
// stream, volume, status, spectrum and waveform. Every call into the library is made from
// here, on the UI thread; the one exception is the library's own thread, which calls back when
// a new title is heard and only posts EventStreamTitle. The library's own bounds
// (audiolib/bass.h) are the longest any call here can block.
#pragma once

#include "audiolib/bass.h"

#include <cstdint>
#include <string>

// The program event posted when the title carried in the stream changes, as heard.
constexpr int EventStreamTitle = 22;

// File name of the audio library, looked for beside the executable, then on the search path.
inline constexpr const char *audioLibraryFileName = "libbass.so";

// Finds, opens and binds the library into player.audioLibrary and player.bass. True when all
// eleven entry points resolved; otherwise the library is closed and everything stays null. The
// two optional ones (the title carried in the stream) are bound when the library has both.
// Blocks while the dynamic loader opens the library; shows no box.
bool loadAudioLibrary();
// The path loadAudioLibrary opens: beside the executable, or the bare name when that file is
// missing, empty or a directory.
std::string audioLibraryPath();

// Opens the library's output on the default device at 44100 Hz (BASS_Init). Returns 0 when it
// is ready, else the library's error code. Bound: the library's, 5 s. Shows no box.
int openAudioOutput();
// Shutdown: stops and frees the stream, if any, then closes the output (BASS_Free) and unloads
// the library, in that order. Nothing when no library is loaded. Shows no box.
void closeAudio();

// Creates the station stream when there is none, stopped, at player.volume. Waits in
// BASS_StreamCreateURL while it connects and decodes the first audio, at most 10.65 s (the
// library's bound, audiolib/bass.h), on a worker thread while the window stays alive
// (waitOnWorker); BASS_ErrorGetCode is asked on that thread too, as the code belongs to the
// calling thread. False when the library could not create it: player.streamHandle stays 0 and
// `failureCode` gets the library's error code, for the caller to tell the listener. A request
// to quit (quitRequested) during the wait abandons it: BASS_Free is called at once, which ends
// the creation within 200 ms (audiolib/bass.h), and the answer is true, as there is nothing to
// tell; once a quit is requested no creation starts. A new stream reports each change of the
// title carried in it, when heard, as the program event EventStreamTitle (postProgramEvent).
// Shows no box.
bool ensureStream(int &failureCode);
// Starts player.streamHandle playing (BASS_ChannelPlay). False when the library refuses (an
// unknown handle, an output gone). Does not block; no box.
bool playStream();
// The channel status of player.streamHandle (BASS_STATUS_*), asked of the library (handle 0
// included, which it reports stopped); stopped when no library is bound. Does not block.
uint32_t streamStatus();
// Stops and frees the stream, if any; player.streamHandle becomes 0. Blocks at most about
// 200 ms (BASS_StreamFree). Shows no box.
void stopPlayback();
// Gives the stream, if any, player.volume (the library ramps to it). Does not block; no box.
void applyVolume();
// Copies the stream's spectrum into player.fftBins when the stream is playing or paused;
// leaves it as it was otherwise. Two library calls, neither waits; no box.
void fetchSpectrum();
// Fills up to waveformSampleCount floats; returns the bytes written, 0 without a stream and
// -1 when the library refuses. Does not block; no box.
int32_t fetchWaveform(float *buffer);
// True when the channel status of player.streamHandle (0 included) is playing or paused. One
// library call; does not block.
bool streamIsLive();
// What a frame shows of the stream, into the state: player.channelStatus (asked also without
// a stream) and, while the oscilloscope is shown, player.waveform and player.waveformBytes (0
// without a stream). One or two library calls; neither waits; no box.
void fetchChannelView();
// The metadata the stream carries, as heard now ("StreamTitle='…';…", the station's bytes);
// empty without a stream, without the optional entry points, or when none has been heard. One
// library call; does not block; no box.
std::string fetchStreamTags();
