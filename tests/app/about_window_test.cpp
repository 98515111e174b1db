// The About window's picture, drawn on an offscreen 1120 x 400 surface of canvas 20.
#include "test_support.h"

#include "app/about_window.h"
#include "drawing/draw.h"

#include <cstdlib>

extern const uint8_t kovelineArtwork[];
extern const size_t kovelineArtwork_size;

namespace {

Rgb at(int x, int y) {
    return pixelAt(AboutCanvas, x, y);
}

using AboutWindowTest = DisplayTest;

TEST_F(AboutWindowTest, ArtworkGradientAndTexts) {
    player.defaultImage = decodeImage(kovelineArtwork, kovelineArtwork_size);
    ASSERT_NE(player.defaultImage, nullptr);
    ASSERT_EQ(player.defaultImage->width, 256);
    ASSERT_EQ(player.defaultImage->height, 256);
    ASSERT_TRUE(createCanvasSurface(AboutCanvas, 1120, 400));
    drawAboutWindow();
    if (const char *path = std::getenv("KOVELINE_SAVE_ABOUT")) saveCanvasPng(AboutCanvas, path);
    EXPECT_EQ(at(1119, 0), (Rgb{10, 20, 45}));
    EXPECT_EQ(at(1119, 399), (Rgb{3, 10, 20}));
    // The artwork pixel for pixel at (42, 42), alpha ignored (drawing mode 0).
    for (auto [x, y] : {std::pair{0, 0}, {128, 128}, {255, 255}, {100, 200}}) {
        const uint8_t *p = &player.defaultImage->rgba[size_t(y * 256 + x) * 4];
        EXPECT_EQ(at(42 + x, 42 + y), (Rgb{p[0], p[1], p[2]})) << x << "," << y;
    }
    // Each text line put ink in its place, including the rights line at h - 40.
    for (auto [x0, y0] :
         {std::pair{320, 50}, {320, 100}, {320, 160}, {320, 200}, {320, 240}, {40, 360}}) {
        int lit = 0;
        for (int y = y0; y < y0 + 24; ++y)
            for (int x = x0; x < x0 + 200; ++x)
                lit += at(x, y).r > 120;
        EXPECT_GT(lit, 30) << x0 << "," << y0;
    }
}

TEST_F(AboutWindowTest, DiscWithoutArtworkAndNoSurface) {
    ASSERT_TRUE(createCanvasSurface(AboutCanvas, 1120, 400));
    drawAboutWindow();
    EXPECT_EQ(at(80, 80), (Rgb{60, 140, 255})); // alpha 230 not applied
    EXPECT_EQ(at(42, 80), (Rgb{60, 140, 255}));
    EXPECT_EQ(at(80, 118), (Rgb{60, 140, 255}));
    EXPECT_FALSE(at(80, 120) == (Rgb{60, 140, 255}));
    EXPECT_FALSE(at(200, 200) == (Rgb{60, 140, 255}));
    releaseCanvasSurface(AboutCanvas);
    drawAboutWindow(); // drawing cannot begin: nothing happens
    EXPECT_FALSE(canvasSurfaceExists(AboutCanvas));
}

} // namespace
