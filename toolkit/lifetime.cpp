// The toolkit's start and end: GTK started with the hooks the other toolkit files rely on, the
// windows' icon, and everything released at the end.
#include "toolkit/toolkit.h"

#include "base/image.h"
#include "base/ui_thread.h"
#include "drawing/canvas.h"
#include "toolkit/canvas_widget.h"
#include "toolkit/records.h"

#include <gtk/gtk.h>

using namespace toolkit;

bool initToolkit() {
    if (ready) return true;
    // The program keeps its own locale; GTK must not switch it to the environment's.
    gtk_disable_setlocale();
    // Canvases are plain image surfaces: no OpenGL. Without this GDK opens a GL context to pick
    // its visuals, which on many machines loads a software renderer (Mesa's llvmpipe) and
    // about 50 MiB of resident memory for nothing. A listener's own GDK_GL setting is kept.
    g_setenv("GDK_GL", "disable", FALSE);
    g_set_prgname("koveline-player");
    ready = gtk_init_check(nullptr, nullptr);
    if (ready) {
        g_set_application_name("Koveline Player");
        gdk_event_handler_set(onGdkEvent, nullptr, nullptr);
        keepRunningOnXErrors();
        hideWindowsDestroyedFromOutside();
        setCanvasPresenter(presentCanvasAreas);
        setProgramEventSink(queueProgramEvent);
    }
    return ready;
}

bool toolkitReady() {
    return ready;
}

void setApplicationIcon(const Image *image) {
    if (!ready || !image || image->width <= 0 || image->height <= 0) return;
    GdkPixbuf *pixbuf =
        gdk_pixbuf_new_from_data(image->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image->width,
                                 image->height, image->width * 4, nullptr, nullptr);
    if (!pixbuf) return;
    // The window keeps its own copy, so the image may be released afterwards.
    GdkPixbuf *copy = gdk_pixbuf_copy(pixbuf);
    g_object_unref(pixbuf);
    if (!copy) return;
    gtk_window_set_default_icon(copy);
    g_object_unref(copy);
}

void endToolkit() {
    while (!windows.empty())
        closeWindow(windows.begin()->first);
    for (const QueuedEvent &event : queue)
        if (event.program) programEventTaken();
    queue.clear();
    if (ready) {
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
    }
}
