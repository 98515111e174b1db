// The frame tick paints only frames that differ from the one on screen, and its timer sleeps
// while nothing can change: every input of a frame wakes it, falling peak markers keep it
// painting until they rest, and a skipped frame is exactly the frame on screen.
#include "test_support.h"

#include "app/shell.h"
#include "display/main_screen.h"
#include "platform/draw.h"
#include "platform/toolkit.h"

#include <functional>
#include <vector>

extern const uint8_t kovelineArtwork[];
extern const size_t kovelineArtwork_size;

namespace {

using FrameTickTest = DisplayTest;

// Every pixel of a canvas, as packed colours.
std::vector<uint32_t> canvasPixels(int gadget) {
    std::vector<uint32_t> all;
    all.reserve(1180 * 440);
    for (int y = 0; y < 440; ++y)
        for (int x = 0; x < 1180; ++x)
            all.push_back(canvasPixel(gadget, x, y));
    return all;
}

// Puts a pixel no frame paints in the canvas's corner: it survives a tick that paints nothing.
void markCorner() {
    ASSERT_TRUE(startDrawing(MainCanvas));
    drawBox(0, 439, 1, 1, RGBA(1, 2, 3, 255));
    stopDrawing();
}
bool cornerMarked() {
    return pixelAt(MainCanvas, 0, 439) == (Rgb{1, 2, 3});
}

TEST_F(FrameTickTest, OnlyFramesThatDifferArePainted) {
    player.visualizerMode = VisualizerLine;
    drawMainScreen();
    struct Case {
        const char *what;
        std::function<void()> change;
        bool paints;
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"phase, not live", [] { player.animPhase = 0.5f; }, false},
        {"stream created, not yet live", [] { player.streamHandle = 7; }, false},
        {"channel live", [] { fakeAudio.status = 1; }, true},
        {"phase, same dot radius", [] { player.animPhase = 0.52f; }, false},
        {"phase, new dot radius", [] { player.animPhase = 0.2f; }, true},
        {"stalled", [] { fakeAudio.status = 2; }, true},
        {"title", [] { player.nowPlaying = u"Air - Sexy Boy"; }, true},
        {"same title again", [] { player.nowPlaying = u"Air - Sexy Boy"; }, false},
        {"cover",
         [] {
             player.coverImage = decodeImage(kovelineArtwork, kovelineArtwork_size);
             rebuildCoverScaled();
         },
         true},
        // The new copy may reuse the address of the old one.
        {"cover scaled again", [] { rebuildCoverScaled(); }, true},
        {"spectrum", [] { player.fftBins[40] = 0.3f; }, true},
        {"visualizer", [] { player.visualizerMode = VisualizerCircle; }, true},
        {"volume", [] { player.volume = 0.25f; }, true},
        {"stream freed while stalled", [] { player.streamHandle = 0; }, false},
        {"stream again, live", [] { player.streamHandle = 7, fakeAudio.status = 1; }, true},
        {"stream freed while live", [] { player.streamHandle = 0; }, true},
    };
    for (const Case &c : cases) {
        c.change();
        markCorner();
        EXPECT_EQ(drawMainScreenChanges(), c.paints) << c.what;
        EXPECT_EQ(cornerMarked(), !c.paints) << c.what;
        EXPECT_FALSE(drawMainScreenChanges()) << c.what << ", twice";
    }
    // What stayed on screen is exactly the frame a full redraw paints now.
    std::vector<uint32_t> shown = canvasPixels(MainCanvas);
    drawMainScreen();
    EXPECT_EQ(canvasPixels(MainCanvas) == shown, true);
}

TEST_F(FrameTickTest, PeakMarkersKeepFramesComingUntilTheyRest) {
    player.visualizerMode = VisualizerBars;
    for (float &bin : player.fftBins)
        bin = 0.2f;
    drawMainScreen(); // markers up at the bars
    for (float &bin : player.fftBins)
        bin = 0.0f;
    int frames = 0;
    while (drawMainScreenChanges() && frames < 1000)
        ++frames;
    // Level 0.2 gives about 0.77 on the log scale: some 39 falls of 0.02, then one more frame
    // that moves nothing and is the last painted.
    EXPECT_GE(frames, 30);
    EXPECT_LE(frames, 60);
    for (float peak : player.peakLevels)
        EXPECT_EQ(peak, 0.0f);
    EXPECT_FALSE(drawMainScreenChanges());
}

TEST_F(FrameTickTest, WaveformFramesAreAlwaysPaintedWhileAStreamExists) {
    player.visualizerMode = VisualizerOscilloscope;
    player.streamHandle = 7;
    fakeAudio.status = 1;
    fakeAudio.waveformBytes = 4096;
    drawMainScreen();
    EXPECT_TRUE(drawMainScreenChanges());
    EXPECT_TRUE(drawMainScreenChanges());
    player.streamHandle = 0;
    EXPECT_TRUE(drawMainScreenChanges()); // the flat line
    EXPECT_FALSE(drawMainScreenChanges());
}

TEST_F(FrameTickTest, TimerSleepsWhenStoppedAndAtRestAndWakesOnTheNextEvent) {
    player.visualizerMode = VisualizerLine;
    drawMainScreen();
    // A stream keeps the timer awake even while its frames do not change (a stalled stream may
    // come back at any time).
    player.streamHandle = 7;
    fakeAudio.status = 2;
    runFrameTick();
    runFrameTick();
    EXPECT_FALSE(frameTimerSleeping());
    fakeAudio.status = 1;
    runFrameTick();
    EXPECT_FALSE(frameTimerSleeping());
    player.streamHandle = 0;
    runFrameTick(); // the OFF badge: painted
    EXPECT_FALSE(frameTimerSleeping());
    runFrameTick();
    EXPECT_TRUE(frameTimerSleeping());
    // A menu choice (or a press, a poll's tick) wakes it, and is handled as before.
    postMenuEvent(MainWindow, int(MenuVisualizerLine) + int(VisualizerRays));
    EXPECT_TRUE(dispatchEvent(waitWindowEvent()));
    EXPECT_FALSE(frameTimerSleeping());
    EXPECT_EQ(player.visualizerMode, VisualizerRays);
    runFrameTick();
    EXPECT_TRUE(frameTimerSleeping());
}

} // namespace
