// The canvas records, for the toolkit: one record per gadget number with its Cairo surface and,
// once the toolkit shows it in a window, its drawing area, window and last pointer position.
// The records are owned by draw.cpp; the toolkit asks here, and draw.cpp reaches the toolkit
// only through the presenter the toolkit sets. No GTK here: a drawing area is only a pointer
// to hold. UI thread only.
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
// How a canvas shown in a window (its record has an area) gets its new pixels there: the
// toolkit sets it; stopDrawing calls it, after setting paintPending, with the areas that
// changed in canvas pixels (`changed`, which it may take) and the same in points, widened by
// one for the smooth filter (`points`), each x, y, width, height; both empty: the whole canvas.
using CanvasPresenter = void (*)(int gadget, std::vector<std::array<int, 4>> &changed,
                                 const std::vector<std::array<int, 4>> &points);
void setCanvasPresenter(CanvasPresenter present);
// Releases the surface of a canvas and drops its record (its window is being closed).
void forgetCanvas(int gadget);
