// The About window: the station's artwork, the player's name, who offers it, what it uses and
// the rights line, drawn once when the window opens, and the same texts for screen readers.
#include "app/about_window.h"

#include "base/text.h"
#include "core/player_state.h"
#include "display/main_screen.h"
#include "drawing/draw.h"
#include "toolkit/toolkit.h"

namespace {

// One line of the window: its font, where its line box begins, its text and colour.
struct AboutLine {
    Font *FontSet::*font;
    double x, y;
    std::u16string text;
    Colour colour;
};

const std::u16string offerStart = u"Logiciel offert gratuitement par ";

// The window's description, measured once per opening: the window never changes.
std::vector<AccessibleElement> described;

std::vector<AboutLine> aboutLines(int height) {
    const Colour listColour = RGBA(200, 210, 225, 255);
    return {
        {&FontSet::titleFont, 320, 50, u"Koveline Player", RGBA(235, 242, 255, 255)},
        {&FontSet::bodyFont, 320, 100,
         offerStart + fromUtf8(stationSettings.siteAddressText) + u" à ses auditeurs.",
         RGBA(210, 220, 235, 255)},
        {&FontSet::labelFont, 320, 160, u"Le Player Koveline utilise:", listColour},
        {&FontSet::labelFont, 320, 200, u"• Librarie BASS", listColour},
        {&FontSet::labelFont, 320, 240, u"• API Deezer pour les pochettes", listColour},
        {&FontSet::badgeFont, 40, double(height - 40), fromUtf8(stationSettings.rightsLine),
         RGBA(170, 180, 200, 255)},
    };
}

AccessibleElement textElement(int role, const std::u16string &name, double x, double y,
                              const std::u16string &measured) {
    AccessibleElement e;
    e.role = role;
    e.name = name;
    e.x = int(x);
    e.y = int(y);
    e.width = toPixel(textWidth(measured));
    e.height = toPixel(textHeight(measured));
    return e;
}

std::u16string trimmed(const std::u16string &text) {
    size_t from = text.find_first_not_of(u' ');
    size_t to = text.find_last_not_of(u' ');
    return from == std::u16string::npos ? std::u16string() : text.substr(from, to - from + 1);
}

} // namespace

void openAboutWindow() {
    if (windowExists(AboutWindow)) closeWindow(AboutWindow);
    described.clear();
    if (!openWindow(AboutWindow, 560, 200, u"À propos de Koveline",
                    WindowCloseButton | WindowCentred))
        return;
    setWindowSizeLimits(AboutWindow, 560, 200, 560, 200);
    createCanvas(AboutCanvas, 0, 0, 560, 200);
    drawAboutWindow();
}

void drawAboutWindow() {
    if (!startDrawing(AboutCanvas)) return;
    int w = outputWidth(), h = outputHeight();
    drawVerticalGradient(0, 0, w, h, RGBA(10, 20, 45, 255), RGBA(3, 10, 20, 255));
    if (player.defaultImage)
        drawImageScaled(player.defaultImage, 42, 42, 256, 256);
    else
        drawCircle(80, 80, 38, RGBA(60, 140, 255, 230));
    setDrawingMode(DrawingModeTransparent);
    for (const AboutLine &line : aboutLines(h)) {
        selectFont(player.fonts.*line.font);
        drawText(line.x, line.y, line.text, line.colour);
    }
    stopDrawing();
}

const std::vector<AccessibleElement> &describeAboutWindow() {
    if (!described.empty()) return described;
    std::vector<AccessibleElement> &elements = described;
    Font *before = selectedFont();
    for (const AboutLine &line : aboutLines(canvasHeight(AboutCanvas))) {
        selectFont(player.fonts.*line.font);
        if (!line.text.starts_with(offerStart)) {
            elements.push_back(textElement(AccessibleLabel, line.text, line.x, line.y, line.text));
            continue;
        }
        // The offer sentence read in three parts, the station's address once and as what it
        // is: a link to its site, which opens it as the "Site Koveline…" menu item does.
        std::u16string address = fromUtf8(stationSettings.siteAddressText);
        std::u16string rest = line.text.substr(offerStart.size() + address.size());
        double addressX = line.x + textWidth(offerStart);
        double restX = addressX + textWidth(address);
        elements.push_back(
            textElement(AccessibleLabel, trimmed(offerStart), line.x, line.y, offerStart));
        AccessibleElement link = textElement(AccessibleLink, address, addressX, line.y, address);
        link.action = AccessibleMenuCommand;
        link.menuCommand = MenuOpenSite;
        elements.push_back(link);
        elements.push_back(textElement(AccessibleLabel, trimmed(rest), restX, line.y, rest));
    }
    selectFont(before);
    return described;
}
