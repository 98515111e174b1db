// The display tests' fixture: fonts, layout and an offscreen main canvas.
#include "test_support.h"

#include "display/layout.h"
#include "drawing/draw.h"

#include <ostream>

Rgb pixelAt(int gadget, int x, int y) {
    uint32_t c = canvasPixel(gadget, x, y);
    // Red sits in the lowest byte, so 0x140802 reads as {2, 8, 20}; the top byte is dropped.
    return {int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255)};
}

std::ostream &operator<<(std::ostream &out, const Rgb &c) {
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

void DisplayTest::SetUp() {
    resetPlayerState();
    player.serverBaseUrl = u"http://127.0.0.1:1";
    // The loader runs only in the first SetUp of the process; later tests copy the saved set back
    // into player after the reset.
    static FontSet fonts = [] {
        loadFonts(); // fonts live for the process, as in the player
        return player.fonts;
    }();
    player.fonts = fonts;
    initLayout();
    ASSERT_TRUE(createCanvasSurface(MainCanvas, 1180, 440));
}

void DisplayTest::TearDown() {
    releaseCanvasSurface(MainCanvas);
    releaseCanvasSurface(AboutCanvas);
    // Images left in player are freed here, so a test that frees one itself must null the field to
    // avoid a double free.
    freeImage(player.coverScaled);
    freeImage(player.coverImage);
    freeImage(player.defaultImage);
    player.coverScaled = player.coverImage = player.defaultImage = nullptr;
}

std::string testData(const std::string &name) {
    return std::string(KOVELINE_TEST_DATA) + "/" + name;
}
