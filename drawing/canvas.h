// The canvas records, for the toolkit: one record per gadget number with its Cairo surface and,
// once the toolkit shows it in a window, its drawing area, window and last pointer position.
// The records are owned by draw.cpp; the toolkit asks here and draw.cpp never calls the toolkit.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkWidget GtkWidget;

struct CanvasRecord {
    cairo_surface_t *surface = nullptr; // RGB24 surface; null after releaseCanvasSurface
    GtkWidget *area = nullptr;          // drawing area showing it; null for an offscreen canvas
    int window = -1;                    // window holding the area; -1 for an offscreen canvas
    int mouseX = 0;                     // last pointer position reported, canvas pixels
    int mouseY = 0;
    uint64_t stamp = 0; // new whenever the surface is created or drawing on it begins (draw.cpp)
    cairo_surface_t *halfSize = nullptr; // the surface at half size, for a 1x display (draw.cpp)
    std::vector<std::array<int, 4>> halfStale; // areas drawn since halfSize was last brought up
    bool halfAllStale = true;                  // to date (x, y, w, h), or all of it (draw.cpp)
    // Half-size pixels that changed since they were last sent to the window (x, y, w, h), or
    // all of them (draw.cpp).
    std::vector<std::array<int, 4>> halfUnsent;
    bool halfAllUnsent = true;
    bool paintPending = false; // drawn since the area was last painted on screen
};

// The record of a canvas; null when the gadget has none. Valid until the record is forgotten.
CanvasRecord *findCanvas(int gadget);
// The gadget number whose record shows `area`; -1 when none does.
int canvasOfArea(GtkWidget *area);
// The canvas's surface at half size for a 1x display, each pixel the rounded mean of a 2 x 2
// block, brought up to date for only the areas drawn since the last call; the pixels that
// changed are added to the record's halfUnsent. Null when the canvas has no surface or memory
// runs out. Owned by the record.
cairo_surface_t *halfSizeSurface(int gadget);
// Paints the canvas onto `cr`, whose origin is the canvas's top left in device-independent
// points, for a display of `scale` device pixels per point; what is painted is clipped by `cr`.
void paintCanvas(cairo_t *cr, int gadget, int scale);
// True when `widget` is shown on an X11 display (x11.cpp: the X11 headers clash with draw.h).
bool onX11Display(GtkWidget *widget);
// On X11, copies `areas` (x, y, width, height in device pixels from the top left of `widget`'s
// window, clipped to it) of `image`, an RGB24 image surface shown one pixel per device pixel,
// straight into the window with XPutImage: no Cairo X surface, whose shared-memory upload
// costs a completion event, and so a pass of the event loop, every frame. False when nothing
// was copied: no window, not X11, or a visual that does not take xRGB words as they are.
bool putCanvasImage(GtkWidget *widget, cairo_surface_t *image,
                    const std::vector<std::array<int, 4>> &areas);
// On X11, X errors no longer end the program (x11.cpp): the destroyed-window errors that follow
// a window destroyed from outside are then harmless. Call once, after GTK has started.
void keepRunningOnXErrors();
// A new drawing area for canvas `gadget`, whose accessible publishes the canvas's elements
// (accessible.cpp); a floating reference, as gtk_drawing_area_new gives.
GtkWidget *newCanvasArea(int gadget);
// Tells the accessibility bus the visible and showing states of every widget in `window` and
// of its canvases' elements, as they are now (accessible.cpp). A screen reader that asked for
// them before the window was on screen keeps what it got (Orca does, and then finds nothing
// to review in the window): the toolkit calls this whenever the window becomes active. With
// `retellFocus`, the window's activation and then the element that has the keyboard are
// announced again.
void noteWindowStates(GtkWidget *window, bool retellFocus);
// Releases the surface of a canvas and drops its record (its window is being closed).
void forgetCanvas(int gadget);
