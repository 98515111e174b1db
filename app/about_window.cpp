// The About window: the station's artwork, the player's name, who offers it, what it uses and
// the rights line, drawn once when the window opens.
#include "app/about_window.h"

#include "core/player_state.h"
#include "display/main_screen.h"
#include "platform/draw.h"
#include "platform/text.h"
#include "platform/toolkit.h"

void openAboutWindow() {
    if (windowExists(AboutWindow)) closeWindow(AboutWindow);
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

    const FontSet &fonts = player.fonts;
    const Colour listColour = RGBA(200, 210, 225, 255);
    selectFont(fonts.titleFont);
    drawText(320, 50, u"Koveline Player", RGBA(235, 242, 255, 255));
    selectFont(fonts.bodyFont);
    drawText(320, 100,
             u"Logiciel offert gratuitement par " + fromUtf8(stationSettings.siteAddressText) +
                 u" à ses auditeurs.",
             RGBA(210, 220, 235, 255));
    selectFont(fonts.labelFont);
    drawText(320, 160, u"Le Player Koveline utilise:", listColour);
    drawText(320, 200, u"• Librarie BASS", listColour);
    drawText(320, 240, u"• API Deezer pour les pochettes", listColour);
    selectFont(fonts.badgeFont);
    drawText(40, double(h - 40), fromUtf8(stationSettings.rightsLine), RGBA(170, 180, 200, 255));
    stopDrawing();
}
