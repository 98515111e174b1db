// The one place that includes GDK's X11 header, whose Xlib types clash with the program's own
// (Xlib's typedef Font against draw.h's struct Font).
#include "platform/canvas.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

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
