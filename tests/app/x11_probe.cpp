// Xlib side of the window tests: finding, measuring, moving, capturing and closing windows.
#include "x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// The connection shared by the functions below. The finding, measuring, moving, closing and
// capturing calls pass it to Xlib unchecked, so probeOpen must have returned true first.
Display *display = nullptr;
}

bool probeOpen() {
    if (!display) display = XOpenDisplay(nullptr);
    return display != nullptr;
}

void probeClose() {
    if (display) XCloseDisplay(display);
    // Back to null, so a second close does nothing and a later probeOpen connects anew.
    display = nullptr;
}

// Looks only at direct children of the root, where top-level windows sit when no window manager
// reparents them.
unsigned long probeFindWindow(const std::string &title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    XQueryTree(display, root, &root, &parent, &children, &count);
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *value = nullptr;
        // The length counts 32-bit units: 256 reads at most 1024 bytes of title.
        if (XGetWindowProperty(display, children[i], name, 0, 256, False, utf8, &type, &format,
                               &items, &after, &value) == Success &&
            value) {
            // Xlib adds a zero byte after the property data, so it compares as a C string.
            if (title == reinterpret_cast<char *>(value)) found = children[i];
            XFree(value);
        }
    }
    if (children) XFree(children);
    return found;
}

ProbeGeometry probeGeometry(unsigned long window) {
    ProbeGeometry g;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return g;
    Window child;
    // Attribute positions are relative to the parent; translating the window's origin gives root
    // coordinates instead.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
    g.width = attributes.width;
    g.height = attributes.height;
    return g;
}

int probeScreenWidth() {
    return DisplayWidth(display, DefaultScreen(display));
}
int probeScreenHeight() {
    return DisplayHeight(display, DefaultScreen(display));
}

void probeMoveWindow(unsigned long window, int x, int y) {
    XMoveWindow(display, window, x, y);
    // Sends the buffered request without waiting for the move, so callers poll probeGeometry.
    XFlush(display);
}

void probeRequestClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Xlib takes format 32 data as longs, even where a long has 64 bits.
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

std::vector<uint32_t> probeCapture(unsigned long window, int x, int y, int w, int h) {
    // Without a window manager nothing keeps the window on top, and the covered part of a
    // window reads back as whatever covers it: raise it first.
    XRaiseWindow(display, window);
    // Waits until the server has handled the raise, not until the window's owner has repainted.
    XSync(display, False);
    XImage *image = XGetImage(display, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<uint32_t> pixels;
    pixels.reserve(size_t(w) * size_t(h));
    // Pixel (i, j) lands at j * w + i; the mask turns 0xff336699 into 0x336699.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            pixels.push_back(uint32_t(XGetPixel(image, i, j)) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}
