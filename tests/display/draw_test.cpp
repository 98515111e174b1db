// The drawing service's pixel rules on an offscreen surface: the three drawing modes, shapes
// and their clipping, lines, images, text boxes, and toPixel.
#include "test_support.h"

#include "drawing/draw.h"

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

Rgb at(int x, int y) {
    return pixelAt(MainCanvas, x, y);
}

class DrawTest : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        ASSERT_TRUE(startDrawing(MainCanvas));
        drawBox(0, 0, outputWidth(), outputHeight(), RGBA(100, 50, 10, 255));
    }
    void TearDown() override {
        stopDrawing();
        DisplayTest::TearDown();
    }
    // Number of pixels of `colour` in the rectangle.
    int count(int x0, int y0, int x1, int y1, Rgb colour) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                n += at(x, y) == colour;
        return n;
    }
};

TEST_F(DrawTest, SurfaceStartsWhiteAndDrawingNests) {
    stopDrawing();
    ASSERT_TRUE(createCanvasSurface(5, 3, 2));
    EXPECT_EQ(pixelAt(5, 2, 1), (Rgb{255, 255, 255}));
    releaseCanvasSurface(5);
    EXPECT_FALSE(startDrawing(5));
    EXPECT_FALSE(createCanvasSurface(6, 0, 10));
    ASSERT_TRUE(startDrawing(MainCanvas));
    EXPECT_FALSE(startDrawing(MainCanvas)); // already drawing
    EXPECT_EQ(outputWidth(), 1180);
    EXPECT_EQ(outputHeight(), 440);
}

TEST_F(DrawTest, ModesZeroAndOneIgnoreAlphaSixteenBlendsTruncated) {
    drawBox(10, 10, 4, 4, RGBA(200, 100, 0, 7));
    EXPECT_EQ(at(10, 10), (Rgb{200, 100, 0}));
    setDrawingMode(DrawingModeTransparent);
    drawBox(20, 10, 4, 4, RGBA(1, 2, 3, 0));
    EXPECT_EQ(at(20, 10), (Rgb{1, 2, 3}));
    setDrawingMode(DrawingModeAlphaBlend);
    // (255 * 60 + 100 * 195) / 255 = 136.47 -> 136; (0 * 60 + 50 * 195) / 255 = 38.2 -> 38.
    drawBox(30, 10, 4, 4, RGBA(255, 0, 255, 60));
    EXPECT_EQ(at(30, 10), (Rgb{136, 38, 67}));
    drawBox(40, 10, 4, 4, RGBA(9, 9, 9, 255));
    EXPECT_EQ(at(40, 10), (Rgb{9, 9, 9}));
    drawBox(50, 10, 4, 4, RGBA(9, 9, 9, 0));
    EXPECT_EQ(at(50, 10), (Rgb{100, 50, 10}));
}

TEST_F(DrawTest, BoxesClipAndEmptySizesDrawNothing) {
    const Rgb red{255, 0, 0};
    drawBox(-5, -5, 10, 10, RGBA(255, 0, 0, 255));
    EXPECT_EQ(count(0, 0, 10, 10, red), 25);
    drawBox(1175, 435, 100, 100, RGBA(255, 0, 0, 255));
    EXPECT_EQ(count(1170, 430, 1179, 439, red), 25);
    drawBox(100, 100, 0, 5, RGBA(255, 0, 0, 255));
    drawBox(100, 100, 5, 0, RGBA(255, 0, 0, 255));
    drawBox(100, 100, -5, 5, RGBA(255, 0, 0, 255));
    EXPECT_EQ(count(90, 90, 110, 110, red), 0);
    drawBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX, RGBA(255, 0, 0, 255)); // no overflow
    drawBox(INT_MAX, INT_MAX, INT_MAX, INT_MAX, RGBA(255, 0, 0, 255));
}

TEST_F(DrawTest, RoundBoxRadiiAreLimitedToHalfTheSide) {
    const Rgb c{0, 200, 0};
    // The knob: 18 x 18 with radius 10 becomes a disc 18 across.
    drawRoundBox(100, 100, 18, 18, 10, 10, RGBA(0, 200, 0, 255));
    EXPECT_EQ(count(99, 109, 118, 109, c), 18);
    EXPECT_EQ(count(109, 99, 109, 118, c), 18);
    EXPECT_EQ(at(100, 100) == c, false);
    // A 72 x 24 badge with radii 24: 24 across and 12 down.
    drawRoundBox(200, 200, 72, 24, 24, 24, RGBA(0, 200, 0, 255));
    EXPECT_EQ(count(199, 212, 272, 212, c), 72);
    EXPECT_EQ(count(224, 199, 247, 199, c), 0);
    EXPECT_EQ(count(224, 200, 247, 200, c), 24); // the straight part of the top edge
    EXPECT_EQ(at(200, 200) == c, false);
    // Zero radii: a plain rectangle.
    drawRoundBox(300, 300, 5, 5, 0, 0, RGBA(0, 200, 0, 255));
    EXPECT_EQ(count(300, 300, 304, 304, c), 25);
}

TEST_F(DrawTest, CircleIsTwoRPlusOneAcross) {
    const Rgb c{0, 0, 250};
    for (int r : {0, 1, 6, 10, 38}) {
        drawBox(0, 0, 1180, 440, RGBA(100, 50, 10, 255));
        drawCircle(500, 200, r, RGBA(0, 0, 250, 255));
        EXPECT_EQ(count(400, 200, 600, 200, c), 2 * r + 1) << r;
        EXPECT_EQ(count(500, 100, 500, 300, c), 2 * r + 1) << r;
        // Symmetric about the centre.
        for (int d = 0; d <= r; ++d)
            EXPECT_EQ(at(500 + d, 200 - r + 1) == c, at(500 - d, 200 + r - 1) == c) << r;
    }
    drawCircle(-1000000000, 0, 1000000000 + 3, RGBA(0, 0, 250, 255)); // huge, clipped
    EXPECT_EQ(at(0, 0), c);
    drawCircle(1, 10, -1, RGBA(9, 9, 9, 255)); // negative radius: nothing
    EXPECT_EQ(at(1, 10), c);
}

TEST_F(DrawTest, LinesIncludeBothEndsAndClip) {
    const Rgb c{255, 255, 0};
    drawLine(10, 10, 10, 10, RGBA(255, 255, 0, 255));
    EXPECT_EQ(count(5, 5, 15, 15, c), 1);
    drawLine(20, 20, 29, 20, RGBA(255, 255, 0, 255));
    EXPECT_EQ(count(15, 20, 35, 20, c), 10);
    drawLine(40, 40, 49, 43, RGBA(255, 255, 0, 255));
    EXPECT_EQ(at(40, 40), c);
    EXPECT_EQ(at(49, 43), c);
    EXPECT_EQ(count(35, 35, 55, 50, c), 10);          // one pixel per column on a shallow line
    drawLine(59, 70, 50, 61, RGBA(255, 255, 0, 255)); // backwards diagonal
    EXPECT_EQ(count(50, 61, 59, 70, c), 10);
    // Far beyond the surface: clipped quickly, and the visible part stays on the same line.
    drawLine(-1000000000, 300, 1000000000, 300, RGBA(255, 255, 0, 255));
    EXPECT_EQ(count(0, 300, 1179, 300, c), 1180);
    drawLine(INT_MIN, INT_MIN, INT_MAX, INT_MAX, RGBA(255, 255, 0, 255));
    drawLine(-5, -5, -1, -1, RGBA(1, 1, 1, 255));
}

TEST_F(DrawTest, ImagesReplaceOrBlendByTheirAlpha) {
    Image image;
    image.width = 2;
    image.height = 1;
    image.rgba = {255, 0, 0, 0, 0, 0, 255, 128};
    drawImage(&image, 10, 10); // mode 0: alpha ignored
    EXPECT_EQ(at(10, 10), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(11, 10), (Rgb{0, 0, 255}));
    setDrawingMode(DrawingModeAlphaBlend);
    drawImage(&image, 20, 10);
    EXPECT_EQ(at(20, 10), (Rgb{100, 50, 10}));
    // (255 * 128 + 10 * 127) / 255 = 132.98 -> 132; 100 * 127 / 255 = 49.8 -> 49.
    EXPECT_EQ(at(21, 10), (Rgb{49, 24, 132}));
    drawImage(&image, -1, -1); // clipped
    drawImage(&image, 1179, 439);
    EXPECT_EQ(at(1179, 439), (Rgb{100, 50, 10}));
    drawImage(nullptr, 0, 0);
    Image broken; // sizes that do not match the pixels are refused
    broken.width = 100;
    broken.height = 100;
    drawImage(&broken, 0, 0);
    setDrawingMode(DrawingModeDefault);
    image.rgba[3] = image.rgba[7] = 255; // opaque: the filter weighs colours by alpha
    drawImageScaled(&image, 100, 100, 40, 10);
    EXPECT_EQ(at(100, 105), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(139, 105), (Rgb{0, 0, 255}));
    EXPECT_EQ(at(140, 105), (Rgb{100, 50, 10}));
}

TEST_F(DrawTest, TextBoxAndMeasures) {
    selectFont(player.fonts.titleFont);
    double w = textWidth(u"Koveline"), h = textHeight(u"Koveline");
    EXPECT_GT(w, 100);
    EXPECT_LT(w, 300);
    EXPECT_GT(h, 44); // a line box of a 44-pixel font
    EXPECT_LT(h, 70);
    EXPECT_NE(w, std::floor(w)); // widths are real numbers
    EXPECT_EQ(textWidth(u""), 0);
    // Mode 0: the line box is filled black first; the position is truncated.
    drawText(100.9, 200.7, u"Koveline", RGBA(255, 255, 255, 255));
    EXPECT_EQ(at(100, 200), (Rgb{0, 0, 0}));
    EXPECT_EQ(at(99, 200), (Rgb{100, 50, 10}));
    EXPECT_EQ(at(100, 199), (Rgb{100, 50, 10}));
    // Mode 1: no box, glyphs only.
    setDrawingMode(DrawingModeTransparent);
    drawText(100, 300, u"Koveline", RGBA(255, 255, 255, 255));
    EXPECT_EQ(at(100, 300), (Rgb{100, 50, 10}));
    int ink = count(100, 300, 100 + int(w), 300 + int(h), Rgb{255, 255, 255});
    EXPECT_GT(ink, 50);
    // The speaker glyph comes from the colour emoji font: it is drawn, not a blank box.
    selectFont(player.fonts.labelFont);
    EXPECT_GT(textWidth(u"\U0001F508"), 10);
    drawText(600, 50, u"\U0001F508", RGBA(200, 200, 220, 255));
    int coloured = 0;
    for (int y = 50; y < 90; ++y)
        for (int x = 600; x < 640; ++x)
            coloured += !(at(x, y) == Rgb{100, 50, 10});
    EXPECT_GT(coloured, 50);
    // Hostile texts never fail: NUL, lone surrogates, huge positions.
    drawText(10, 10, std::u16string(u"a\0b", 3), RGBA(255, 255, 255, 255));
    drawText(10, 10, u"\xD800x\xDC00", RGBA(255, 255, 255, 255));
    drawText(1e300, -1e300, u"x", RGBA(255, 255, 255, 255));
    drawText(std::numeric_limits<double>::quiet_NaN(), 0, u"x", RGBA(255, 255, 255, 255));
}

// "Helvetica Neue" is not installed here: every font still draws, at its point size x 2 pixels.
TEST_F(DrawTest, SevenUsableFontsWithoutTheFamily) {
    const FontSet &f = player.fonts;
    struct Case {
        Font *font;
        int pixels;
    };
    const Case cases[] = {{f.badgeFont, 24},    {f.labelFont, 28}, {f.bodyFont, 24},
                          {f.artistFont, 36},   {f.titleFont, 44}, {f.stopGlyphFont, 44},
                          {f.playGlyphFont, 52}};
    for (const Case &c : cases) {
        ASSERT_NE(c.font, nullptr);
        selectFont(c.font);
        double h = textHeight(u"Koveline");
        EXPECT_GT(h, c.pixels) << c.pixels; // a line box is taller than the font size
        EXPECT_LT(h, c.pixels * 1.4) << c.pixels;
    }
    EXPECT_NE(f.badgeFont, f.bodyFont); // equal sizes are separate fonts
    EXPECT_NE(f.titleFont, f.stopGlyphFont);
}

// Noted areas name every pixel drawn, boxes of one column joined, or admit they cannot.
TEST_F(DrawTest, NotedAreasCoverWhatWasDrawn) {
    std::vector<std::array<int, 4>> areas;
    beginNotingAreas();
    drawBox(10, 50, 8, 20, RGBA(1, 2, 3, 255));   // a bar
    drawBox(10, 40, 8, 2, RGBA(1, 2, 3, 255));    // its marker, above it
    drawBox(30, 60, 8, 0, RGBA(1, 2, 3, 255));    // an empty bar draws nothing
    drawBox(-5, 430, 10, 20, RGBA(1, 2, 3, 255)); // clipped to the surface
    ASSERT_TRUE(endNotingAreas(areas));
    EXPECT_EQ(areas, (std::vector<std::array<int, 4>>{{10, 40, 8, 30}, {0, 430, 5, 10}}));

    const std::function<void()> others[] = {
        [] { drawLine(0, 0, 5, 5, RGBA(1, 2, 3, 255)); },
        [] { drawCircle(5, 5, 2, RGBA(1, 2, 3, 255)); },
        [] { drawRoundBox(0, 0, 9, 9, 3, 3, RGBA(1, 2, 3, 255)); },
        [] {
            for (int i = 0; i < 65; ++i) // more columns than are named
                drawBox(i * 3, 0, 2, 2, RGBA(1, 2, 3, 255));
        },
    };
    for (const auto &draw : others) {
        beginNotingAreas();
        draw();
        EXPECT_FALSE(endNotingAreas(areas));
        EXPECT_TRUE(areas.empty());
    }
}

TEST(ToPixel, TiesToEvenAndHostileValues) {
    struct Case {
        double v;
        int expected;
    };
    const Case cases[] = {{10.5, 10},
                          {11.5, 12},
                          {463.5, 464},
                          {488.5, 488},
                          {9.666667, 10},
                          {-0.5, 0},
                          {-1.5, -2},
                          {-2.5, -2},
                          {0.49999, 0},
                          {1e300, 1000000000},
                          {-1e300, -1000000000},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {std::numeric_limits<double>::infinity(), 0}};
    for (const Case &c : cases)
        EXPECT_EQ(toPixel(c.v), c.expected) << c.v;
}

TEST(Colour, PackingAndExtractors) {
    Colour c = RGBA(1, 2, 3, 4);
    EXPECT_EQ(c, 0x04030201u);
    EXPECT_EQ(redOf(c), 1);
    EXPECT_EQ(greenOf(c), 2);
    EXPECT_EQ(blueOf(c), 3);
}

} // namespace
