// The canvas records, for the toolkit: one record per gadget number with its Cairo surface and,
// once the toolkit shows it in a window, its drawing area, window and last pointer position.
// The records are owned by draw.cpp; the toolkit asks here and draw.cpp never calls the toolkit.
// UI thread only.
#pragma once

typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkWidget GtkWidget;

struct CanvasRecord {
    cairo_surface_t *surface = nullptr; // RGB24 surface; null after releaseCanvasSurface
    GtkWidget *area = nullptr;          // drawing area showing it; null for an offscreen canvas
    int window = -1;                    // window holding the area; -1 for an offscreen canvas
    int mouseX = 0;                     // last pointer position reported, canvas pixels
    int mouseY = 0;
    bool paintPending = false; // drawn since the area was last painted on screen
};

// The record of a canvas; null when the gadget has none. Valid until the record is forgotten.
CanvasRecord *findCanvas(int gadget);
// The gadget number whose record shows `area`; -1 when none does.
int canvasOfArea(GtkWidget *area);
// Releases the surface of a canvas and drops its record (its window is being closed).
void forgetCanvas(int gadget);
