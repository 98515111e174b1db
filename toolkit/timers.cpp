// Window timers on GLib: each tick queued as EventTimer, never while a message box or a menu
// is open.
#include "toolkit/toolkit.h"

#include "toolkit/records.h"

#include <glib.h>

#include <algorithm>

using namespace toolkit;

namespace {

gboolean onTimer(gpointer data) {
    auto *ids = static_cast<int *>(data);
    if (!inModal && menusOpen == 0)
        queueEvent({.kind = EventTimer, .window = ids[1], .timer = ids[0]});
    return G_SOURCE_CONTINUE;
}

void freeTimerIds(gpointer data) {
    delete[] static_cast<int *>(data);
}

} // namespace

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
