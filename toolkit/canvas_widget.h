// The canvas in a window, inside the toolkit: its drawing area (accessible.cpp, whose
// accessible publishes the canvas's elements), its new pixels brought to the screen
// (present.cpp) and the X11 shortcuts (x11.cpp: the X11 headers clash with draw.h). The canvas
// records themselves are drawing/'s (drawing/canvas.h). UI thread only.
#pragma once

#include <array>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkWidget GtkWidget;

// A new drawing area for canvas `gadget`, whose accessible publishes the canvas's elements
// (accessible.cpp); a floating reference, as gtk_drawing_area_new gives.
GtkWidget *newCanvasArea(int gadget);
// Tells the accessibility bus the visible and showing states of every widget in `window` and
// of its canvases' elements, as they are now (accessible.cpp). A screen reader that asked for
// them before the window was on screen keeps what it got (Orca does, and then finds nothing
// to review in the window): the toolkit calls this whenever the window becomes active. With
// `retellFocus`, the window's activation and then the element that has the keyboard are
// announced again.
void noteWindowStates(GtkWidget *window, bool retellFocus);

// The toolkit's CanvasPresenter (drawing/canvas.h), set at start-up: on X11 the changed areas
// go to the window at once; elsewhere, or when that fails, GTK is asked to paint them.
void presentCanvasAreas(int gadget, std::vector<std::array<int, 4>> &changed,
                        const std::vector<std::array<int, 4>> &points);

// True when `widget` is shown on an X11 display.
bool onX11Display(GtkWidget *widget);
// On X11, copies `areas` (x, y, width, height in device pixels from the top left of `widget`'s
// window, clipped to it) of `image`, an RGB24 image surface shown one pixel per device pixel,
// straight into the window with XPutImage: no Cairo X surface, whose shared-memory upload
// costs a completion event, and so a pass of the event loop, every frame. False when nothing
// was copied: no window, not X11, or a visual that does not take xRGB words as they are.
bool putCanvasImage(GtkWidget *widget, cairo_surface_t *image,
                    const std::vector<std::array<int, 4>> &areas);
// On X11, X errors no longer end the program (x11.cpp): the destroyed-window errors that follow
// a window destroyed from outside are then harmless. Call once, after GTK has started.
void keepRunningOnXErrors();
// On X11, a window destroyed by another program is hidden as the news arrives, before GDK
// drops its frame clock, so that GTK's destruction of it that follows finds nothing pending
// on the clock (x11.cpp). Call once, after keepRunningOnXErrors.
void hideWindowsDestroyedFromOutside();
