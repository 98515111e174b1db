// Fixture of the app's screen tests: the display tests' fixture, station settings on
// loopback, and stand-ins for the audio library bound into player.bass.
#pragma once

#include "test_support.h"

#include <cstdint>

// What the audio stand-ins were asked and what they answer.
struct FakeAudio {
    uint32_t status = 0;       // channelIsActive answer for a live handle
    uint32_t nextHandle = 7;   // streamCreateUrl answer
    int32_t waveformBytes = 0; // channelGetData answer for the waveform request
    float waveform[1024] = {}; // samples copied out by the waveform request
    int creates = 0, plays = 0, stops = 0, frees = 0, volumeSets = 0;
    float lastVolume = -1;
};
extern FakeAudio fakeAudio;

// Points player.bass at the stand-ins (the audio library cannot run inside these tests).
void bindFakeAudio();

// DisplayTest with fresh stand-ins bound.
class AppScreenTest : public DisplayTest {
  protected:
    void SetUp() override;
};
