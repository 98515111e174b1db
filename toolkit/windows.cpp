// The program's numbered windows on GTK: opened and closed, their close requests, restores and
// keyboard shortcut queued as events, and what the desktop says of them (active, hidden).
#include "toolkit/toolkit.h"

#include "base/text.h"
#include "drawing/canvas.h"
#include "toolkit/canvas_widget.h"
#include "toolkit/records.h"

#include <gtk/gtk.h>

int toolkit::windowNumberOf(GtkWidget *widget) {
    for (auto &[number, record] : windows)
        if (record.window == widget) return number;
    return -1;
}

using namespace toolkit;

namespace {

// The X window was destroyed by someone else (a tool, a compositor): GTK destroys the widget
// with it. The record stays, emptied, until the program closes the window as it would after a
// press on its close button, which is the request queued here.
void onDestroyed(GtkWidget *widget, gpointer) {
    int number = windowNumberOf(widget);
    if (number < 0) return; // closed by the program: its record is already gone
    WindowRecord &record = windows[number];
    record.window = record.menuSlot = record.canvasArea = nullptr;
    for (int gadget : record.canvases)
        if (CanvasRecord *canvas = findCanvas(gadget)) canvas->area = nullptr;
    dropMenuWidgetsOf(number);
    queueEvent({.kind = EventCloseWindow, .window = number});
}

// Minimised windows are unmapped by the window manager, which GDK reports as iconified. Coming
// back is an event of its own, so a program that stopped drawing while nothing showed can
// start again.
constexpr GdkWindowState hiddenStates =
    GdkWindowState(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN);

gboolean onWindowState(GtkWidget *widget, GdkEventWindowState *event, gpointer) {
    int number = windowNumberOf(widget);
    if (number < 0 || (event->new_window_state & hiddenStates)) return FALSE;
    // The first showing, as the window opens, is no restore.
    WindowRecord &record = windows[number];
    if (record.shown && (event->changed_mask & hiddenStates))
        queueEvent({.kind = EventRestoreWindow, .window = number});
    record.shown = true;
    return FALSE;
}

// A screen reader hears nothing of a window activated before the desktop's accessibility
// registry has taken in the program (as the main window opens at start-up, in about half the
// launches), and then never announces it. So the activation and the focus are told again a
// moment later, and once more later still on a busy machine; Orca ignores an activation of the
// window it already has, and a focus it already follows, so the listener hears each once.
constexpr guint retellActivationMs[] = {1000, 4000};

gboolean retellActivation(gpointer data) {
    auto it = windows.find(GPOINTER_TO_INT(data));
    if (it == windows.end() || !it->second.window ||
        !gtk_window_is_active(GTK_WINDOW(it->second.window)))
        return G_SOURCE_REMOVE;
    noteWindowStates(it->second.window, true);
    return G_SOURCE_REMOVE;
}

void onActiveChanged(GObject *window, GParamSpec *, gpointer) {
    if (!gtk_window_is_active(GTK_WINDOW(window))) return;
    noteWindowStates(GTK_WIDGET(window), false);
    int number = windowNumberOf(GTK_WIDGET(window));
    for (guint delay : retellActivationMs)
        g_timeout_add(delay, retellActivation, GINT_TO_POINTER(number));
}

gboolean onDelete(GtkWidget *widget, GdkEvent *, gpointer) {
    int number = windowNumberOf(widget);
    if (number >= 0) queueEvent({.kind = EventCloseWindow, .window = number});
    return TRUE; // the program decides whether the window closes
}

constexpr int shortcutModifierMask =
    ShortcutShift | ShortcutControl | ShortcutOption | ShortcutCommand;

int modifierBits(guint state) {
    int bits = 0;
    if (state & GDK_SHIFT_MASK) bits |= ShortcutShift;
    if (state & GDK_CONTROL_MASK) bits |= ShortcutControl;
    if (state & GDK_MOD1_MASK) bits |= ShortcutOption;
    if (state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK)) bits |= ShortcutCommand;
    return bits;
}

gboolean onKeyPress(GtkWidget *widget, GdkEventKey *key, gpointer) {
    int number = windowNumberOf(widget);
    auto it = windows.find(number);
    if (it == windows.end()) return FALSE;
    const WindowRecord &record = it->second;
    if (record.dialog && key->keyval == GDK_KEY_Escape && modifierBits(key->state) == 0) {
        queueEvent({.kind = EventCloseWindow, .window = number});
        return TRUE;
    }
    if (record.shortcutCode == 0) return FALSE;
    // The character the key gives without modifiers, so that Shift+v still reads as "v" and is
    // then refused by the modifier test rather than by the character test.
    guint plain = key->keyval;
    GdkKeymap *keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
    guint translated = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, key->hardware_keycode, GdkModifierType(0),
                                            key->group, &translated, nullptr, nullptr, nullptr))
        plain = translated;
    guint32 character = gdk_keyval_to_unicode(gdk_keyval_to_lower(plain));
    int wantedCharacter = record.shortcutCode & 0xFFFF;
    int wantedModifiers = record.shortcutCode & shortcutModifierMask;
    if (int(character) != wantedCharacter || modifierBits(key->state) != wantedModifiers)
        return FALSE;
    queueEvent({.kind = EventMenu, .window = number, .menu = record.shortcutId});
    return TRUE;
}

} // namespace

bool openWindow(int window, int widthPt, int heightPt, const std::u16string &title,
                unsigned flags) {
    if (!ready) return false;
    if (windowExists(window)) closeWindow(window);
    GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!w) return false;
    gtk_window_set_title(GTK_WINDOW(w), toUtf8(title).c_str());
    gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(w), (flags & WindowCloseButton) != 0);
    // Window managers drop the minimise button of dialog-type windows.
    if (!(flags & WindowMinimiseButton))
        gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (flags & WindowCentred) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *menuSlot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget *area = gtk_fixed_new();
    gtk_widget_set_size_request(area, widthPt, heightPt);
    gtk_box_pack_start(GTK_BOX(box), menuSlot, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), area, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w), box);
    g_signal_connect(w, "delete-event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(onDestroyed), nullptr);
    g_signal_connect(w, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
    g_signal_connect(w, "window-state-event", G_CALLBACK(onWindowState), nullptr);
    g_signal_connect(w, "notify::is-active", G_CALLBACK(onActiveChanged), nullptr);

    WindowRecord record;
    record.window = w;
    record.menuSlot = menuSlot;
    record.canvasArea = area;
    record.dialog = !(flags & WindowMinimiseButton);
    if (record.dialog) atk_object_set_role(gtk_widget_get_accessible(w), ATK_ROLE_DIALOG);
    windows[window] = record;
    lastOpenedWindow = window;
    gtk_widget_show_all(w);
    gtk_window_present(GTK_WINDOW(w));
    gdk_display_flush(gdk_display_get_default());
    return true;
}

bool windowExists(int window) {
    return windows.count(window) != 0;
}

void closeWindow(int window) {
    auto it = windows.find(window);
    if (it == windows.end()) return;
    for (auto [timer, id] : it->second.timers)
        g_source_remove(id);
    for (int gadget : it->second.canvases)
        forgetCanvas(gadget);
    forgetMenusOf(window);
    GtkWidget *w = it->second.window;
    windows.erase(it);
    if (lastOpenedWindow == window) lastOpenedWindow = -1;
    if (!w) return; // already destroyed from outside
    gtk_widget_destroy(w);
    // Let the display server drop the window now, not at the next event wait.
    gdk_display_flush(gdk_display_get_default());
}

void setWindowSizeLimits(int window, int minWidthPt, int minHeightPt, int maxWidthPt,
                         int maxHeightPt) {
    auto it = windows.find(window);
    if (it == windows.end() || !it->second.window) return;
    // The menu bar sits above the content, so the limits apply to the content area; a window
    // whose limits are equal cannot be resized at all.
    gtk_widget_set_size_request(it->second.canvasArea, minWidthPt, minHeightPt);
    gtk_window_set_resizable(GTK_WINDOW(it->second.window),
                             minWidthPt != maxWidthPt || minHeightPt != maxHeightPt);
}

void addKeyboardShortcut(int window, int keyCode, int id) {
    auto it = windows.find(window);
    if (it == windows.end()) return;
    it->second.shortcutCode = keyCode;
    it->second.shortcutId = id;
}

bool windowIsActive(int window) {
    auto it = windows.find(window);
    return it != windows.end() && it->second.window &&
           gtk_window_is_active(GTK_WINDOW(it->second.window));
}

bool windowIsHidden(int window) {
    auto it = windows.find(window);
    if (it == windows.end() || !it->second.window) return false;
    GdkWindow *gdkWindow = gtk_widget_get_window(it->second.window);
    return gdkWindow && (gdk_window_get_state(gdkWindow) & hiddenStates);
}

void presentWindow(int window) {
    auto it = windows.find(window);
    if (it == windows.end() || !it->second.window) return;
    gtk_window_deiconify(GTK_WINDOW(it->second.window));
    gtk_window_present(GTK_WINDOW(it->second.window));
}
