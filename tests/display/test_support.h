// Shared fixture of the display tests: a fresh PlayerState with fonts and layout, the main
// canvas as an offscreen 1180 x 440 surface, and stand-ins for the audio library.
#pragma once

#include "core/player_state.h"
#include "display/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

// The colour of a canvas pixel as r, g, b.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &) const = default;
};
Rgb pixelAt(int gadget, int x, int y);
std::ostream &operator<<(std::ostream &out, const Rgb &c);

class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Full path of a file under tests/display.
std::string testData(const std::string &name);
