// What the toolkit's files share, inside toolkit/ only: the records of its windows,
// the queue of events waiting for the program, and the flags that say what runs right now.
// UI thread only.
#pragma once

#include "base/ui_thread.h" // ProgramEvent

#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace toolkit {

struct QueuedEvent {
    int kind = 0;
    int window = -1;
    int menu = 0;
    int gadget = -1;
    int timer = 0;
    int type = 0;
    int mouseX = 0;
    int mouseY = 0;
    int code = 0;           // a program event's code and value (ProgramEvent)
    double value = 0;       // never NaN, so events compare equal to themselves
    bool program = false;   // posted with postProgramEvent: counted there until handed out
    int key = 0;            // a CanvasKey; 0 (CanvasKeyNone) for any event but a key press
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

inline bool ready = false;   // GTK started (initToolkit)
inline bool inModal = false; // a message box is open: timer ticks are not queued
inline int menusOpen = 0;    // menus shown right now: timer ticks are not queued either
inline std::map<int, WindowRecord> windows;
inline std::deque<QueuedEvent> queue;
inline int lastOpenedWindow = -1; // createCanvas puts its canvas there

// Queues an event for waitWindowEvent, first telling the event-queued hook (event_queue.cpp).
void queueEvent(const QueuedEvent &event);
// The sink of postProgramEvent, plugged in as GTK starts (event_queue.cpp).
void queueProgramEvent(const ProgramEvent &event);
// The menu bars of window `window` go with it (menus.cpp): forgotten when the program closes
// it, or only their widgets, gone with a window destroyed from outside.
void forgetMenusOf(int window);
void dropMenuWidgetsOf(int window);
// The number of the window whose GTK window is `widget`; -1 when none (windows.cpp).
int windowNumberOf(GtkWidget *widget);
// GDK's event handler, for the close requests a message box would lose (message_box.cpp).
void onGdkEvent(GdkEvent *event, gpointer);

} // namespace toolkit
