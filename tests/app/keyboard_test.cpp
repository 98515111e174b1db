// Keyboard controls on the main canvas, driven through the toolkit's event queue as the event
// loop delivers them (postCanvasKey, then waitWindowEvent and the handlers): the focus among
// the three controls, the volume keys, Return and space as a click at a button's centre, and
// the focus ring shown while the keyboard is in use.
#include "fake_audio.h"

#include "app/keyboard.h"
#include "app/pointer.h"
#include "display/main_screen.h"
#include "display/screen_description.h"
#include "drawing/draw.h"
#include "toolkit/toolkit.h"

#include <vector>

namespace {

class KeyboardTest : public AppScreenTest {
  protected:
    // Every event queued, handled as the event loop handles a canvas event: the pointer's
    // handler, then the keyboard's; a key's click comes back through the queue. Without a
    // display the wait returns 0 once the queue is empty.
    void runQueue() {
        while (int kind = waitWindowEvent()) {
            ASSERT_EQ(kind, EventGadget);
            if (eventGadget() == MainCanvas) handleCanvasPointer();
            handleCanvasKey();
        }
    }
    void key(int k) {
        postCanvasKey(MainCanvas, k);
        runQueue();
    }
    void press(int x, int y) {
        postCanvasEvent(MainCanvas, CanvasLeftButtonDown, x, y);
        runQueue();
    }
    // A pixel of the ring's left edge around the play button, and around the slider.
    Rgb ringAtPlay() { return pixelAt(MainCanvas, 450 - 6, 362); }
    Rgb ringAtVolume() { return pixelAt(MainCanvas, 661 - 10, 364); }
};

const Rgb ringColour{120, 190, 255};

TEST_F(KeyboardTest, TabAndShiftTabGoRoundTheThreeControls) {
    EXPECT_EQ(player.keyboardFocus, int(ElementPlay)); // where the window opens
    const std::vector<std::pair<int, int>> steps = {
        {CanvasKeyTab, ElementStop},     {CanvasKeyTab, ElementVolume},
        {CanvasKeyTab, ElementPlay},     {CanvasKeyBackTab, ElementVolume},
        {CanvasKeyBackTab, ElementStop}, {CanvasKeyBackTab, ElementPlay},
        {CanvasKeyLeft, ElementPlay},    {CanvasKeyEscape, ElementPlay},
    };
    for (auto [k, focus] : steps) {
        key(k);
        EXPECT_EQ(player.keyboardFocus, focus) << "key " << k;
    }
    EXPECT_EQ(player.volume, 0.8f); // the arrows move the volume only from its slider
}

TEST_F(KeyboardTest, VolumeKeysMoveByWholePerCentsWithinTheEnds) {
    struct Case {
        float from;
        int key;
        float to;
    };
    const Case cases[] = {
        {0.8f, CanvasKeyLeft, 0.79f},     {0.8f, CanvasKeyDown, 0.79f},
        {0.8f, CanvasKeyRight, 0.81f},    {0.8f, CanvasKeyUp, 0.81f},
        {0.8f, CanvasKeyPageDown, 0.7f},  {0.8f, CanvasKeyPageUp, 0.9f},
        {0.8f, CanvasKeyHome, 0.0f},      {0.8f, CanvasKeyEnd, 1.0f},
        {0.0f, CanvasKeyLeft, 0.0f},      {1.0f, CanvasKeyRight, 1.0f},
        {0.05f, CanvasKeyPageDown, 0.0f}, {0.95f, CanvasKeyPageUp, 1.0f},
        {0.254f, CanvasKeyUp, 0.26f}, // a dragged volume comes back to whole per cents
        {0.8f, CanvasKeyActivate, 0.8f},
    };
    player.keyboardFocus = ElementVolume;
    player.streamHandle = 7;
    for (const Case &c : cases) {
        player.volume = c.from;
        key(c.key);
        EXPECT_FLOAT_EQ(player.volume, c.to) << c.from << " key " << c.key;
        // Applied to the stream at once (the library ramps it); Return applies nothing.
        if (c.key != CanvasKeyActivate) {
            EXPECT_FLOAT_EQ(fakeAudio.lastVolume, c.to) << c.from << " key " << c.key;
        }
    }
    EXPECT_EQ(fakeAudio.plays + fakeAudio.stops, 0);
}

TEST_F(KeyboardTest, ReturnAndSpacePressTheFocusedButtonAsAClickAtItsCentre) {
    fakeAudio.status = BASS_STATUS_PLAYING;
    key(CanvasKeyActivate); // Return or space on "Lecture"
    EXPECT_EQ(fakeAudio.creates, 1);
    EXPECT_EQ(fakeAudio.plays, 1);
    EXPECT_EQ(player.draggingVolume, 0);
    key(CanvasKeyTab);
    key(CanvasKeyActivate); // on "Arrêt"
    EXPECT_EQ(fakeAudio.stops, 1);
    EXPECT_EQ(player.streamHandle, 0u);
}

TEST_F(KeyboardTest, TheRingShowsWhileTheKeyboardIsInUse) {
    ASSERT_TRUE(drawMainScreen());
    EXPECT_NE(ringAtPlay(), ringColour); // the pointer's window shows none
    key(CanvasKeyActivate);
    EXPECT_EQ(ringAtPlay(), ringColour); // its own click keeps it
    key(CanvasKeyBackTab);
    EXPECT_NE(ringAtPlay(), ringColour);
    EXPECT_EQ(ringAtVolume(), ringColour);
    key(CanvasKeyLeft);
    EXPECT_EQ(ringAtVolume(), ringColour); // the knob moving leaves it whole
    press(10, 10);                         // a hand on the pointer: the ring goes
    EXPECT_NE(ringAtVolume(), ringColour);
    EXPECT_EQ(player.keyboardFocus, int(ElementVolume)); // the focus stays
}

} // namespace
