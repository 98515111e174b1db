// Looks at real X windows from outside and talks to them as a window manager would, for the
// window tests. Kept apart from the program's headers (Xlib's names clash with ours).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProbeGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

bool probeOpen(); // connects to $DISPLAY; false when it cannot
void probeClose();
// The viewable top-level window whose _NET_WM_NAME is `title`; 0 when there is none.
unsigned long probeFindWindow(const std::string &title);
ProbeGeometry probeGeometry(unsigned long window);
int probeScreenWidth();
int probeScreenHeight();
void probeMoveWindow(unsigned long window, int x, int y);
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
void probeRequestClose(unsigned long window);
// The area (x, y, w, h) of the window as 0xRRGGBB values, row by row; empty on failure.
std::vector<uint32_t> probeCapture(unsigned long window, int x, int y, int w, int h);
