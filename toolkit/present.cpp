// A canvas's new pixels brought to its window: straight into the window on X11, else through
// GTK's paint cycle.
#include "drawing/canvas.h"
#include "drawing/draw.h"
#include "toolkit/canvas_widget.h"

#include <cairo.h>
#include <gtk/gtk.h>

namespace {

// On X11 a frame's changed areas go to the window from here, at once. Through GTK's paint
// cycle every frame also walked the widget tree, emitted the draw signal through it, asked the
// X server about the window manager (a round trip), and made, cleared and copied an offscreen
// buffer: together half of a playing player's UI thread. The pixels are finished and opaque,
// so one copy straight into the window cannot show anything half painted. False when GTK must
// paint (Wayland, where a paint waits for the compositor's frame callback, or a window not on
// the screen); the caller then asks GTK to. `changed` are the changed areas in canvas pixels,
// `areas` the same in points, widened for the smooth filter.
bool presentNow(int gadget, CanvasRecord &record, const std::vector<std::array<int, 4>> &changed,
                const std::vector<cairo_rectangle_int_t> &areas) {
    GtkWidget *area = record.area;
    if (!gtk_widget_is_drawable(area) || !onX11Display(area)) return false;
    // The area's own window: its origin is the canvas's, wherever the toplevel puts it.
    GdkWindow *window = gtk_widget_get_window(area);
    if (!window) return false;
    // One pixel of the half-size copy (1x) or of the canvas (2x) per device pixel: the changed
    // pixels go to the window as they are, with no filter to widen them for.
    int scale = gtk_widget_get_scale_factor(area);
    if (scale == canvasPixelsPerPoint && putCanvasImage(area, record.surface, changed)) {
        gdk_display_flush(gtk_widget_get_display(area));
        record.paintPending = false;
        return true;
    }
    // At 1x, only the half-size pixels that changed, which the downscale tells.
    cairo_surface_t *half = scale == 1 ? halfSizeSurface(gadget) : nullptr;
    if (half) {
        std::vector<std::array<int, 4>> unsent;
        if (record.halfAllUnsent)
            unsent.push_back(
                {0, 0, cairo_image_surface_get_width(half), cairo_image_surface_get_height(half)});
        else
            unsent.swap(record.halfUnsent);
        if (putCanvasImage(area, half, unsent)) {
            record.halfAllUnsent = false;
            record.halfUnsent.clear();
            gdk_display_flush(gtk_widget_get_display(area));
            record.paintPending = false;
            return true;
        }
        if (!record.halfAllUnsent) record.halfUnsent.swap(unsent);
    }
    // Deprecated in favour of a drawing context, whose buffer is the cost avoided here.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    cairo_t *cr = gdk_cairo_create(window);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Overlapping areas add up under the winding rule; no region needs to be made of them.
    for (const cairo_rectangle_int_t &r : areas)
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    paintCanvas(cr, gadget, gtk_widget_get_scale_factor(area));
    cairo_destroy(cr);
    // The pixels must reach the X server before the program waits for its next event.
    gdk_display_flush(gtk_widget_get_display(area));
    record.paintPending = false;
    return true;
}

} // namespace

void presentCanvasAreas(int gadget, std::vector<std::array<int, 4>> &changed,
                        const std::vector<std::array<int, 4>> &points) {
    CanvasRecord *record = findCanvas(gadget);
    if (!record || !record->area) return;
    if (points.empty()) {
        gtk_widget_queue_draw(record->area);
        return;
    }
    std::vector<cairo_rectangle_int_t> rectangles;
    rectangles.reserve(points.size());
    for (const auto &[x, y, w, h] : points)
        rectangles.push_back({x, y, w, h});
    if (presentNow(gadget, *record, changed, rectangles)) return;
    // One region for all the areas, made at once: each request to the toolkit walks the widget
    // tree, a frame of bars names sixty areas, and joining them one by one costs the square of
    // their number.
    cairo_region_t *region =
        cairo_region_create_rectangles(rectangles.data(), int(rectangles.size()));
    gtk_widget_queue_draw_region(record->area, region);
    cairo_region_destroy(region);
}
