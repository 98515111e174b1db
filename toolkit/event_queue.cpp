// The queue of events the program waits on: window, menu, pointer, key, timer and program
// events join it here, and waitWindowEvent hands them out one by one once the canvases are
// painted.
#include "toolkit/event_queue.h"

#include "base/ui_thread.h"
#include "drawing/canvas.h"
#include "drawing/draw.h"
#include "toolkit/records.h"

#include <gtk/gtk.h>

namespace toolkit {

namespace {

QueuedEvent current; // the event waitWindowEvent returned last
void (*eventQueuedHook)(int kind, int window, int menu, int code) = nullptr;

} // namespace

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

} // namespace toolkit

using namespace toolkit;

namespace {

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
