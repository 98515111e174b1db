/* Test helper: asks a window to close the way a window manager's close button does, by sending
 * WM_DELETE_WINDOW. Xvfb runs no window manager, and xdotool here only destroys windows.
 * With --destroy it destroys the X window instead, as some tools and compositors do.
 * Usage: xclose [--destroy] WINDOW_ID */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    int destroy = argc == 3 && strcmp(argv[1], "--destroy") == 0;
    if (argc != 2 && !destroy) {
        fprintf(stderr, "usage: %s [--destroy] WINDOW_ID\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) return 1;
    Window window = (Window)strtoul(argv[argc - 1], NULL, 0);
    if (destroy) {
        XDestroyWindow(display, window);
        XSync(display, False);
        XCloseDisplay(display);
        return 0;
    }
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}
