// Canvas surfaces and drawing. Placeholder shapes until the drawing service lands.
#include "platform/draw.h"

#include "platform/toolkit.h"

#include <cairo.h>

#include <map>

namespace {

// Keeps one Cairo image surface per gadget number and fills boxes by writing straight into its
// pixel memory. startDrawing selects the surface that drawBox and the size queries act on, and
// stopDrawing ends that and passes the gadget to presentCanvas. One canvas is drawn at a time. The
// circle, line, text and image calls draw nothing, and text measures 0.
std::map<int, cairo_surface_t *> surfaces; // gadget -> RGB24 surface
cairo_surface_t *target = nullptr;         // surface being drawn on; null outside drawing
// Meaningful only once startDrawing has succeeded; stopDrawing still reads it after clearing
// target.
int targetGadget = -1;

} // namespace

bool createCanvasSurface(int gadget, int width, int height) {
    // The old surface goes first, so a failed creation leaves the gadget with none.
    releaseCanvasSurface(gadget);
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // Cairo reports failure through an error surface, not a null pointer.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    surfaces[gadget] = s;
    return true;
}

void releaseCanvasSurface(int gadget) {
    auto it = surfaces.find(gadget);
    if (it == surfaces.end()) return;
    // Without this, later drawing would write to a destroyed surface; a following stopDrawing then
    // returns without presenting.
    if (target == it->second) target = nullptr;
    cairo_surface_destroy(it->second);
    surfaces.erase(it);
}

bool canvasSurfaceExists(int gadget) { return surfaces.count(gadget) != 0; }

void *canvasCairoSurface(int gadget) {
    auto it = surfaces.find(gadget);
    return it == surfaces.end() ? nullptr : it->second;
}

bool startDrawing(int gadget) {
    // A second start is refused, even for the same gadget, and the first target stays selected.
    if (target) return false;
    target = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    if (!target) return false;
    targetGadget = gadget;
    // Cairo must finish pending drawing before the pixels are touched directly; the mark_dirty in
    // stopDrawing tells it they changed.
    cairo_surface_flush(target);
    return true;
}

void stopDrawing() {
    if (!target) return;
    cairo_surface_mark_dirty(target);
    target = nullptr;
    presentCanvas(targetGadget);
}

int outputWidth() { return target ? cairo_image_surface_get_width(target) : 0; }
int outputHeight() { return target ? cairo_image_surface_get_height(target) : 0; }
void setDrawingMode(int) {}

void drawBox(int x, int y, int width, int height, uint32_t colour) {
    if (!target || width <= 0 || height <= 0) return;
    int w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
    int stride = cairo_image_surface_get_stride(target);
    unsigned char *data = cairo_image_surface_get_data(target);
    // Red is the low byte of colour but sits in bits 16 to 23 of a pixel, so the two outer bytes
    // swap: 0x112233 is stored as 0xff332211.
    uint32_t px = 0xff000000u | ((colour & 255) << 16) | (colour & 0xff00) | ((colour >> 16) & 255);
    // Clips to the surface: x = -5 with width 10 fills columns 0 to 4.
    for (int j = y < 0 ? 0 : y; j < y + height && j < h; ++j)
        for (int i = x < 0 ? 0 : x; i < x + width && i < w; ++i)
            reinterpret_cast<uint32_t *>(data + j * stride)[i] = px;
}
void drawRoundBox(int, int, int, int, int, int, uint32_t) {}
void drawCircle(int, int, int, uint32_t) {}
void drawLine(int, int, int, int, uint32_t) {}
Font *loadFont(const std::string &, int) { return nullptr; }
void selectFont(Font *) {}
void drawText(double, double, const std::u16string &, uint32_t) {}
double textWidth(const std::u16string &) { return 0; }
double textHeight(const std::u16string &) { return 0; }
void drawImage(const Image *, int, int) {}
void drawImageScaled(const Image *, int, int, int, int) {}

// Gives 0 for a missing canvas or a point outside it; a real pixel has its top byte set, so even
// black reads as 0xff000000.
uint32_t canvasPixel(int gadget, int x, int y) {
    auto *s = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    if (!s || x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) ||
        y >= cairo_image_surface_get_height(s))
        return 0;
    cairo_surface_flush(s);
    uint32_t v = reinterpret_cast<uint32_t *>(cairo_image_surface_get_data(s) +
                                              y * cairo_image_surface_get_stride(s))[x];
    // Undoes drawBox's byte swap.
    return ((v >> 16) & 255) | (v & 0xff00) | ((v & 255) << 16) | 0xff000000u;
}

bool saveCanvasPng(int gadget, const std::string &path) {
    auto *s = static_cast<cairo_surface_t *>(canvasCairoSurface(gadget));
    return s && cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
