// The events the program waits on: what the listener does in its windows, their timers, and the
// program's own events that other threads post (base/ui_thread.h), in one queue. UI thread only.
#pragma once

enum EventKind : int {
    EventMenu = 1,          // a menu item was chosen or the keyboard shortcut fired: eventMenu()
    EventCloseWindow = 2,   // a window's close button was pressed: eventWindow()
    EventGadget = 3,        // a canvas reported the pointer: eventGadget(), eventType()
    EventRestoreWindow = 6, // a minimised window is shown again: eventWindow()
    EventTimer = 15,        // a window timer ticked: eventTimer()
    EventAccessible = 21,   // an assistive technology began reading a canvas: eventGadget()
    // The program's own events (postProgramEvent) come with kinds of the program's, 20 and up:
    // eventCode(), eventValue().
};

enum CanvasEventType : int {
    CanvasMouseMove = 0x10003,      // pointer moved, or moved with the left button held
    CanvasLeftButtonDown = 0x10004, // left button pressed
    CanvasLeftButtonUp = 0x10005,   // left button released
    CanvasKeyPress = 0x10006,       // a key pressed while the canvas has the keyboard: eventKey()
};

// The keys a canvas hears (CanvasKeyPress), as the listener's keyboard gives them: keys with
// Control, Alt or Super held, and every other key, go on to the window (its menu bar and
// shortcut) and are never a canvas's.
enum CanvasKey : int {
    CanvasKeyNone,
    CanvasKeyTab,      // Tab
    CanvasKeyBackTab,  // Shift+Tab
    CanvasKeyActivate, // Return, Enter on the keypad, space
    CanvasKeyLeft,
    CanvasKeyRight,
    CanvasKeyUp,
    CanvasKeyDown,
    CanvasKeyPageUp,
    CanvasKeyPageDown,
    CanvasKeyHome,
    CanvasKeyEnd,
    CanvasKeyEscape,
};

// Blocks without a time limit until an event is queued, then returns its kind. The accessors
// read the event last returned. An event identical to the last one queued is not queued again.
// Before returning, every canvas presented so far is painted on screen (unless its window is
// hidden; at most 500 ms), so a handler that then blocks leaves its last frame showing.
int waitWindowEvent();
int eventWindow();
int eventMenu();
int eventGadget();
int eventTimer();
int eventType();
// The CanvasKey of a CanvasKeyPress event; CanvasKeyNone for any other event.
int eventKey();
int eventCode();
double eventValue();
// Pointer position of the last event of `gadget`, in canvas pixels: points truncated, times
// canvasPixelsPerPoint. Outside the canvas it is negative or beyond the canvas's size.
int canvasMouseX(int gadget);
int canvasMouseY(int gadget);

// Queue an event as the toolkit would when the listener acts; for automation and tests.
void postMenuEvent(int window, int id);
void postCanvasEvent(int gadget, int type, int x, int y);
// A left press and release at (x, y), as a tool acting for the listener asks (an accessible
// button's action): dropped while that same press still waits in the queue, so that a burst
// of them costs what one does.
void postCanvasClickOnce(int gadget, int x, int y);
// Queues CanvasKeyPress of `key` (a CanvasKey) for `gadget`, as a key pressed there would.
// Key presses are never dropped as repeats of the one before: each one counts.
void postCanvasKey(int gadget, int key);
// Queues EventAccessible for `gadget` (toolkit/accessible.cpp, when a canvas's accessible is
// built): the program then publishes the canvas's elements.
void postAccessibleRequest(int gadget);

// Called on the UI thread as each event joins the queue, before anything reads it, also while
// waitOnWorker (base/ui_thread.h) waits: the program looks there for the requests that end it,
// to call requestQuit at once. `code` is a program event's (0 for the toolkit's own). Null: none.
void setEventQueuedHook(void (*hook)(int kind, int window, int menu, int code));
