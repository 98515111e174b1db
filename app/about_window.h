// The About window: artwork, name, credits and rights line, drawn once when it opens.
#pragma once

void openAboutWindow();
void drawAboutWindow();
