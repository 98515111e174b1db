// The About window (window 2, canvas 20, a 1120 x 400-pixel surface): artwork, name, credits
// and rights line, drawn once when it opens. UI thread only.
#pragma once

#include "toolkit/accessible.h"

#include <vector>

// Closes an open About window, then opens a new one centred and draws it. Silent when the
// window cannot be opened.
void openAboutWindow();
// Draws canvas 20 (player.defaultImage, or a blue disc when it is null); nothing when drawing
// cannot begin.
void drawAboutWindow();
// The window's texts for screen readers, in the order drawn: labels with each line's text
// and extents (canvas pixels of canvas 20), but for the offer sentence, which is read in three
// parts: "Logiciel offert gratuitement par", the station's address as a link whose action is
// the "Site Koveline…" menu command, and "à ses auditeurs.". Measured on the first call
// after the window opens, then kept.
const std::vector<AccessibleElement> &describeAboutWindow();
