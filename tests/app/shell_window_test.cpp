// The shell inside this process under Xvfb: the main window and its menus after start-up, the
// "v" shortcut with exact modifiers, menu commands, the About window's close requests, timer
// ticks and the end of the loop. Keys and close requests come from outside, as a listener's do.
#include "app/playback.h"
#include "app/shell.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "display/main_screen.h"
#include "drawing/draw.h"
#include "support/process.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

std::string mainWindowId;
bool loopEnded = false;

// Dispatches events (the 80 ms frame timer keeps them coming) until `condition` holds.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!dispatchEvent(waitWindowEvent())) loopEnded = true;
    }
    return true;
}

// The next event that is not a timer tick; ticks queued while the event wait let GTK paint
// are passed over without being handled.
int waitSkippingTicks() {
    int kind = waitWindowEvent();
    while (kind == EventTimer)
        kind = waitWindowEvent();
    return kind;
}

// Dispatches events up to and including the menu command `command`.
void dispatchThrough(int command) {
    while (true) {
        int kind = waitWindowEvent();
        dispatchEvent(kind);
        if (kind == EventMenu && eventMenu() == command) return;
    }
}

std::string xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

// The colour shown on screen at canvas pixel (x, y), as "#RRGGBB", read from the X server.
std::string screenColour(int canvasX, int canvasY) {
    std::string geometry = xdotool({"getwindowgeometry", mainWindowId});
    int width = 0, height = 0;
    sscanf(geometry.c_str() + geometry.find("Geometry: "), "Geometry: %dx%d", &width, &height);
    std::string crop = "1x1+" + std::to_string(canvasX / canvasPixelsPerPoint) + "+" +
                       std::to_string(height - 220 + canvasY / canvasPixelsPerPoint);
    std::string out =
        runCommand({"import", "-window", mainWindowId, "-crop", crop, "-depth", "8", "txt:-"});
    size_t at = out.find(" #"); // after the header line, which starts with "#" too
    return at == std::string::npos ? out : out.substr(at + 1, 7);
}

void fillCanvas(uint32_t colour) {
    ASSERT_TRUE(startDrawing(MainCanvas));
    drawBox(0, 0, 1180, 440, colour);
    stopDrawing();
}

class Shell : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        std::string log = makeTempDir() + "/calls.log";
        setenv("KOVELINE_STUB_LOG", log.c_str(), 1);
        ASSERT_TRUE(startUp());
        // The window is mapped once GTK has run a little; the search sees it then.
        ASSERT_TRUE(pumpUntil([] {
            std::string out = xdotool({"search", "--onlyvisible", "--name", "^Koveline Player$"});
            mainWindowId = out.substr(0, out.find('\n'));
            return !mainWindowId.empty();
        }));
    }
};

TEST_F(Shell, StartUpLeavesTheStartValuesAndOpensTheWindowWithItsMenus) {
    EXPECT_EQ(player.visualizerMode, 1);
    EXPECT_EQ(player.volume, 0.8f);
    EXPECT_EQ(player.streamHandle, 0u);
    EXPECT_EQ(player.peakLevels.size(), 128u);
    EXPECT_EQ(player.fftBins.size(), 512u);
    EXPECT_EQ(player.peakDecay, 0.02f);
    EXPECT_TRUE(windowExists(MainWindow));

    // The canvas plus the menu bar above it, once the menu bar has its size.
    int width = 0, height = 0;
    EXPECT_TRUE(pumpUntil([&] {
        std::string geometry = xdotool({"getwindowgeometry", mainWindowId});
        std::string::size_type at = geometry.find("Geometry: ");
        return at != std::string::npos &&
               sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 &&
               height > 220;
    }));
    EXPECT_EQ(width, 590);

    const char *expected[][2] = {
        {"0", "Fichier"},
        {"100", "Quitter"},
        {"0", "Koveline"},
        {"110", "Site Koveline…"},
        {"111", "Podcast"},
        {"112", "Top 30"},
        {"113", "Forum"},
        {"0", "Affichage"},
        {"200", "Visualizer : Ligne"},
        {"201", "Visualizer : Barres"},
        {"202", "Visualizer : Barres miroir"},
        {"203", "Visualizer : Cercle"},
        {"204", "Visualizer : Rayons"},
        {"205", "Visualizer : Oscilloscope"},
        {"0", "À propos"},
        {"120", "À propos de Koveline…"},
    };
    std::vector<MenuEntryInfo> entries = menuEntries(MainMenuBar);
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, atoi(expected[i][0]));
        EXPECT_EQ(toUtf8(entries[i].label), expected[i][1]);
    }
}

TEST_F(Shell, TheVKeyAloneAdvancesTheVisualizer) {
    xdotool({"windowfocus", "--sync", mainWindowId});
    player.visualizerMode = 1;
    int64_t expected[] = {2, 3, 4, 5, 0, 1};
    for (int64_t mode : expected) {
        // Shift+v, Ctrl+v and Super+v go first: had any of them counted, the plain "v" that
        // follows would land one mode further than expected.
        xdotool({"key", "--clearmodifiers", "shift+v", "ctrl+v", "super+v", "v"});
        ASSERT_TRUE(pumpUntil([&] { return player.visualizerMode != (mode + 5) % 6; }));
        EXPECT_EQ(player.visualizerMode, mode);
    }
}

TEST_F(Shell, MenuCommands) {
    struct Case {
        int command;
        int64_t before, after;
    } cases[] = {
        {200, 1, 0}, {203, 1, 3}, {205, 0, 5}, {201, 1, 1}, // choosing the shown mode redraws only
        {206, 5, 0}, {206, 1, 2}, {-4, 2, 2},  {-3, 2, 2},  {999, 2, 2},
    };
    for (const Case &c : cases) {
        player.visualizerMode = c.before;
        float phase = player.animPhase;
        postMenuEvent(MainWindow, c.command);
        ASSERT_EQ(waitSkippingTicks(), EventMenu);
        EXPECT_TRUE(dispatchEvent(EventMenu)) << c.command;
        EXPECT_EQ(player.visualizerMode, c.after) << c.command;
        EXPECT_EQ(player.animPhase, phase);
    }
}

TEST_F(Shell, AnimPhaseRunsSeventeenTicksPerCycle) {
    player.animPhase = 0.0f;
    for (int tick = 1; tick <= 17; ++tick) {
        advanceAnimPhase();
        if (tick == 16) {
            EXPECT_NEAR(player.animPhase, 0.96f, 1e-5);
        }
    }
    EXPECT_EQ(player.animPhase, 0.0f);
}

TEST_F(Shell, IdenticalEventsInARowAreQueuedOnce) {
    postCanvasEvent(AboutCanvas, CanvasMouseMove, 10, 10);
    postCanvasEvent(AboutCanvas, CanvasMouseMove, 10, 10);
    postCanvasEvent(AboutCanvas, CanvasMouseMove, 12, 10);
    ASSERT_EQ(waitSkippingTicks(), EventGadget);
    EXPECT_EQ(canvasMouseX(AboutCanvas), 10);
    ASSERT_EQ(waitSkippingTicks(), EventGadget);
    EXPECT_EQ(canvasMouseX(AboutCanvas), 12);
}

// A frame drawn by a handler is on screen before the next event is handed out, even though
// GTK would otherwise paint only once the program's queue is empty.
TEST_F(Shell, FramesAreOnScreenBeforeTheNextEventIsHandedOut) {
    ASSERT_TRUE(pumpUntil([] { return screenColour(100, 100).size() == 7; }));
    for (auto [colour, shown] : {std::pair{RGBA(200, 30, 30, 255), "#C81E1E"},
                                 std::pair{RGBA(30, 200, 30, 255), "#1EC81E"}}) {
        fillCanvas(colour);
        postMenuEvent(MainWindow, 999);
        ASSERT_EQ(waitSkippingTicks(), EventMenu);
        // Nothing runs GTK from here to the screenshot.
        EXPECT_EQ(screenColour(100, 100), shown);
    }
}

// While the library connects (here a stand-in that takes seconds), the window shows the frame
// drawn last, answers the desktop's ping, and queues the listener's press on stop, which is
// handled afterwards.
TEST_F(Shell, TheWindowStaysAliveWhileTheStreamIsCreated) {
    stopPlayback();
    std::string folder = makeTempDir();
    auto [x, y] = std::pair{582 / canvasPixelsPerPoint, 362 / canvasPixelsPerPoint};
    std::string geometry = xdotool({"getwindowgeometry", mainWindowId});
    int width = 0, height = 0;
    sscanf(geometry.c_str() + geometry.find("Geometry: "), "Geometry: %dx%d", &width, &height);
    y += height - 220;
    // The desktop acts once the player waits in the library, and the connection lasts until it
    // is done (the stand-in waits for the file "connected"); the frame must show within 20 s.
    std::string shot = "import -window " + mainWindowId + " -crop 1x1+50+" +
                       std::to_string(height - 170) + " -depth 8 txt:- > " + folder + "/shown.txt";
    std::string script =
        "for i in $(seq 1000); do [ -e " + folder + "/connected.waiting ] && break; sleep 0.02; " +
        "done; for i in $(seq 400); do " + shot + "; grep -q '#1E1EC8' " + folder +
        "/shown.txt && break; sleep 0.05; done; " + XPING_PATH + " " + mainWindowId + " 3000 > " +
        folder + "/ping.txt; echo $? > " + folder +
        "/ping-status.txt; xdotool mousemove --window " + mainWindowId + " " + std::to_string(x) +
        " " + std::to_string(y) + " click 1; touch " + folder + "/connected";
    setenv("KOVELINE_STUB_CREATE_UNTIL", (folder + "/connected").c_str(), 1);
    fillCanvas(RGBA(30, 30, 200, 255)); // drawn, not yet painted: the wait must paint it
    pid_t desktop = spawnProcess({"sh", "-c", script});
    startPlayback();
    unsetenv("KOVELINE_STUB_CREATE_UNTIL");
    EXPECT_NE(player.streamHandle, 0u); // no handler ran during the wait: stop is still queued
    EXPECT_EQ(waitProcess(desktop, 60000), 0);
    EXPECT_EQ(readFile(folder + "/ping-status.txt"), "0\n") << "no answer to the ping";
    EXPECT_NE(readFile(folder + "/shown.txt").find("#1E1EC8"), std::string::npos)
        << readFile(folder + "/shown.txt");
    EXPECT_TRUE(pumpUntil([] { return player.streamHandle == 0; }));
    removeTree(folder);
}

// Minimising is the window manager unmapping the window, as xdotool does here. While nothing
// shows, a playing player draws nothing and its frame timer sleeps through other events; the
// window's return is an event of its own, which wakes it.
TEST_F(Shell, AMinimisedWindowDrawsNothingUntilItIsShownAgain) {
    startPlayback();
    ASSERT_NE(player.streamHandle, 0u);
    ASSERT_TRUE(pumpUntil([] { return !frameTimerSleeping(); }));
    xdotool({"windowunmap", "--sync", mainWindowId});
    ASSERT_TRUE(pumpUntil([] { return frameTimerSleeping(); }));
    EXPECT_TRUE(windowIsHidden(MainWindow));
    fillCanvas(RGBA(200, 30, 30, 255)); // no tick may draw over it while hidden
    postMenuEvent(MainWindow, 999);     // any event wakes the timer for one tick
    ASSERT_TRUE(pumpUntil([] { return frameTimerSleeping(); }));
    EXPECT_EQ(canvasPixel(MainCanvas, 1000, 300), RGBA(200, 30, 30, 255))
        << "a tick drew while the window was hidden";

    // Back on the screen: a restore event comes, and wakes the timer.
    xdotool({"windowmap", "--sync", mainWindowId});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int kind = 0;
    while (kind != EventRestoreWindow && std::chrono::steady_clock::now() < deadline) {
        kind = waitWindowEvent();
        dispatchEvent(kind);
    }
    ASSERT_EQ(kind, EventRestoreWindow);
    EXPECT_FALSE(windowIsHidden(MainWindow));
    EXPECT_FALSE(frameTimerSleeping());
    stopPlayback();
}

TEST_F(Shell, ClosingAboutClosesOnlyItAndClosingTheMainWindowEndsTheLoop) {
    for (int round = 0; round < 2; ++round) { // a second open replaces the first window
        postMenuEvent(MainWindow, MenuShowAbout);
        dispatchThrough(MenuShowAbout);
        EXPECT_TRUE(windowExists(AboutWindow));
    }
    std::string about;
    ASSERT_TRUE(pumpUntil([&] {
        std::string out = xdotool({"search", "--onlyvisible", "--name", "^À propos de Koveline$"});
        about = out.substr(0, out.find('\n'));
        return !about.empty();
    }));
    runCommand({XCLOSE_PATH, about});
    ASSERT_TRUE(pumpUntil([] { return !windowExists(AboutWindow); }));
    EXPECT_TRUE(windowExists(MainWindow));
    EXPECT_FALSE(loopEnded);

    postMenuEvent(MainWindow, MenuShowAbout);
    dispatchThrough(MenuShowAbout);
    runCommand({XCLOSE_PATH, mainWindowId});
    ASSERT_TRUE(pumpUntil([] { return loopEnded; }));
}

TEST_F(Shell, NoTickArrivesWhileAMenuIsOpen) {
    xdotool({"windowfocus", "--sync", mainWindowId});
    // A person opens the first menu with F10 and closes it with Escape 0.8 s later. Meanwhile
    // the 80 ms frame timer must stay silent: the longest gap between its ticks spans the menu.
    pid_t person = spawnProcess({"sh", "-c", "xdotool key F10; sleep 0.8; xdotool key Escape"});
    auto last = std::chrono::steady_clock::now();
    auto longestGap = std::chrono::steady_clock::duration::zero();
    int status = -1;
    while (!processExited(person, &status)) {
        if (waitWindowEvent() == EventTimer && eventTimer() == FrameTimer) {
            auto now = std::chrono::steady_clock::now();
            longestGap = std::max(longestGap, now - last);
            last = now;
        }
    }
    EXPECT_EQ(status, 0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count(), 500);
}

TEST_F(Shell, QuitEndsTheLoop) {
    postMenuEvent(MainWindow, MenuQuit);
    ASSERT_EQ(waitSkippingTicks(), EventMenu);
    EXPECT_FALSE(dispatchEvent(EventMenu));
}

} // namespace
