// Windows, menu bar, keyboard shortcut, canvases and window timers, on GTK 3, and the start and
// end of the toolkit. Windows, gadgets and timers are named by numbers the program chooses;
// what they report comes out of the event queue (toolkit/event_queue.h). UI thread only.
#pragma once

#include "drawing/draw.h" // canvasPixelsPerPoint
#include "toolkit/event_queue.h"

#include <string>
#include <vector>

struct Image;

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
// starts). False when no display can be opened; nothing else here may be called then, except
// messageBox (toolkit/message_box.h), which then prints its title and text on standard error,
// and endToolkit.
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

// Ends the toolkit, releasing every window, menu, timer and canvas; safe to call when
// initToolkit failed or was never called.
void endToolkit();
