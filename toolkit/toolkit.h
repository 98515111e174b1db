// Windows, menu bar, keyboard shortcut, window timers, the blocking event wait and the modal
// message box, on GTK 3. Windows, gadgets and timers are named by numbers the program chooses.
// Every function here is for the UI thread only.
#pragma once

#include "drawing/draw.h" // canvasPixelsPerPoint

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Image;

enum EventKind : int {
    EventMenu = 1,          // a menu item was chosen or the keyboard shortcut fired: eventMenu()
    EventCloseWindow = 2,   // a window's close button was pressed: eventWindow()
    EventGadget = 3,        // a canvas reported the pointer: eventGadget(), eventType()
    EventRestoreWindow = 6, // a minimised window is shown again: eventWindow()
    EventTimer = 15,        // a window timer ticked: eventTimer()
    EventDesktop = 20,      // the desktop's media controls asked: eventDesktopRequest(), ...Value()
    EventAccessible = 21,   // an assistive technology began reading a canvas: eventGadget()
    EventStreamTitle = 22,  // the title carried in the stream changed: postStreamTitleEvent()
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

enum WindowFlags : unsigned {
    WindowCloseButton = 1u,
    WindowMinimiseButton = 2u,
    WindowCentred = 4u,
};

enum ShortcutModifier : int {
    ShortcutShift = 0x10000,
    ShortcutControl = 0x20000,
    ShortcutOption = 0x40000,  // Alt
    ShortcutCommand = 0x80000, // Super
};

// A window destroyed from outside (its X window destroyed by a tool or the desktop) queues the
// same close request as its close button; the program then closes it as usual.

// Starts GTK, without OpenGL (GDK_GL=disable unless already set: call it before any thread
// starts). False when no display can be opened; nothing else here may be called then,
// except messageBox, which then prints its title and text on standard error, and endToolkit.
bool initToolkit();
bool toolkitReady();
// The icon of every window from now on; null leaves the toolkit's default.
void setApplicationIcon(const Image *image);

// Opens window `window` (an existing window of that number is closed first), content size in
// points, shown at once and made the key window. False when it cannot be opened. A window
// without WindowMinimiseButton is a dialog: a screen reader reads it whole as it opens, Escape
// queues its close request as its close button does, and its canvases never take the keyboard.
bool openWindow(int window, int widthPt, int heightPt, const std::u16string &title, unsigned flags);
bool windowExists(int window);
void closeWindow(int window);
void setWindowSizeLimits(int window, int minWidthPt, int minHeightPt, int maxWidthPt,
                         int maxHeightPt);

// Menu bar `menu` on a window; titles and items are added in order, each item after the title
// it belongs to. Choosing an item queues EventMenu carrying `id`.
bool createMenuBar(int menu, int window);
void addMenuTitle(int menu, const std::u16string &title);
void addMenuItem(int menu, int id, const std::u16string &label);

// Fires while `window` is the key window, when the key's character (ignoring modifiers) is the
// character of `keyCode` and the modifier bits are exactly those in `keyCode`'s upper bits.
void addKeyboardShortcut(int window, int keyCode, int id);

// A canvas in the window opened last, at (x, y) with size w x h in points. Its surface is
// canvasPixelsPerPoint times larger in each direction and starts opaque white. Outside a
// dialog it takes the keyboard focus, the window's first canvas at once: the keys of CanvasKey
// reach it as CanvasKeyPress events (Tab and Shift+Tab too, which then never leave it).
bool createCanvas(int gadget, int xPt, int yPt, int widthPt, int heightPt);

// Repeating timer; the first tick one period after this call. Ticks are queued only while
// waitWindowEvent runs; a timer that fell behind delivers one tick and keeps its schedule.
// A timer of the same number on that window is replaced.
void addWindowTimer(int window, int timer, int periodMs);
// Stops a timer and drops its ticks still queued; nothing when there is no such timer.
void removeWindowTimer(int window, int timer);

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
int eventDesktopRequest();
double eventDesktopValue();
// Pointer position of the last event of `gadget`, in canvas pixels: points truncated, times
// canvasPixelsPerPoint. Outside the canvas it is negative or beyond the canvas's size.
int canvasMouseX(int gadget);
int canvasMouseY(int gadget);

// Queue an event as the toolkit would when the listener acts; for automation and tests.
void postMenuEvent(int window, int id);
void postCanvasEvent(int gadget, int type, int x, int y);
// Queues CanvasKeyPress of `key` (a CanvasKey) for `gadget`, as a key pressed there would.
// Key presses are never dropped as repeats of the one before: each one counts.
void postCanvasKey(int gadget, int key);
// Queues a request from the desktop (a DesktopRequest of desktop_bus.h with its value). Like
// every event it is dropped when identical to the one at the back of the queue; beyond
// maxQueuedDesktopEvents waiting desktop requests, new ones are dropped, so a flood of calls
// cannot grow the queue without bound.
void postDesktopEvent(int request, double value);
constexpr int maxQueuedDesktopEvents = 32;
// Queues EventAccessible for `gadget` (platform/accessible.cpp, when a canvas's accessible is
// built): the program then publishes the canvas's elements.
void postAccessibleRequest(int gadget);
// Queues EventStreamTitle. The one function here that any thread may call (the audio library
// calls it from its own thread, when the audio after a new title is heard): it hands the event
// to the UI thread's main loop and returns at once, without blocking or calling back; calls
// made while one is on its way count as that one.
void postStreamTitleEvent();

// True while the window is the one receiving the keyboard (the desktop's active window).
bool windowIsActive(int window);
// True while the window is minimised (or otherwise taken off the screen by the desktop): nothing
// drawn on its canvases can be seen. EventRestoreWindow tells when it comes back.
bool windowIsHidden(int window);
// Brings the window to the front and asks the desktop to make it the active window.
void presentWindow(int window);

// The titles (id 0) and items of a menu bar in order, as built; for tests.
struct MenuEntryInfo {
    int id;
    std::u16string label;
};
std::vector<MenuEntryInfo> menuEntries(int menu);

// Runs `work` on a short-lived thread and returns once it has returned. Meanwhile the calling
// UI thread keeps the windows alive: it paints, answers the desktop's liveness checks
// (_NET_WM_PING) and queues the listener's input, close requests and timer ticks, which
// waitWindowEvent hands out afterwards in order; no handler runs. `work` must touch neither the
// program's state nor the toolkit: it gets copies and writes results the caller reads after
// the return. Without a display it just waits for the thread.
// When a request to quit (setQuitRequests) is queued during the wait, `abandon` (when given)
// runs once on the UI thread: it must make `work` return soon (within about 200 ms), and the
// wait still ends only when `work` has returned. Returns false when the wait was abandoned, or
// when a quit was already requested, in which case `work` does not run at all.
bool waitOnWorker(const std::function<void()> &work, const std::function<void()> &abandon = {});

// Names the requests that end the program: the close request of `window` (its close button, or
// the window destroyed from outside), menu item `menuId`, and desktop request `desktopRequest`
// (-1, 0, -1 name none). From the moment one is queued, quitRequested() is true, a wait in
// waitOnWorker is abandoned, later waits do not start and messageBox shows nothing: the
// program is to shut down. The request itself is queued and handed out as usual. Calling this
// again forgets a request seen before (a program that starts up again in the same process).
void setQuitRequests(int window, int menuId, int desktopRequest);
bool quitRequested();

// Modal error box with a bold title, the text under it and one OK button; a screen reader
// announces it as an alert named by the title. Blocks until dismissed.
// Works before any window exists. Shows nothing once quitRequested().
void messageBox(const std::u16string &title, const std::u16string &text);

// Ends the toolkit, releasing every window, menu, timer and canvas; safe to call when
// initToolkit failed or was never called.
void endToolkit();
