// Shared fixture of the display tests (and of the app's screen tests): a fresh PlayerState with
// fonts and layout, and the main canvas as an offscreen 1180 x 440 surface.
#pragma once

#include "core/player_state.h"
#include "display/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
