// GTK 3 realisation of the toolkit services: numbered windows, menu bar, shortcut, timers, the
// event queue the program waits on, message boxes, and the windows' canvases shown from the
// surfaces draw.cpp keeps.
#include "toolkit/toolkit.h"

#include "base/image.h"
#include "base/text.h"
#include "base/ui_thread.h"
#include "drawing/canvas.h"
#include "drawing/draw.h"
#include "toolkit/canvas_widget.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <deque>
#include <map>
#include <vector>

namespace {

struct QueuedEvent {
    int kind = 0;
    int window = -1;
    int menu = 0;
    int gadget = -1;
    int timer = 0;
    int type = 0;
    int mouseX = 0;
    int mouseY = 0;
    int code = 0;         // a program event's code and value (ProgramEvent)
    double value = 0;     // never NaN, so events compare equal to themselves
    bool program = false; // posted with postProgramEvent: counted there until handed out
    int key = CanvasKeyNone;
    uint64_t keyNumber = 0; // counts key presses, so that no two compare equal
    bool operator==(const QueuedEvent &) const = default;
};

struct WindowRecord {
    GtkWidget *window = nullptr;   // null once destroyed from outside, until the program closes it
    GtkWidget *menuSlot = nullptr; // vertical box holding the menu bar, above the canvases
    GtkWidget *canvasArea = nullptr; // fixed container holding the canvases
    std::map<int, guint> timers;     // timer number -> GLib source id
    std::vector<int> canvases;       // gadget numbers of this window's canvases
    int shortcutCode = 0;            // 0 when the window has no shortcut
    int shortcutId = 0;
    bool shown = false; // the desktop has shown the window at least once
    // Opened without a minimise button: a dialog, read whole by a screen reader as it opens,
    // closed by Escape as by its close button; its canvases do not take the keyboard.
    bool dialog = false;
};

struct MenuRecord {
    GtkWidget *bar = nullptr;
    GtkWidget *currentMenu = nullptr; // submenu receiving items
    int window = -1;
    GtkWidget *titleMenu = nullptr;     // the current title's menu while a submenu is filled
    GSList *radioGroup = nullptr;       // radio group of the submenu being filled
    std::map<int, GtkWidget *> items;   // items by id
    std::vector<MenuEntryInfo> entries; // titles and items as added
};

bool ready = false;
bool inModal = false; // a message box is open: timer ticks are not queued
int menusOpen = 0;    // menus shown right now: timer ticks are not queued either
std::map<int, WindowRecord> windows;
std::map<int, MenuRecord> menus;
std::deque<QueuedEvent> queue;
QueuedEvent current; // the event waitWindowEvent returned last
int lastOpenedWindow = -1;

void (*eventQueuedHook)(int kind, int window, int menu, int code) = nullptr;

void queueEvent(const QueuedEvent &event) {
    if (eventQueuedHook) eventQueuedHook(event.kind, event.window, event.menu, event.code);
    // A burst of identical events (ticks that fell behind, repeated pointer reports) collapses
    // into the one still waiting at the back of the queue.
    if (!queue.empty() && queue.back() == event) {
        if (event.program) programEventTaken();
        return;
    }
    queue.push_back(event);
}

void queueProgramEvent(const ProgramEvent &event) {
    queueEvent({.kind = event.kind, .code = event.code, .value = event.value, .program = true});
}

int windowNumberOf(GtkWidget *widget) {
    for (auto &[number, record] : windows)
        if (record.window == widget) return number;
    return -1;
}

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
    for (auto &[id, menu] : menus)
        if (menu.window == number) menu.bar = menu.currentMenu = nullptr;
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

// While a message box runs, GTK's grab belongs to the box and GTK drops the close request of
// every other window without a word. The program still wants it: it ends once the box is
// answered, as after Quit.
void onGdkEvent(GdkEvent *event, gpointer) {
    if (inModal && event->type == GDK_DELETE) {
        GtkWidget *widget = gtk_get_event_widget(event);
        int number = widget ? windowNumberOf(gtk_widget_get_toplevel(widget)) : -1;
        if (number >= 0) queueEvent({.kind = EventCloseWindow, .window = number});
    }
    gtk_main_do_event(event);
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

void onMenuItem(GtkMenuItem *, gpointer data) {
    auto *ids = static_cast<int *>(data);
    queueEvent({.kind = EventMenu, .window = ids[1], .menu = ids[0]});
}

void freeMenuIds(gpointer data, GClosure *) {
    delete[] static_cast<int *>(data);
}

void queuePointer(GtkWidget *area, int type, double x, double y) {
    int gadget = canvasOfArea(area);
    CanvasRecord *found = findCanvas(gadget);
    if (!found) return;
    CanvasRecord &record = *found;
    // Points truncated toward zero, then scaled to canvas pixels.
    record.mouseX = int(x) * canvasPixelsPerPoint;
    record.mouseY = int(y) * canvasPixelsPerPoint;
    queueEvent({.kind = EventGadget,
                .window = record.window,
                .gadget = gadget,
                .type = type,
                .mouseX = record.mouseX,
                .mouseY = record.mouseY});
}

gboolean onButton(GtkWidget *area, GdkEventButton *button, gpointer) {
    if (button->button != 1) return FALSE;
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
    if (canvasKey == CanvasKeyNone) return FALSE;
    postCanvasKey(canvasOfArea(area), canvasKey);
    return TRUE;
}

gboolean onDraw(GtkWidget *area, cairo_t *cr, gpointer) {
    int gadget = canvasOfArea(area);
    CanvasRecord *record = findCanvas(gadget);
    if (!record || !record->surface) return FALSE;
    record->paintPending = false;
    paintCanvas(cr, gadget, gtk_widget_get_scale_factor(area));
    return TRUE;
}

gboolean onTimer(gpointer data) {
    auto *ids = static_cast<int *>(data);
    if (!inModal && menusOpen == 0)
        queueEvent({.kind = EventTimer, .window = ids[1], .timer = ids[0]});
    return G_SOURCE_CONTINUE;
}

void freeTimerIds(gpointer data) {
    delete[] static_cast<int *>(data);
}

bool paintPendingOnScreen() {
    for (auto &[number, window] : windows) {
        for (int gadget : window.canvases) {
            const CanvasRecord *record = findCanvas(gadget);
            if (record && record->paintPending && record->area &&
                gtk_widget_is_drawable(record->area))
                return true;
        }
    }
    return false;
}

gboolean noteAlarm(gpointer fired) {
    *static_cast<bool *>(fired) = true;
    return G_SOURCE_REMOVE;
}

// Runs GTK until every presented canvas of a shown window has been painted. Bounded: a window
// that never paints (hidden by the desktop, say) must not hold the program.
void finishPendingPaints() {
    constexpr guint boundMs = 500;
    if (!paintPendingOnScreen()) return;
    bool fired = false;
    guint alarm = g_timeout_add(boundMs, noteAlarm, &fired); // ends the blocking wait below
    while (paintPendingOnScreen() && !fired)
        gtk_main_iteration_do(TRUE);
    if (!fired) g_source_remove(alarm);
    // The painted pixels are still in Xlib's buffer; the next handler may not let GTK run.
    gdk_display_flush(gdk_display_get_default());
}

} // namespace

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
    for (auto m = menus.begin(); m != menus.end();)
        m = m->second.window == window ? menus.erase(m) : std::next(m);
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

bool createMenuBar(int menu, int window) {
    auto it = windows.find(window);
    if (it == windows.end() || !it->second.menuSlot) return false;
    GtkWidget *bar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(it->second.menuSlot), bar, FALSE, FALSE, 0);
    gtk_widget_show(bar);
    MenuRecord record;
    record.bar = bar;
    record.window = window;
    menus[menu] = record;
    return true;
}

void addMenuTitle(int menu, const std::u16string &title) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.bar) return;
    GtkWidget *item = gtk_menu_item_new_with_label(toUtf8(title).c_str());
    GtkWidget *submenu = gtk_menu_new();
    // While the listener browses a menu no tick may start a blocking poll under the menu.
    g_signal_connect(submenu, "show", G_CALLBACK(+[](GtkWidget *, gpointer) { ++menusOpen; }),
                     nullptr);
    g_signal_connect(submenu, "hide", G_CALLBACK(+[](GtkWidget *, gpointer) {
                         if (menusOpen > 0) --menusOpen;
                     }),
                     nullptr);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(it->second.bar), item);
    gtk_widget_show_all(item);
    it->second.currentMenu = submenu;
    it->second.entries.push_back({0, title});
}

void addMenuItem(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.currentMenu) return;
    GtkWidget *item = gtk_menu_item_new_with_label(toUtf8(label).c_str());
    auto *ids = new int[2]{id, it->second.window};
    g_signal_connect_data(item, "activate", G_CALLBACK(onMenuItem), ids, freeMenuIds,
                          GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(it->second.currentMenu), item);
    gtk_widget_show(item);
    it->second.entries.push_back({id, label});
    it->second.items[id] = item;
}

void addMenuSeparator(int menu) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.currentMenu) return;
    GtkWidget *item = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(it->second.currentMenu), item);
    gtk_widget_show(item);
}

void addSubmenu(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.currentMenu || it->second.titleMenu) return;
    MenuRecord &record = it->second;
    GtkWidget *item = gtk_menu_item_new_with_label(toUtf8(label).c_str());
    GtkWidget *submenu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(record.currentMenu), item);
    gtk_widget_show_all(item);
    record.titleMenu = record.currentMenu;
    record.currentMenu = submenu;
    record.radioGroup = nullptr;
    record.entries.push_back({id, label});
    record.items[id] = item;
}

void endSubmenu(int menu) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.titleMenu) return;
    it->second.currentMenu = it->second.titleMenu;
    it->second.titleMenu = nullptr;
    it->second.radioGroup = nullptr;
}

void addRadioMenuItem(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    if (it == menus.end() || !it->second.currentMenu) return;
    MenuRecord &record = it->second;
    GtkWidget *item = gtk_radio_menu_item_new_with_label(record.radioGroup, toUtf8(label).c_str());
    record.radioGroup = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    auto *ids = new int[2]{id, record.window};
    // The item the listener chose reports it; the one unmarked by it stays silent.
    g_signal_connect_data(item, "toggled",
                          G_CALLBACK(+[](GtkCheckMenuItem *checked, gpointer data) {
                              if (gtk_check_menu_item_get_active(checked))
                                  onMenuItem(GTK_MENU_ITEM(checked), data);
                          }),
                          ids, freeMenuIds, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(record.currentMenu), item);
    gtk_widget_show(item);
    record.entries.push_back({id, label});
    record.items[id] = item;
}

void checkRadioMenuItem(int menu, int id) {
    auto it = menus.find(menu);
    if (it == menus.end()) return;
    auto found = it->second.items.find(id);
    if (found == it->second.items.end() || !GTK_IS_CHECK_MENU_ITEM(found->second)) return;
    GtkCheckMenuItem *item = GTK_CHECK_MENU_ITEM(found->second);
    if (gtk_check_menu_item_get_active(item)) return;
    // What the program marks is no choice of the listener's: nothing is queued.
    size_t queued = queue.size();
    gtk_check_menu_item_set_active(item, TRUE);
    while (queue.size() > queued)
        queue.pop_back();
}

void setMenuItemLabel(int menu, int id, const std::u16string &label) {
    auto it = menus.find(menu);
    if (it == menus.end()) return;
    auto found = it->second.items.find(id);
    if (found == it->second.items.end()) return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), toUtf8(label).c_str());
}

std::vector<MenuEntryInfo> menuEntries(int menu) {
    auto it = menus.find(menu);
    return it == menus.end() ? std::vector<MenuEntryInfo>{} : it->second.entries;
}

void addKeyboardShortcut(int window, int keyCode, int id) {
    auto it = windows.find(window);
    if (it == windows.end()) return;
    it->second.shortcutCode = keyCode;
    it->second.shortcutId = id;
}

bool createCanvas(int gadget, int xPt, int yPt, int widthPt, int heightPt) {
    auto it = windows.find(lastOpenedWindow);
    if (it == windows.end() || !it->second.canvasArea) return false;
    if (!createCanvasSurface(gadget, widthPt * canvasPixelsPerPoint,
                             heightPt * canvasPixelsPerPoint))
        return false;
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
    CanvasRecord *record = findCanvas(gadget);
    record->area = area;
    record->window = lastOpenedWindow;
    record->mouseX = record->mouseY = 0;
    record->paintPending = false;
    // The window opens with the keyboard on its canvas, so that its controls are in reach.
    if (it->second.canvases.empty() && !it->second.dialog) gtk_widget_grab_focus(area);
    it->second.canvases.push_back(gadget);
    return true;
}

void addWindowTimer(int window, int timer, int periodMs) {
    auto it = windows.find(window);
    if (it == windows.end() || periodMs <= 0) return;
    removeWindowTimer(window, timer);
    auto *ids = new int[2]{timer, window};
    // Below the toolkit's own work (input, layout, painting): when handling a tick takes longer
    // than the period, ticks must not keep the window from ever being painted.
    guint id =
        g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, guint(periodMs), onTimer, ids, freeTimerIds);
    it->second.timers[timer] = id;
}

void removeWindowTimer(int window, int timer) {
    auto it = windows.find(window);
    if (it == windows.end()) return;
    auto t = it->second.timers.find(timer);
    if (t == it->second.timers.end()) return;
    g_source_remove(t->second);
    it->second.timers.erase(t);
    // A tick already queued is dropped too: the timer is gone from the moment of this call.
    std::erase_if(queue, [&](const QueuedEvent &e) {
        return e.kind == EventTimer && e.window == window && e.timer == timer;
    });
}

int waitWindowEvent() {
    while (queue.empty()) {
        if (!ready) return 0;
        gtk_main_iteration_do(TRUE);
    }
    // The next handler may block (a message box, the network): what was drawn before it must
    // be on screen first, not only once the queue runs dry.
    finishPendingPaints();
    current = queue.front();
    queue.pop_front();
    if (current.program) programEventTaken();
    return current.kind;
}

int eventWindow() {
    return current.window;
}
int eventMenu() {
    return current.menu;
}
int eventGadget() {
    return current.gadget;
}
int eventTimer() {
    return current.timer;
}
int eventType() {
    return current.type;
}
int eventKey() {
    return current.type == CanvasKeyPress ? current.key : CanvasKeyNone;
}
int eventCode() {
    return current.code;
}
double eventValue() {
    return current.value;
}

int canvasMouseX(int gadget) {
    if (current.kind == EventGadget && current.gadget == gadget) return current.mouseX;
    const CanvasRecord *record = findCanvas(gadget);
    return record ? record->mouseX : 0;
}

int canvasMouseY(int gadget) {
    if (current.kind == EventGadget && current.gadget == gadget) return current.mouseY;
    const CanvasRecord *record = findCanvas(gadget);
    return record ? record->mouseY : 0;
}

void postMenuEvent(int window, int id) {
    queueEvent({.kind = EventMenu, .window = window, .menu = id});
}

void postCanvasEvent(int gadget, int type, int x, int y) {
    const CanvasRecord *record = findCanvas(gadget);
    int window = record ? record->window : -1;
    queueEvent({.kind = EventGadget,
                .window = window,
                .gadget = gadget,
                .type = type,
                .mouseX = x,
                .mouseY = y});
}

void postCanvasClickOnce(int gadget, int x, int y) {
    const CanvasRecord *record = findCanvas(gadget);
    QueuedEvent press{.kind = EventGadget,
                      .window = record ? record->window : -1,
                      .gadget = gadget,
                      .type = CanvasLeftButtonDown,
                      .mouseX = x,
                      .mouseY = y};
    for (const QueuedEvent &event : queue)
        if (event == press) return;
    queueEvent(press);
    press.type = CanvasLeftButtonUp;
    queueEvent(press);
}

void postCanvasKey(int gadget, int key) {
    static uint64_t keysPressed = 0;
    const CanvasRecord *record = findCanvas(gadget);
    if (!record) return;
    queueEvent({.kind = EventGadget,
                .window = record->window,
                .gadget = gadget,
                .type = CanvasKeyPress,
                .mouseX = record->mouseX,
                .mouseY = record->mouseY,
                .key = key,
                .keyNumber = ++keysPressed});
}

void setEventQueuedHook(void (*hook)(int kind, int window, int menu, int code)) {
    eventQueuedHook = hook;
}

void postAccessibleRequest(int gadget) {
    const CanvasRecord *record = findCanvas(gadget);
    queueEvent({.kind = EventAccessible, .window = record ? record->window : -1, .gadget = gadget});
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

void messageBox(const std::u16string &title, const std::u16string &text) {
    // A box about work the listener walked away from would only keep the program alive.
    if (quitRequested()) return;
    if (!ready) {
        // Without a display the box cannot be shown; the terminal is the only place left.
        std::fprintf(stderr, "%s: %s\n", toUtf8(title).c_str(), toUtf8(text).c_str());
        return;
    }
    // Every box of this program reports a failure: an error, not information, for a screen
    // reader too, which names the alert after its title ("Erreur") rather than after the
    // toolkit's English word for the kind.
    GtkWidget *dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", toUtf8(title).c_str());
    atk_object_set_name(gtk_widget_get_accessible(dialog), toUtf8(title).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             toUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), toUtf8(title).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    inModal = true;
    gtk_dialog_run(GTK_DIALOG(dialog));
    inModal = false;
    gtk_widget_destroy(dialog);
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
