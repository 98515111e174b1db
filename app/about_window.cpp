// Placeholder until the display layer lands.
#include "app/about_window.h"

#include "app/player_state.h"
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
void drawAboutWindow() {}
