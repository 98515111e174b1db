// The frame timer sleeps while nothing on the screen can change (no stream, the frame at rest)
// and any other event wakes it, handled as before.
#include "fake_audio.h"

#include "app/shell.h"
#include "display/main_screen.h"
#include "toolkit/toolkit.h"

namespace {

using FrameTimerTest = AppScreenTest;

TEST_F(FrameTimerTest, SleepsWhenStoppedAndAtRestAndWakesOnTheNextEvent) {
    player.visualizerMode = VisualizerLine;
    drawMainScreen();
    // A stream keeps the timer awake even while its frames do not change: a stalled stream may
    // come back at any time.
    player.streamHandle = 7;
    fakeAudio.status = 2;
    frameTimerTick();
    frameTimerTick();
    EXPECT_FALSE(frameTimerSleeping());
    fakeAudio.status = 1;
    frameTimerTick();
    EXPECT_FALSE(frameTimerSleeping());
    player.streamHandle = 0;
    frameTimerTick(); // the OFF badge: painted
    EXPECT_FALSE(frameTimerSleeping());
    frameTimerTick();
    EXPECT_TRUE(frameTimerSleeping());
    // A menu choice (or a press, or a poll's tick) wakes it, and is handled as before.
    postMenuEvent(MainWindow, int(MenuVisualizerLine) + int(VisualizerRays));
    EXPECT_TRUE(dispatchEvent(waitWindowEvent()));
    EXPECT_FALSE(frameTimerSleeping());
    EXPECT_EQ(player.visualizerMode, VisualizerRays);
    frameTimerTick();
    EXPECT_TRUE(frameTimerSleeping());
}

} // namespace
