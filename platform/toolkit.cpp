// Placeholder: replaced by the GTK implementation.
#include "platform/toolkit.h"
// Answers each toolkit call at once without opening a window: calls that report success give
// false, event and mouse queries give 0, and the others do nothing.
bool initToolkit() {
    return false;
}
bool toolkitReady() {
    return false;
}
bool openWindow(int, int, int, const std::u16string &, unsigned) {
    return false;
}
bool windowExists(int) {
    return false;
}
void closeWindow(int) {}
void setWindowSizeLimits(int, int, int, int, int) {}
bool createMenuBar(int, int) {
    return false;
}
void addMenuTitle(int, const std::u16string &) {}
void addMenuItem(int, int, const std::u16string &) {}
void addKeyboardShortcut(int, int, int) {}
bool createCanvas(int, int, int, int, int) {
    return false;
}
void addWindowTimer(int, int, int) {}
// Returns without blocking.
int waitWindowEvent() {
    return 0;
}
int eventWindow() {
    return 0;
}
int eventMenu() {
    return 0;
}
int eventGadget() {
    return 0;
}
int eventTimer() {
    return 0;
}
int eventType() {
    return 0;
}
int canvasMouseX(int) {
    return 0;
}
int canvasMouseY(int) {
    return 0;
}
void messageBox(const std::u16string &, const std::u16string &) {}
// Shows nothing, so what stopDrawing presents stays in the canvas surface, where canvasPixel and
// saveCanvasPng can still read it.
void presentCanvas(int) {}
void endToolkit() {}
