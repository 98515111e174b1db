// Frames of the main screen paint only what differs from the frame on the canvas: every input
// of a frame counts, falling peak markers keep frames coming until they rest, and damage-only
// frames (and their half-size pictures for a 1x display) are byte for byte the whole frames.
#include "test_support.h"

#include "display/main_screen.h"
#include "display/visualizers.h"
#include "drawing/draw.h"

#include <algorithm>
#include <cmath>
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

// The canvas as a 1x display shows it: 590 x 220 packed colours.
std::vector<uint32_t> presentedPixels(int gadget) {
    std::vector<uint32_t> all;
    all.reserve(590 * 220);
    for (int y = 0; y < 220; ++y)
        for (int x = 0; x < 590; ++x)
            all.push_back(presentedPixel(gadget, x, y));
    return all;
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
        {"stream created, not yet live", [] { player.channelStatus = 0; }, false},
        {"channel live", [] { player.channelStatus = 1; }, true},
        {"phase, same dot radius", [] { player.animPhase = 0.52f; }, false},
        {"phase, new dot radius", [] { player.animPhase = 0.2f; }, true},
        {"stalled", [] { player.channelStatus = 2; }, true},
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
        {"stream freed while stalled", [] { player.channelStatus = 0; }, false},
        {"stream again, live", [] { player.channelStatus = 1; }, true},
        {"stream freed while live", [] { player.channelStatus = 0; }, true},
    };
    for (const Case &c : cases) {
        c.change();
        uint64_t before = canvasStamp(MainCanvas); // any drawing on the canvas changes it
        EXPECT_EQ(drawMainScreen(), c.paints) << c.what;
        EXPECT_EQ(canvasStamp(MainCanvas) != before, c.paints) << c.what;
        EXPECT_FALSE(drawMainScreen()) << c.what << ", twice";
    }
}

// A listener's session drawn both ways, tick by tick: damage-only frames on the main canvas,
// whole frames on a second canvas from the same state. The surfaces stay byte for byte equal,
// and so do their half-size pictures for a 1x display, the main one downscaled only where
// frames changed.
TEST_F(FrameTickTest, DamageOnlyFramesEqualWholeFrames) {
    constexpr int reference = 77;
    ASSERT_TRUE(createCanvasSurface(reference, 1180, 440));
    struct Step {
        const char *what;
        std::function<void()> change;
        int ticks;
    };
    auto mode = [](int64_t m) { return [m] { player.visualizerMode = m; }; };
    const Step steps[] = {
        {"stopped", [] {}, 2},
        {"play", [] { player.channelStatus = 1; }, 6},
        {"title", [] { player.nowPlaying = u"Stromae - Alors on danse"; }, 3},
        {"cover",
         [] {
             player.coverImage = decodeImage(kovelineArtwork, kovelineArtwork_size);
             rebuildCoverScaled();
         },
         3},
        {"volume drag to 0", [] { player.volume = 0.0f; }, 1},
        {"volume drag to 0.37", [] { player.volume = 0.37f; }, 1},
        {"volume drag to 1", [] { player.volume = 1.0f; }, 2},
        {"line", mode(VisualizerLine), 3},
        {"mirror bars", mode(VisualizerMirrorBars), 3},
        {"circle", mode(VisualizerCircle), 3},
        {"rays", mode(VisualizerRays), 3},
        {"oscilloscope", mode(VisualizerOscilloscope), 3},
        {"bars", mode(VisualizerBars), 6},
        {"stalled", [] { player.channelStatus = 2; }, 3},
        {"a title longer than the line",
         [] { player.nowPlaying = u"Air - " + std::u16string(300, u'é'); }, 2},
        {"stop", [] { player.channelStatus = 0, player.waveformBytes = 0; }, 45}, // until at rest
    };
    for (int i = 0; i < 1024; ++i)
        player.waveform[i] = float(std::sin(i / 9.0) * 0.8);
    player.waveformBytes = 4096;
    int tick = 0, painted = 0;
    for (const Step &step : steps) {
        step.change();
        for (int i = 0; i < step.ticks; ++i, ++tick) {
            if (player.channelStatus == 1) {
                for (int k = 0; k < 512; ++k)
                    player.fftBins[size_t(k)] =
                        float(0.3 * (1 + std::sin(tick * 0.7 + k / 17.0)) * std::exp(-k / 150.0));
                player.waveform[tick % 1024] = -player.waveform[tick % 1024];
            }
            advanceAnimPhase();
            std::vector<float> peaks = player.peakLevels;
            painted += drawMainScreen();
            std::vector<float> peaksAfter = player.peakLevels;
            player.peakLevels = peaks;
            drawMainScreenWhole(reference);
            EXPECT_EQ(player.peakLevels, peaksAfter) << step.what << ", tick " << i;
            ASSERT_TRUE(canvasPixels(reference) == canvasPixels(MainCanvas))
                << step.what << ", tick " << i;
        }
        ASSERT_TRUE(presentedPixels(reference) == presentedPixels(MainCanvas)) << step.what;
    }
    EXPECT_LT(painted, tick); // the stopped frames at rest were not painted
    releaseCanvasSurface(reference);
}

// One pixel changed and named as the damage, at even and odd places and at the edges: the
// half-size picture brought up to date for that area alone equals one made from scratch.
TEST_F(FrameTickTest, HalfSizePictureFollowsTheDamagedPixelsExactly) {
    constexpr int fresh = 78;
    ASSERT_TRUE(createCanvasSurface(fresh, 1180, 440));
    drawMainScreen();
    presentedPixels(MainCanvas); // the picture is now up to date
    const int places[][2] = {{0, 0}, {1, 1}, {2, 3}, {601, 200}, {1179, 439}, {1178, 0}};
    uint32_t colour = RGBA(255, 0, 0, 255);
    for (const auto &[x, y] : places) {
        ASSERT_TRUE(startDrawing(MainCanvas));
        drawBox(x, y, 1, 1, colour);
        addDamage(x, y, 1, 1);
        stopDrawing();
        colour += 0x00101000;
    }
    // The same surface made from scratch on the other canvas.
    ASSERT_TRUE(startDrawing(fresh));
    EXPECT_TRUE(copyCanvasArea(MainCanvas, 0, 0, 1180, 440));
    stopDrawing();
    EXPECT_TRUE(presentedPixels(fresh) == presentedPixels(MainCanvas));
    releaseCanvasSurface(fresh);
}

// Each half-size pixel is the rounded mean of its 2 x 2 block, channel by channel, whichever
// way it is computed (four at a time, or one by one at the ends of rows): noise on a canvas of
// odd sides, whose last column and row are blocks cut by the edge.
TEST_F(FrameTickTest, HalfSizePixelsAreTheRoundedMeansOfTheirBlocks) {
    constexpr int noise = 79, width = 43, height = 9;
    ASSERT_TRUE(createCanvasSurface(noise, width, height));
    ASSERT_TRUE(startDrawing(noise));
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            drawBox(x, y, 1, 1, (state >> 8) | 0xff000000u);
        }
    stopDrawing();
    for (int hy = 0; hy < (height + 1) / 2; ++hy)
        for (int hx = 0; hx < (width + 1) / 2; ++hx) {
            int x0 = 2 * hx, x1 = std::min(2 * hx + 1, width - 1);
            int y0 = 2 * hy, y1 = std::min(2 * hy + 1, height - 1);
            const uint32_t block[] = {canvasPixel(noise, x0, y0), canvasPixel(noise, x1, y0),
                                      canvasPixel(noise, x0, y1), canvasPixel(noise, x1, y1)};
            uint32_t expected = 0xff000000u;
            for (int shift : {0, 8, 16}) {
                uint32_t sum = 2;
                for (uint32_t p : block)
                    sum += (p >> shift) & 255;
                expected |= (sum / 4) << shift;
            }
            ASSERT_EQ(presentedPixel(noise, hx, hy), expected) << hx << "," << hy;
        }
    releaseCanvasSurface(noise);
}

TEST_F(FrameTickTest, PeakMarkersKeepFramesComingUntilTheyRest) {
    player.visualizerMode = VisualizerBars;
    // Stopped: the last spectrum stays, lower than the markers held from louder frames.
    for (float level : {0.0f, 0.01f}) {
        for (float &bin : player.fftBins)
            bin = 0.2f;
        drawMainScreen(); // markers up at the bars
        for (float &bin : player.fftBins)
            bin = level;
        int frames = 0;
        while (drawMainScreen() && frames < 1000)
            ++frames;
        // Level 0.2 gives about 0.77 on the log scale: some 39 falls of 0.02 or fewer, then
        // one more frame that moves nothing and is the last painted.
        EXPECT_GE(frames, 10) << level;
        EXPECT_LE(frames, 60) << level;
        // The markers rest on the frozen bars, not bobbing a step below them.
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(player.peakLevels[size_t(i)], sampleLevel(float(i / 59.0), spectrumExponent))
                << level << ", bar " << i;
        EXPECT_FALSE(drawMainScreen()) << level;
    }
}

TEST_F(FrameTickTest, OscilloscopeFramesFollowTheWaveform) {
    player.visualizerMode = VisualizerOscilloscope;
    player.channelStatus = 1;
    player.waveformBytes = 4096;
    drawMainScreen();
    player.waveform[100] = 0.5f;
    EXPECT_TRUE(drawMainScreen());
    EXPECT_FALSE(drawMainScreen()); // the same waveform fetched again
    player.waveformBytes = 0;
    EXPECT_TRUE(drawMainScreen()); // the flat line of no data
    player.waveform[200] = 0.5f;   // not shown without data
    EXPECT_FALSE(drawMainScreen());
    // In the other modes the waveform is not fetched, and not looked at.
    player.visualizerMode = VisualizerLine;
    EXPECT_TRUE(drawMainScreen());
    player.waveformBytes = 4096;
    EXPECT_FALSE(drawMainScreen());
}

} // namespace

// Frames of bars are painted over the last frame's bars and name only the rows that changed
// colour: tick by tick, the canvas and its half-size picture (brought up to date from those
// rows alone) equal whole frames, while bars grow, shrink, keep still under a changed spectrum
// and their markers fall; and when the oscilloscope's flat line (a box) gives way to a waveform.
TEST_F(FrameTickTest, BarsFramesShowEveryChangedPixel) {
    constexpr int reference = 80;
    ASSERT_TRUE(createCanvasSurface(reference, 1180, 440));
    player.channelStatus = 1;
    for (int i = 0; i < 1024; ++i)
        player.waveform[i] = float(std::sin(i / 5.0) * 0.6);
    struct Step {
        int64_t mode;
        double loudness; // 0: silence, the markers fall
        int32_t waveformBytes;
    };
    const Step steps[] = {{VisualizerBars, 1, 4096},       {VisualizerBars, 0, 4096},
                          {VisualizerMirrorBars, 1, 4096}, {VisualizerMirrorBars, 0.001, 4096},
                          {VisualizerOscilloscope, 1, 0},  {VisualizerOscilloscope, 1, 4096},
                          {VisualizerBars, 0.5, 4096}};
    int tick = 0;
    for (const Step &step : steps) {
        player.visualizerMode = step.mode;
        player.waveformBytes = step.waveformBytes;
        for (int i = 0; i < 4; ++i, ++tick) {
            for (int k = 0; k < 512; ++k)
                player.fftBins[size_t(k)] =
                    float(step.loudness * 0.4 * (1 + std::sin(tick * 1.3 + k / 11.0)) *
                          std::exp(-k / 200.0));
            if (step.loudness < 0.01)
                player.fftBins[size_t(tick)] += 1e-7f; // bars stay as they are
            std::vector<float> peaks = player.peakLevels;
            drawMainScreen();
            std::vector<float> peaksAfter = player.peakLevels;
            player.peakLevels = peaks;
            drawMainScreenWhole(reference);
            ASSERT_EQ(player.peakLevels, peaksAfter) << step.mode << ", tick " << tick;
            ASSERT_TRUE(canvasPixels(reference) == canvasPixels(MainCanvas))
                << step.mode << ", tick " << tick;
            ASSERT_TRUE(presentedPixels(reference) == presentedPixels(MainCanvas))
                << step.mode << ", tick " << tick;
        }
    }
    releaseCanvasSurface(reference);
}
