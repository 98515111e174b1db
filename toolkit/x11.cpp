// The one place that includes GDK's X11 header, whose Xlib types clash with the program's own
// (Xlib's typedef Font against draw.h's struct Font).
#include "toolkit/canvas_widget.h"

#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

bool onX11Display(GtkWidget *widget) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}

void keepRunningOnXErrors() {
    GdkDisplay *display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    // A window destroyed by someone else (a tool, a compositor) is still named by requests GDK
    // sent before it learnt of it (cursor, properties, input selection), and the server answers
    // each with BadWindow. Errors come back asynchronously, often while GDK has one of its own
    // error traps pushed, so no handler of ours could tell them apart in time; GDK's default
    // for an untrapped error is to end the program with status 1, so a tool could kill the
    // player. A trap that stays pushed for the program's life makes every such error a recorded,
    // ignored one; GDK's own nested traps still see theirs, as traps nest by request number.
    gdk_x11_display_error_trap_push(display);
}

namespace {

// An X client that destroys a window makes the server send, in one batch, the focus leaving it
// (when it had the keyboard) and then its destruction. GTK takes the focus change first: the
// focused widget loses its focus state, which restyles the window at its next frame, a wait
// that GTK keeps on the window's frame clock. GDK then learns of the destruction and drops the
// frame clock before GTK hides and destroys the widget, and GTK, ending the wait, finds no
// clock: two CRITICAL lines (g_signal_handler_disconnect, gdk_frame_clock_end_updating). Hiding
// the window here, as the destruction arrives and before GDK has seen it, ends that wait while
// the clock is still there; GTK's own destruction of the widget follows as before. The requests
// the hiding sends name a window already gone: their errors are ignored (keepRunningOnXErrors).
GdkFilterReturn hideWhenDestroyed(GdkXEvent *xevent, GdkEvent *, gpointer) {
    XEvent *event = static_cast<XEvent *>(xevent);
    if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
    GdkWindow *window =
        gdk_x11_window_lookup_for_display(gdk_display_get_default(), event->xdestroywindow.window);
    if (!window || gdk_window_is_destroyed(window)) return GDK_FILTER_CONTINUE;
    gpointer owner = nullptr;
    gdk_window_get_user_data(window, &owner);
    if (owner && GTK_IS_WIDGET(owner) && gtk_widget_is_toplevel(GTK_WIDGET(owner)))
        gtk_widget_hide(GTK_WIDGET(owner));
    return GDK_FILTER_CONTINUE;
}

} // namespace

void hideWindowsDestroyedFromOutside() {
    GdkDisplay *display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    gdk_window_add_filter(nullptr, hideWhenDestroyed, nullptr);
}

namespace {

// The graphics context of the frames' copies: one for the program's life, for the screen and
// depth it was made for.
GC putContext = nullptr;
Display *putDisplay = nullptr;
Window putRoot = 0;

} // namespace

bool putCanvasImage(GtkWidget *widget, cairo_surface_t *image,
                    const std::vector<std::array<int, 4>> &areas) {
    GdkWindow *window = gtk_widget_get_window(widget);
    if (!window || !image || !GDK_IS_X11_DISPLAY(gdk_window_get_display(window))) return false;
    // The pixels go as they are: xRGB words in this machine's byte order, which a 24-bit
    // TrueColor visual with the usual masks takes without conversion.
    GdkVisual *visual = gdk_window_get_visual(window);
    guint32 red = 0, green = 0, blue = 0;
    gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
    gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
    gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
    if (gdk_visual_get_visual_type(visual) != GDK_VISUAL_TRUE_COLOR ||
        gdk_visual_get_depth(visual) != 24 || red != 0xff0000u || green != 0xff00u || blue != 0xffu)
        return false;
    // GDK's windows inside a toplevel are its own, drawn into their native ancestor's X window
    // at an offset.
    int scale = gdk_window_get_scale_factor(window);
    int offsetX = 0, offsetY = 0;
    GdkWindow *native = window;
    while (!gdk_window_has_native(native)) {
        int x = 0, y = 0;
        gdk_window_get_position(native, &x, &y);
        offsetX += x * scale;
        offsetY += y * scale;
        native = gdk_window_get_parent(native);
        if (!native) return false;
    }
    Display *display = GDK_WINDOW_XDISPLAY(native);
    Window xid = GDK_WINDOW_XID(native);
    Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(native)));
    if (!putContext || putDisplay != display || putRoot != root) {
        if (putContext) XFreeGC(putDisplay, putContext);
        putContext = XCreateGC(display, xid, 0, nullptr);
        putDisplay = display;
        putRoot = root;
        if (!putContext) return false;
    }
    cairo_surface_flush(image);
    int width = cairo_image_surface_get_width(image);
    int height = cairo_image_surface_get_height(image);
    XImage ximage{};
    ximage.width = width;
    ximage.height = height;
    ximage.format = ZPixmap;
    ximage.data = reinterpret_cast<char *>(cairo_image_surface_get_data(image));
    ximage.byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
    ximage.bitmap_unit = 32;
    ximage.bitmap_bit_order = ximage.byte_order;
    ximage.bitmap_pad = 32;
    ximage.depth = 24;
    ximage.bytes_per_line = cairo_image_surface_get_stride(image);
    ximage.bits_per_pixel = 32;
    ximage.red_mask = red;
    ximage.green_mask = green;
    ximage.blue_mask = blue;
    if (!ximage.data || !XInitImage(&ximage)) return false;
    // The drawing area's window clips what is shown of it, as a paint through GDK would.
    int shownWidth = std::min(width, gdk_window_get_width(window) * scale);
    int shownHeight = std::min(height, gdk_window_get_height(window) * scale);
    for (const auto &[x, y, w, h] : areas) {
        int x0 = std::max(x, 0), y0 = std::max(y, 0);
        int x1 = std::min(x + w, shownWidth), y1 = std::min(y + h, shownHeight);
        if (x0 < x1 && y0 < y1)
            XPutImage(display, xid, putContext, &ximage, x0, y0, offsetX + x0, offsetY + y0,
                      unsigned(x1 - x0), unsigned(y1 - y0));
    }
    return true;
}
