// The canvases on the desktop's accessibility bus (ATK, which GTK's bridge publishes over
// AT-SPI): the program describes what it drew as plain records, each becoming an accessible
// child of the canvas that screen readers and switch devices read and work. UI thread only.
#pragma once

#include <string>
#include <vector>

enum AccessibleRole : int {
    AccessibleButton,    // push button; its action is a click
    AccessibleSlider,    // slider with a value; setting it is a drag
    AccessibleLabel,     // text; the name is the text, changes are announced as text changes
    AccessibleImage,     // picture; the description says what it shows
    AccessibleAnimation, // moving picture
    AccessibleLink,      // link; its action is a menu command
    // A message for the screen reader to speak at once, whatever has the focus and whether the
    // window is active or not: never drawn nor shown, its name is the message, and a new name
    // or a new `value` (a count of messages, so that the same words can be said again) is
    // spoken as the desktop's notifications are.
    AccessibleNotification,
};

// What an assistive technology's action does: always an event queued as the listener's own
// input would be (the toolkit's postCanvasEvent or postMenuEvent), so it does exactly what
// the pointer or the menu does, in the program's order of events.
enum AccessibleAction : int {
    AccessibleNoAction,
    AccessibleClick,       // left button pressed and released at (actionX, actionY)
    AccessibleDrag,        // setting the value: pressed at the value's place, moved, released
    AccessibleMenuCommand, // the menu command menuCommand, as if chosen in the menu bar
};

struct AccessibleElement {
    int role = AccessibleLabel;
    std::u16string name;        // what a screen reader says; for a label its whole text
    std::u16string description; // more about it; may be empty
    int x = 0, y = 0;           // extents of what is drawn, canvas pixels
    int width = 0, height = 0;
    double value = 0; // a slider's value, minimum <= value <= maximum, and the step of a change
    double minimum = 0, maximum = 0, step = 0;
    bool live = false;      // a label whose changes a screen reader speaks as they come (polite)
    bool focusable = false; // a control the keyboard reaches
    // The control the keyboard is on, for at most one element: while the canvas has the
    // keyboard, it is the focus the screen reader follows, and moving it is a focus event.
    bool focused = false;
    int action = AccessibleNoAction;
    // AccessibleClick: the point pressed. AccessibleDrag: the value `minimum` lies at actionX
    // and `maximum` at actionX + actionWidth, on row actionY (canvas pixels).
    int actionX = 0, actionY = 0, actionWidth = 0;
    int menuCommand = 0; // AccessibleMenuCommand: the command's id
    bool operator==(const AccessibleElement &) const = default;
};

// True while an assistive technology has asked for the canvas's accessible (GTK builds it
// only then, when its bridge to the accessibility bus reads the window). Until then nothing
// is built and the program need not describe anything: one map lookup. When it is first
// built the toolkit queues an EventAccessible for the canvas, so that the program publishes
// its elements at once.
bool canvasAccessibleInUse(int gadget);
// The canvas's elements from now on, in order. Nothing when the canvas's accessible is not in
// use. Compared with those published last, only what changed is sent: a name (and for a label
// its text), a description, a value or extents; a different number or role of elements
// replaces them all. Identical elements cost one comparison and send nothing.
void publishCanvasAccessibles(int gadget, const std::vector<AccessibleElement> &elements);
