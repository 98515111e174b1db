// The About window (window 2, canvas 20, a 1120 x 400-pixel surface): artwork, name, credits
// and rights line, drawn once when it opens. UI thread only.
#pragma once

// Closes an open About window, then opens a new one centred and draws it. Silent when the
// window cannot be opened.
void openAboutWindow();
// Draws canvas 20 (player.defaultImage, or a blue disc when it is null); nothing when drawing
// cannot begin.
void drawAboutWindow();
