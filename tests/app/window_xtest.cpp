// Real GTK windows under X (Xvfb in the test environment): the main window shows the offscreen
// frame scaled for a 1x display, a click on a canvas point reaches the pointer handler in
// canvas pixels, and the About window opens, reopens centred and closes alone. Skipped when
// no display is available.
#include "fake_audio.h"

#include "app/about_window.h"
#include "app/pointer.h"
#include "app/shell.h"
#include "display/main_screen.h"
#include "drawing/draw.h"
#include "toolkit/toolkit.h"

#include "x11_probe.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

class WindowTest : public AppScreenTest {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !initToolkit()) GTEST_SKIP() << "no display";
        AppScreenTest::SetUp();
        ASSERT_TRUE(probeOpen());
    }
    void TearDown() override {
        probeClose();
        closeWindow(AboutWindow);
        closeWindow(MainWindow);
        DisplayTest::TearDown();
    }
    // Lets the toolkit run until `done` holds (each step handles one event; a timer keeps
    // events coming), within a generous number of steps.
    template <typename Condition> bool pumpUntil(Condition done) {
        for (int step = 0; step < 400; ++step) {
            if (done()) return true;
            int kind = waitWindowEvent();
            if (kind == EventGadget || kind == EventCloseWindow) dispatchEvent(kind);
        }
        return done();
    }
    void openMainWindow() {
        ASSERT_TRUE(openWindow(MainWindow, 590, 220, u"Koveline Player",
                               WindowCloseButton | WindowMinimiseButton | WindowCentred));
        ASSERT_TRUE(createMenuBar(MainMenuBar, MainWindow));
        addMenuTitle(MainMenuBar, u"Fichier");
        addMenuItem(MainMenuBar, MenuQuit, u"Quitter");
        ASSERT_TRUE(createCanvas(MainCanvas, 0, 0, 590, 220));
        addWindowTimer(MainWindow, FrameTimer, 40);
    }
    // The main window once shown at its size, and the top of its canvas in the window (the
    // menu bar sits above the canvas).
    void findMainWindow(unsigned long &window, int &canvasTop) {
        ASSERT_TRUE(pumpUntil([&] { return (window = probeFindWindow("Koveline Player")); }));
        ProbeGeometry g;
        ASSERT_TRUE(pumpUntil([&] {
            g = probeGeometry(window);
            return g.width == 590 && g.height > 220;
        }));
        canvasTop = g.height - 220;
    }
};

// Pixels of the window area (x, y, w, h) differing from the surface of `gadget` halved in
// both directions (2 x 2 averages) by more than `tolerance` in a channel; -1 when the area
// cannot be read.
int differencesFromSurface(unsigned long window, int x, int y, int w, int h, int gadget,
                           int tolerance) {
    std::vector<uint32_t> shown = probeCapture(window, x, y, w, h);
    if (shown.empty()) return -1;
    int differing = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            int sr = 0, sg = 0, sb = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    Rgb c = pixelAt(gadget, 2 * i + dx, 2 * j + dy);
                    sr += c.r, sg += c.g, sb += c.b;
                }
            uint32_t p = shown[size_t(j * w + i)];
            int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
            if (std::abs(r - sr / 4) > tolerance || std::abs(g - sg / 4) > tolerance ||
                std::abs(b - sb / 4) > tolerance)
                ++differing;
        }
    return differing;
}

TEST_F(WindowTest, MainWindowShowsTheFrameAtHalfSizeAndTakesClicksInCanvasPixels) {
    openMainWindow();
    player.nowPlaying = u"Les Rivières du Nord - Chanson pour la nuit";
    drawMainScreen();
    unsigned long window = 0;
    int canvasTop = 0;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(window, canvasTop));
    // The smooth half-size filter is not a plain 2 x 2 average at hard edges: a tolerance and
    // a small share of edge pixels allow for it.
    int differing = -1;
    pumpUntil([&] {
        differing = differencesFromSurface(window, 0, canvasTop, 590, 220, MainCanvas, 40);
        return differing >= 0 && differing < 590 * 220 / 50;
    });
    EXPECT_GE(differing, 0);
    EXPECT_LT(differing, 590 * 220 / 50);

    // A click on the play button's point (240, 180) arrives as canvas pixel (480, 360).
    std::string click = "xdotool mousemove --window " + std::to_string(window) + " 240 " +
                        std::to_string(canvasTop + 180) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    EXPECT_TRUE(pumpUntil([] { return fakeAudio.plays == 1; }));
}

// Canvases are image surfaces: showing the window loads no OpenGL driver (a software one costs
// some 50 MiB of resident memory).
TEST_F(WindowTest, ShowingTheWindowLoadsNoOpenGlDriver) {
    openMainWindow();
    drawMainScreen();
    unsigned long window = 0;
    int canvasTop = 0;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(window, canvasTop));
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        EXPECT_EQ(line.find("_dri.so"), std::string::npos) << line;
        EXPECT_EQ(line.find("libLLVM"), std::string::npos) << line;
    }
}

// Damage-only frames show only their changed areas, each downscaled alone for this 1x display:
// the window ends up showing exactly what a whole frame shown at once shows.
TEST_F(WindowTest, DamageOnlyFramesShowWhatAWholeFrameShows) {
    openMainWindow();
    drawMainScreen();
    unsigned long window = 0;
    int canvasTop = 0;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(window, canvasTop));
    // Ten events of the 40 ms timer: the toolkit paints before it queues ticks.
    auto settle = [&] {
        int events = 0;
        pumpUntil([&] { return ++events > 10; });
    };
    settle();
    std::vector<uint32_t> first = probeCapture(window, 0, canvasTop, 590, 220);
    const std::function<void()> steps[] = {
        [] { player.channelStatus = 1; },
        [] { player.fftBins[30] = 0.4f, player.animPhase = 0.3f; },
        [] { player.nowPlaying = u"Air - Sexy Boy"; },
        [] { player.fftBins[90] = 0.2f, player.volume = 0.3f; },
        [] { player.visualizerMode = VisualizerCircle; },
        [] { player.fftBins[200] = 0.3f, player.animPhase = 0.5f; },
        [] { player.channelStatus = 0; },
    };
    // Each frame reaches the screen as it is drawn: the window shows the canvas's half-size
    // pixels exactly after every step, not only once a whole frame has been painted.
    auto notShown = [&] {
        std::vector<uint32_t> shown = probeCapture(window, 0, canvasTop, 590, 220);
        if (shown.size() != size_t(590 * 220)) return -1;
        int differing = 0;
        for (int y = 0; y < 220; ++y)
            for (int x = 0; x < 590; ++x) {
                uint32_t p = shown[size_t(y * 590 + x)], want = presentedPixel(MainCanvas, x, y);
                differing += RGBA((p >> 16) & 255, (p >> 8) & 255, p & 255, 255) != want;
            }
        return differing;
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i]();
        EXPECT_TRUE(drawMainScreen());
        settle();
        EXPECT_EQ(notShown(), 0) << "step " << i;
    }
    std::vector<uint32_t> damaged = probeCapture(window, 0, canvasTop, 590, 220);
    drawMainScreenWhole(MainCanvas);
    settle();
    std::vector<uint32_t> whole = probeCapture(window, 0, canvasTop, 590, 220);
    ASSERT_EQ(whole.size(), size_t(590 * 220));
    EXPECT_NE(first, whole);
    int differing = 0;
    for (size_t i = 0; i < whole.size() && i < damaged.size(); ++i)
        differing += damaged[i] != whole[i];
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(damaged.size(), whole.size());
}

TEST_F(WindowTest, AboutWindowOpensReopensCentredAndClosesAlone) {
    openMainWindow();
    const std::string title = "À propos de Koveline";
    openAboutWindow();
    unsigned long about = 0;
    ASSERT_TRUE(pumpUntil([&] { return (about = probeFindWindow(title)); }));
    ProbeGeometry first;
    ASSERT_TRUE(pumpUntil([&] {
        first = probeGeometry(about);
        return first.width == 560 && first.height == 200;
    }));
    int screenWidth = probeScreenWidth(), screenHeight = probeScreenHeight();
    EXPECT_NEAR(first.x, (screenWidth - 560) / 2, 2);
    EXPECT_NEAR(first.y, (screenHeight - 200) / 2, 2);
    // Its picture is the 1120 x 400 drawing at half size.
    int differing = -1;
    pumpUntil([&] {
        differing = differencesFromSurface(about, 0, 0, 560, 200, AboutCanvas, 40);
        return differing >= 0 && differing < 560 * 200 / 50;
    });
    EXPECT_LT(differing, 560 * 200 / 50);

    // The listener moves it away; a second "À propos" replaces it, centred again.
    probeMoveWindow(about, 10, 10);
    ASSERT_TRUE(pumpUntil([&] { return probeGeometry(about).x == 10; }));
    openAboutWindow();
    unsigned long second = 0;
    ASSERT_TRUE(pumpUntil([&] {
        second = probeFindWindow(title);
        return second && second != about && probeGeometry(second).width == 560;
    }));
    ProbeGeometry again = probeGeometry(second);
    EXPECT_NEAR(again.x, first.x, 2);
    EXPECT_NEAR(again.y, first.y, 2);

    // Its close button closes it alone.
    probeRequestClose(second);
    ASSERT_TRUE(pumpUntil([] { return !windowExists(AboutWindow); }));
    EXPECT_TRUE(windowExists(MainWindow));
    EXPECT_TRUE(pumpUntil([&] { return probeFindWindow(title) == 0; }));
    EXPECT_NE(probeFindWindow("Koveline Player"), 0u);
}

} // namespace
