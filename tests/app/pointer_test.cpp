// Pointer controls, driven through the toolkit's event queue (postCanvasEvent, then the
// loop's waitWindowEvent and handleCanvasPointer): inclusive hit edges, the volume drag, and
// what each press asks of the audio library (stand-ins) and of the screen.
#include "fake_audio.h"

#include "app/pointer.h"
#include "drawing/draw.h"
#include "toolkit/toolkit.h"

namespace {

class PointerTest : public AppScreenTest {
  protected:
    // Paints a marker pixel that only a redraw of the frame covers.
    void markCanvas() {
        ASSERT_TRUE(startDrawing(MainCanvas));
        drawBox(1170, 10, 1, 1, RGBA(255, 0, 255, 255));
        stopDrawing();
    }
    bool redrawn() { return !(pixelAt(MainCanvas, 1170, 10) == Rgb{255, 0, 255}); }
    // One event through the toolkit's queue to the handler, as the event loop delivers it.
    void deliver(int type, int x, int y) {
        postCanvasEvent(MainCanvas, type, x, y);
        ASSERT_EQ(waitWindowEvent(), EventGadget);
        ASSERT_EQ(eventGadget(), MainCanvas);
        handleCanvasPointer();
    }
    void press(int x, int y) { deliver(CanvasLeftButtonDown, x, y); }
    void release(int x, int y) { deliver(CanvasLeftButtonUp, x, y); }
    void move(int x, int y) { deliver(CanvasMouseMove, x, y); }
};

TEST_F(PointerTest, PressEdges) {
    struct Case {
        int x, y;
        int plays, stops; // audio calls expected from the press
        int dragging;     // draggingVolume after the press
    };
    const Case cases[] = {
        {514, 394, 1, 0, 0},   {515, 394, 0, 0, 0}, {450, 330, 1, 0, 0}, {449, 330, 0, 0, 0},
        {514, 395, 0, 0, 0},   {550, 330, 0, 1, 0}, {614, 394, 0, 1, 0}, {615, 394, 0, 0, 0},
        {660, 348, 0, 0, 1},   {659, 348, 0, 0, 0}, {660, 347, 0, 0, 0}, {900, 380, 0, 0, 1},
        {901, 380, 0, 0, 0},   {900, 381, 0, 0, 0}, {780, 364, 0, 0, 1}, {-4, -2, 0, 0, 0},
        {2000, 9000, 0, 0, 0},
    };
    for (const Case &c : cases) {
        FontSet fonts = player.fonts;
        resetPlayerState();
        player.fonts = fonts;
        bindFakeAudio();
        initLayout();
        fakeAudio = FakeAudio{};
        player.streamHandle = c.stops ? 7 : 0; // something to stop
        float volumeBefore = player.volume;
        markCanvas();
        press(c.x, c.y);
        EXPECT_EQ(fakeAudio.plays, c.plays) << c.x << "," << c.y;
        EXPECT_EQ(fakeAudio.stops, c.stops) << c.x << "," << c.y;
        EXPECT_EQ(player.draggingVolume, c.dragging) << c.x << "," << c.y;
        EXPECT_EQ(redrawn(), c.plays + c.stops > 0) << c.x << "," << c.y;
        EXPECT_EQ(player.volume, volumeBefore); // a press alone never changes the volume
    }
}

TEST_F(PointerTest, DragSetsClampedVolumeUntilRelease) {
    press(700, 364);
    ASSERT_EQ(player.draggingVolume, 1);
    struct Case {
        int x;
        float volume;
    };
    for (Case c : {Case{670, 0.0f}, Case{600, 0.0f}, Case{-500, 0.0f}, Case{890, 1.0f},
                   Case{5000, 1.0f}, Case{780, 0.5f}, Case{725, 0.25f}}) {
        markCanvas();
        move(c.x, 9999); // the vertical position does not matter while dragging
        EXPECT_EQ(player.volume, c.volume) << c.x;
        EXPECT_TRUE(redrawn()) << c.x;
    }
    // No stream: the volume waits for the next stream.
    EXPECT_EQ(fakeAudio.volumeSets, 0);
    release(0, 0);
    EXPECT_EQ(player.draggingVolume, 0);
    markCanvas();
    move(890, 364);
    EXPECT_EQ(player.volume, 0.25f);
    EXPECT_FALSE(redrawn());
    // The waiting volume is applied when play creates the stream.
    press(480, 360);
    EXPECT_EQ(fakeAudio.creates, 1);
    EXPECT_EQ(fakeAudio.lastVolume, 0.25f);
    // With a stream each move sets it at once.
    press(780, 364);
    move(890, 364);
    EXPECT_EQ(fakeAudio.lastVolume, 1.0f);
}

TEST_F(PointerTest, MovesWithoutPressAndOtherEventsDoNothing) {
    markCanvas();
    move(780, 364);
    deliver(0x10001, 780, 364); // another subtype
    deliver(0x10006, 480, 360);
    EXPECT_EQ(player.volume, 0.8f);
    EXPECT_FALSE(redrawn());
    EXPECT_EQ(fakeAudio.plays, 0);
    // A press and release on the slider without moving leaves the volume.
    press(780, 364);
    release(780, 364);
    EXPECT_EQ(player.volume, 0.8f);
}

TEST_F(PointerTest, PlayWhilePlayingAndStopWithoutStream) {
    fakeAudio.status = BASS_STATUS_PLAYING; // an ended channel would be replaced
    press(480, 360);
    release(480, 360);
    press(480, 360); // the stream exists: played again, not created again
    EXPECT_EQ(fakeAudio.creates, 1);
    EXPECT_EQ(fakeAudio.plays, 2);
    press(580, 360);
    EXPECT_EQ(fakeAudio.stops, 1);
    EXPECT_EQ(fakeAudio.frees, 1);
    EXPECT_EQ(player.streamHandle, 0u);
    release(580, 360);
    markCanvas();
    press(580, 360); // nothing to stop: only a redraw
    EXPECT_EQ(fakeAudio.stops, 1);
    EXPECT_TRUE(redrawn());
}

TEST(ClampUnit, Table) {
    EXPECT_EQ(clampUnit(-0.5f), 0.0f);
    EXPECT_EQ(clampUnit(0.0f), 0.0f);
    EXPECT_EQ(clampUnit(0.3f), 0.3f);
    EXPECT_EQ(clampUnit(1.0f), 1.0f);
    EXPECT_EQ(clampUnit(7.0f), 1.0f);
}

} // namespace
