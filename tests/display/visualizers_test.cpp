// The spectrum sampler and the six visualizers: exact pixels for silent and full-scale spectra
// at the panel's coordinates, the peak fall, hostile spectrum values, and reviewed golden
// pictures of each visualizer.
#include "test_support.h"

#include "display/main_screen.h"
#include "display/visualizers.h"
#include "drawing/draw.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

const Rgb panel{20, 26, 40};
const Rgb line{200, 210, 235};
const Rgb bar{60, 140, 255};
const Rgb marker{230, 240, 255};

Rgb at(int x, int y) {
    return pixelAt(MainCanvas, x, y);
}

class VisualizerTest : public DisplayTest {
  protected:
    void frame(int64_t mode) {
        player.visualizerMode = mode;
        drawMainScreen();
    }
    void fill(float value) { player.fftBins.assign(512, value); }
    // Pixels of `colour` in row y between x0 and x1 inclusive.
    int countInRow(int y, int x0, int x1, Rgb colour) {
        int n = 0;
        for (int x = x0; x <= x1; ++x)
            n += at(x, y) == colour;
        return n;
    }
};

TEST_F(VisualizerTest, SampleLevelAveragesFiveBinsOnALogScale) {
    fill(0);
    EXPECT_EQ(sampleLevel(0.5f, spectrumExponent), 0.0f);
    fill(1);
    EXPECT_EQ(sampleLevel(0.5f, spectrumExponent), 1.0f);
    fill(0.01f);
    EXPECT_NEAR(sampleLevel(0.5f, spectrumExponent), 0.091, 0.001);
    fill(0.1f);
    EXPECT_NEAR(sampleLevel(0.5f, spectrumExponent), 0.433, 0.001);
    fill(0.5f);
    EXPECT_NEAR(sampleLevel(0.5f, spectrumExponent), 0.820, 0.001);
    // The ends average three bins but still divide by five.
    fill(0);
    player.fftBins[0] = player.fftBins[1] = player.fftBins[2] = 1;
    float expected = float(std::log(0.6 * 40 + 1) / std::log(41.0));
    EXPECT_FLOAT_EQ(sampleLevel(0, spectrumExponent), expected);
    EXPECT_EQ(sampleLevel(1, spectrumExponent), 0.0f);
    fill(0);
    player.fftBins[509] = player.fftBins[510] = player.fftBins[511] = 1;
    EXPECT_FLOAT_EQ(sampleLevel(1, spectrumExponent), expected);
    // Position 0.5 reads around bin 273.
    fill(0);
    player.fftBins[273] = 5;
    EXPECT_EQ(sampleLevel(0.5f, spectrumExponent), 1.0f);
    // Out-of-range and non-finite positions and bins stay within 0..1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bin : {nan, inf, -inf, 1e30f, -1e30f, -0.01f}) {
        fill(bin);
        for (float position : {0.0f, 0.5f, 1.0f, -3.0f, 7.0f, nan, inf, -inf}) {
            float level = sampleLevel(position, spectrumExponent);
            EXPECT_TRUE(level >= 0 && level <= 1) << bin << " at " << position;
        }
    }
}

TEST_F(VisualizerTest, SilentSpectrum) {
    fill(0);
    frame(VisualizerLine); // a flat line along y + h
    EXPECT_EQ(countInRow(290, 450, 1150, line), 701);
    EXPECT_EQ(countInRow(289, 450, 1150, line), 0);

    frame(VisualizerBars); // no bars; markers 2 pixels high at 288
    EXPECT_EQ(at(451, 288), marker);
    EXPECT_EQ(at(460, 289), marker);
    EXPECT_EQ(at(461, 289), panel);
    EXPECT_EQ(at(451, 287), panel);
    EXPECT_EQ(countInRow(288, 450, 1150, marker), 600);
    EXPECT_EQ(countInRow(250, 450, 1150, bar), 0);

    frame(VisualizerMirrorBars); // the centre line only
    EXPECT_EQ(countInRow(215, 450, 1149, line), 700);
    EXPECT_EQ(countInRow(214, 450, 1149, panel), 700);
    EXPECT_EQ(countInRow(216, 450, 1149, panel), 700);

    frame(VisualizerCircle); // a ring of radius 67 around (800, 215)
    EXPECT_EQ(at(867, 215), line);
    EXPECT_EQ(at(733, 215), line);
    EXPECT_EQ(at(800, 148), line);
    EXPECT_EQ(at(800, 282), line);
    EXPECT_EQ(at(800, 215), panel);

    frame(VisualizerRays); // single pixels on the circle of radius 33
    EXPECT_EQ(at(833, 215), bar);
    EXPECT_EQ(at(834, 215), panel);
    EXPECT_EQ(at(832, 215), panel);
    EXPECT_EQ(at(800, 182), bar);
    EXPECT_EQ(at(767, 215), bar);

    frame(VisualizerOscilloscope); // no stream: the flat line at y + 75
    EXPECT_EQ(countInRow(215, 450, 1149, line), 700);
    EXPECT_EQ(at(1150, 215), panel);

    frame(6); // unknown modes leave the panel empty
    EXPECT_EQ(countInRow(215, 450, 1149, panel), 700);
    frame(-1);
    EXPECT_EQ(countInRow(290, 450, 1149, panel), 700);
}

TEST_F(VisualizerTest, FullScaleSpectrum) {
    // The lowest and highest positions average only three bins, so they read 0.87; the
    // checks below stay clear of them.
    fill(1);
    frame(VisualizerLine); // along the top edge
    EXPECT_EQ(countInRow(140, 460, 1140, line), 681);

    frame(VisualizerBars); // full-height bars with their markers just above
    EXPECT_EQ(at(465, 140), bar);
    EXPECT_EQ(at(465, 289), bar);
    EXPECT_EQ(at(465, 290), panel);
    EXPECT_EQ(at(465, 139), marker);
    EXPECT_EQ(at(465, 138), marker);
    EXPECT_EQ(at(465, 137), panel);
    EXPECT_EQ(at(455, 157), panel); // the first bar: 0.87 x 150 = 130 high, marker above
    EXPECT_EQ(at(455, 158), marker);
    EXPECT_EQ(at(455, 160), bar);
    EXPECT_EQ(at(1148, 200), bar); // last bar: 450 + 59 * 11.666667 + 1 = 1139.33 -> 1139..1148
    EXPECT_EQ(at(1149, 200), panel);

    frame(VisualizerMirrorBars);
    EXPECT_EQ(at(466, 140), bar);
    EXPECT_EQ(at(466, 289), bar);
    EXPECT_EQ(at(466, 215), line);
    EXPECT_EQ(at(466, 139), panel);
    EXPECT_EQ(at(461, 200), panel); // the 2-pixel gap

    frame(VisualizerCircle); // radius 67 + 30
    EXPECT_EQ(at(800, 118), line);
    EXPECT_EQ(at(703, 215), line);

    frame(VisualizerRays); // from radius 33 to 72 (straight down: 248 to 287)
    int ray = 0;
    for (int y = 240; y < 300; ++y)
        ray += at(800, y) == bar;
    EXPECT_EQ(ray, 40);
    EXPECT_EQ(at(800, 287), bar);
    EXPECT_EQ(at(800, 288), panel);

    player.waveformBytes = 4096;
    for (float &s : player.waveform)
        s = 1;
    player.streamHandle = 7;
    frame(VisualizerOscilloscope); // full-scale samples 72 pixels above the centre
    EXPECT_EQ(countInRow(143, 450, 1149, line), 700);
    EXPECT_EQ(countInRow(215, 450, 1149, line), 0);
}

TEST_F(VisualizerTest, OscilloscopeSampleCounts) {
    player.streamHandle = 7;
    // One sample (4 bytes): nothing at all, not even the flat line.
    player.waveformBytes = 4;
    frame(VisualizerOscilloscope);
    EXPECT_EQ(countInRow(215, 450, 1149, panel), 700);
    // An error from the library: the flat line.
    player.waveformBytes = -1;
    frame(VisualizerOscilloscope);
    EXPECT_EQ(countInRow(215, 450, 1149, line), 700);
    // Column i shows sample i * 1024 / 700; hostile samples are clamped.
    player.waveformBytes = 4096;
    for (int j = 0; j < 1024; ++j)
        player.waveform[j] = j < 512 ? -1.0f : 1.0f;
    player.waveform[0] = std::numeric_limits<float>::quiet_NaN();
    player.waveform[1] = -1e30f;
    frame(VisualizerOscilloscope);
    EXPECT_EQ(at(451, 287), line); // -1 lies 72 pixels below the centre
    EXPECT_EQ(at(799, 287), line); // column 349 reads sample 510
    EXPECT_EQ(at(800, 143), line); // column 350 reads sample 512
    EXPECT_EQ(at(801, 143), line);
    EXPECT_EQ(at(450, 215), line); // NaN drawn as silence
}

TEST_F(VisualizerTest, PeaksFallByDecayPerBarsFrame) {
    fill(1);
    frame(VisualizerBars);
    EXPECT_EQ(player.peakLevels[10], 1.0f);
    fill(0);
    int frames = 0;
    while (player.peakLevels[10] > 0 && frames < 100) {
        frame(VisualizerBars);
        ++frames;
    }
    EXPECT_EQ(frames, 51);
    EXPECT_EQ(player.peakLevels[60], 0.0f); // only the first 60 are used
    // Other modes leave the peaks alone.
    fill(1);
    frame(VisualizerBars);
    fill(0);
    frame(VisualizerLine);
    EXPECT_EQ(player.peakLevels[5], 1.0f);
}

TEST_F(VisualizerTest, HugeAndNonFiniteBinsStayInsideThePanel) {
    // The frame of an unknown mode is the reference for the pixels around the panel.
    frame(42);
    std::vector<Rgb> around;
    for (int y = 134; y <= 295; ++y)
        around.push_back(at(443, y));
    for (int x = 444; x <= 1155; ++x)
        around.push_back(at(x, 133)), around.push_back(at(x, 296));
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 3e38f, -3e38f};
    for (float v : values) {
        for (int i = 0; i < 512; ++i)
            player.fftBins[size_t(i)] = (i % 3) ? v : 0.25f;
        for (int64_t mode = 0; mode <= 5; ++mode) {
            frame(mode);
            if (mode == VisualizerCircle) continue; // its loud ring is meant to reach beyond
            std::vector<Rgb> now;
            for (int y = 134; y <= 295; ++y)
                now.push_back(at(443, y));
            for (int x = 444; x <= 1155; ++x)
                now.push_back(at(x, 133)), now.push_back(at(x, 296));
            EXPECT_TRUE(now == around) << v << " mode " << mode;
        }
    }
    for (float p : player.peakLevels)
        EXPECT_TRUE(p >= 0 && p <= 1);
}

// Golden pictures: each visualizer alone on a 712 x 162 surface (the panel) with a fixed,
// music-like spectrum and waveform. Set KOVELINE_UPDATE_GOLDEN=1 to rewrite them after a
// reviewed change.
TEST_F(VisualizerTest, GoldenPictures) {
    for (int i = 0; i < 512; ++i)
        player.fftBins[size_t(i)] =
            float(0.6 * std::exp(-i / 70.0) + 0.03 * (1 + std::sin(i * 0.21)));
    for (int j = 0; j < 1024; ++j)
        player.waveform[j] = float(0.7 * std::sin(j * 0.05) + 0.2 * std::sin(j * 0.31));
    player.waveformBytes = 4096;
    player.streamHandle = 7;
    const char *names[] = {"line", "bars", "mirror_bars", "circle", "rays", "oscilloscope"};
    const int gadget = 99;
    for (int mode = 0; mode <= 5; ++mode) {
        ASSERT_TRUE(createCanvasSurface(gadget, 712, 162));
        player.visualizerMode = mode;
        ASSERT_TRUE(startDrawing(gadget));
        setDrawingMode(DrawingModeTransparent);
        drawBox(0, 0, 712, 162, RGBA(2, 8, 20, 255));
        drawRoundBox(0, 0, 712, 162, 10, 10, RGBA(20, 26, 40, 180));
        drawVisualizer(6, 6, 700, 150);
        stopDrawing();
        std::string path = testData(std::string("golden/") + names[mode] + ".png");
        if (std::getenv("KOVELINE_UPDATE_GOLDEN")) {
            ASSERT_TRUE(saveCanvasPng(gadget, path));
            continue;
        }
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        Image *golden = decodeImage(bytes.data(), bytes.size());
        ASSERT_NE(golden, nullptr) << path;
        ASSERT_EQ(golden->width, 712);
        ASSERT_EQ(golden->height, 162);
        // Small tolerance: sin and cos may differ in the last bit between C libraries, which
        // can move a few line pixels by one.
        int differing = 0;
        for (int y = 0; y < 162; ++y)
            for (int x = 0; x < 712; ++x) {
                Rgb got = pixelAt(gadget, x, y);
                const uint8_t *p = &golden->rgba[size_t(y * 712 + x) * 4];
                if (std::abs(got.r - p[0]) > 8 || std::abs(got.g - p[1]) > 8 ||
                    std::abs(got.b - p[2]) > 8)
                    ++differing;
            }
        EXPECT_LE(differing, 12) << names[mode];
        freeImage(golden);
        releaseCanvasSurface(gadget);
    }
    releaseCanvasSurface(gadget);
}

} // namespace
