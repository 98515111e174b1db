// The one place that includes GDK's X11 header, whose Xlib types clash with the program's own
// (Xlib's typedef Font against draw.h's struct Font).
#include "platform/canvas.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

bool onX11Display(GtkWidget *widget) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}
