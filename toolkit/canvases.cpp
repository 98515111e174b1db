// A window's canvases on GTK: each made with its drawing surface, painted from it, and the
// pointer and the keys it hears queued as EventGadget.
#include "toolkit/toolkit.h"

#include "drawing/canvas.h"
#include "drawing/draw.h"
#include "toolkit/canvas_widget.h"
#include "toolkit/records.h"

#include <gtk/gtk.h>

using namespace toolkit;

namespace {

// Feeds the button and motion handlers into the event queue. The position is stored twice: in the
// canvas's record, where canvasMouseX and canvasMouseY look when the current event belongs to
// something else, and in the event, so a queued press keeps its own point however far the pointer
// moves on. Without a record for the canvas, the report is dropped.
void queuePointer(GtkWidget *area, int type, double x, double y) {
    int gadget = canvasOfArea(area);
    CanvasRecord *found = findCanvas(gadget);
    if (!found) return;
    CanvasRecord &record = *found;
    // Points truncated toward zero, then scaled to canvas pixels.
    record.mouseX = int(x) * canvasPixelsPerPoint;
    record.mouseY = int(y) * canvasPixelsPerPoint;
    // Moves within one point, say x 10.2 then 10.8, give equal events, so queueEvent drops the
    // second while the first is still last in the queue.
    queueEvent({.kind = EventGadget,
                .window = record.window,
                .gadget = gadget,
                .type = type,
                .mouseX = record.mouseX,
                .mouseY = record.mouseY});
}

gboolean onButton(GtkWidget *area, GdkEventButton *button, gpointer) {
    if (button->button != 1) return FALSE;
    // GDK reports a double click's second press as GDK_BUTTON_PRESS and again as
    // GDK_2BUTTON_PRESS; the latter matches neither branch, so the click is not counted twice.
    if (button->type == GDK_BUTTON_PRESS)
        queuePointer(area, CanvasLeftButtonDown, button->x, button->y);
    else if (button->type == GDK_BUTTON_RELEASE)
        queuePointer(area, CanvasLeftButtonUp, button->x, button->y);
    return TRUE;
}

gboolean onMotion(GtkWidget *area, GdkEventMotion *motion, gpointer) {
    queuePointer(area, CanvasMouseMove, motion->x, motion->y);
    return TRUE;
}

int canvasKeyOf(const GdkEventKey *key) {
    // Keys held with Control, Alt or Super belong to the window (menus, shortcuts).
    if (key->state &
        (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK))
        return CanvasKeyNone;
    switch (key->keyval) {
    // Shift+Tab arrives as Tab with Shift in the state or as ISO_Left_Tab, depending on the
    // keyboard layout; both must mean BackTab.
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
        return (key->state & GDK_SHIFT_MASK) ? CanvasKeyBackTab : CanvasKeyTab;
    case GDK_KEY_ISO_Left_Tab:
        return CanvasKeyBackTab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        return CanvasKeyActivate;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return CanvasKeyLeft;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return CanvasKeyRight;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        return CanvasKeyUp;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        return CanvasKeyDown;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
        return CanvasKeyPageUp;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
        return CanvasKeyPageDown;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
        return CanvasKeyHome;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
        return CanvasKeyEnd;
    case GDK_KEY_Escape:
        return CanvasKeyEscape;
    default:
        return CanvasKeyNone;
    }
}

// Reaches the canvas after the window's own handler (the shortcut) let the key go, and before
// the window's focus keys: a Tab taken here stays in the canvas.
gboolean onCanvasKey(GtkWidget *area, GdkEventKey *key, gpointer) {
    int canvasKey = canvasKeyOf(key);
    // FALSE lets GTK pass the key on to the window; TRUE below ends its handling here.
    if (canvasKey == CanvasKeyNone) return FALSE;
    postCanvasKey(canvasOfArea(area), canvasKey);
    return TRUE;
}

gboolean onDraw(GtkWidget *area, cairo_t *cr, gpointer) {
    int gadget = canvasOfArea(area);
    CanvasRecord *record = findCanvas(gadget);
    if (!record || !record->surface) return FALSE;
    // finishPendingPaints runs GTK until this flag is down; left set, it would hold
    // waitWindowEvent for its full 500 ms limit.
    record->paintPending = false;
    paintCanvas(cr, gadget, gtk_widget_get_scale_factor(area));
    return TRUE;
}

} // namespace

// Adds the canvas to the window opened last. Every failure returns before a widget exists, so
// there is none to undo. Sizes come in points: the widget takes them as they are, the surface
// multiplied by canvasPixelsPerPoint.
bool createCanvas(int gadget, int xPt, int yPt, int widthPt, int heightPt) {
    auto it = windows.find(lastOpenedWindow);
    if (it == windows.end() || !it->second.canvasArea) return false;
    if (!createCanvasSurface(gadget, widthPt * canvasPixelsPerPoint,
                             heightPt * canvasPixelsPerPoint))
        return false;
    // The reference is floating: gtk_fixed_put below takes it over, and from then on the container
    // owns the area.
    GtkWidget *area = newCanvasArea(gadget);
    gtk_widget_set_size_request(area, widthPt, heightPt);
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                    GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_STRUCTURE_MASK);
    gtk_widget_set_can_focus(area, !it->second.dialog);
    g_signal_connect(area, "key-press-event", G_CALLBACK(onCanvasKey), nullptr);
    g_signal_connect(area, "draw", G_CALLBACK(onDraw), nullptr);
    g_signal_connect(area, "button-press-event", G_CALLBACK(onButton), nullptr);
    g_signal_connect(area, "button-release-event", G_CALLBACK(onButton), nullptr);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(onMotion), nullptr);
    gtk_fixed_put(GTK_FIXED(it->second.canvasArea), area, xPt, yPt);
    gtk_widget_show(area);
    // Used without a null check, which relies on createCanvasSurface having made the record above.
    CanvasRecord *record = findCanvas(gadget);
    record->area = area;
    record->window = lastOpenedWindow;
    record->mouseX = record->mouseY = 0;
    record->paintPending = false;
    // The window opens with the keyboard on its canvas, so that its controls are in reach.
    if (it->second.canvases.empty() && !it->second.dialog) gtk_widget_grab_focus(area);
    // Added only after the focus test, which needs the list still empty for the first canvas.
    // paintPendingOnScreen finds canvases through this list.
    it->second.canvases.push_back(gadget);
    return true;
}
