// Windows, menu bar, keyboard shortcut, window timers, the blocking event wait and the modal
// message box, on GTK 3. Windows, gadgets and timers are named by numbers the program chooses.
// Every function here is for the UI thread only. Other threads reach the UI thread through
// base/ui_thread.h (postProgramEvent), whose events this queue hands out with its own.
#pragma once

#include "drawing/draw.h" // canvasPixelsPerPoint

#include <cstdint>
#include <string>
#include <vector>

struct Image;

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
// A separator line after the items added so far.
void addMenuSeparator(int menu);
// An item opening a submenu; the items added next go into it, radio items of one group among
// them, until endSubmenu. `id` names the item for setMenuItemLabel; choosing it queues nothing.
void addSubmenu(int menu, int id, const std::u16string &label);
void endSubmenu(int menu);
// A radio item: choosing it marks it (the others of its submenu unmarked) and queues EventMenu
// carrying `id`. The first of a submenu starts marked.
void addRadioMenuItem(int menu, int id, const std::u16string &label);
// Marks radio item `id` (the others unmarked) without queuing anything.
void checkRadioMenuItem(int menu, int id);
// Changes an item's label (the accessibility bus reads the new name).
void setMenuItemLabel(int menu, int id, const std::u16string &label);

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

// True while the window is the one receiving the keyboard (the desktop's active window).
bool windowIsActive(int window);
// True while the window is minimised (or otherwise taken off the screen by the desktop): nothing
// drawn on its canvases can be seen. EventRestoreWindow tells when it comes back.
bool windowIsHidden(int window);
// Brings the window to the front, minimised or not, and asks the desktop to make it the
// active window.
void presentWindow(int window);

// The titles (id 0) and items of a menu bar in order, as built; for tests.
struct MenuEntryInfo {
    int id;
    std::u16string label;
};
std::vector<MenuEntryInfo> menuEntries(int menu);

// Called on the UI thread as each event joins the queue, before anything reads it, also while
// waitOnWorker (base/ui_thread.h) waits: the program looks there for the requests that end it,
// to call requestQuit at once. `code` is a program event's (0 for the toolkit's own). Null: none.
void setEventQueuedHook(void (*hook)(int kind, int window, int menu, int code));

// Modal error box with a bold title, the text under it and one OK button; a screen reader
// announces it as an alert named by the title. Blocks until dismissed.
// Works before any window exists. Shows nothing once quitRequested() (base/ui_thread.h). A
// close request of a window made while the box is up is queued as usual (and seen by the
// event-queued hook as any other), to be handled once the box is answered.
void messageBox(const std::u16string &title, const std::u16string &text);

// Ends the toolkit, releasing every window, menu, timer and canvas; safe to call when
// initToolkit failed or was never called.
void endToolkit();
