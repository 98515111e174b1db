/* Test helper: asks a window whether its program is alive, the way a desktop does, with a
 * _NET_WM_PING client message, and waits for the reply that the program sends to the root
 * window. Prints the reply's delay in milliseconds. Exit status 0 on a reply, 1 when none
 * came within the bound, 2 on a usage or display error.
 * Usage: xping WINDOW_ID [TIMEOUT_MS]      (default 5000) */
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s WINDOW_ID [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) return 2;
    Window window = (Window)strtoul(argv[1], NULL, 0);
    long timeoutMs = argc == 3 ? strtol(argv[2], NULL, 10) : 5000;
    Window root = DefaultRootWindow(display);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    /* The reply goes to the root window with the substructure masks: listening for them there
     * is how a window manager hears it (there is none under Xvfb). */
    XSelectInput(display, root, SubstructureNotifyMask);
    const long stamp = 0x4b56 + (nowMs() & 0xffff); /* tells our reply from any other */
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)ping;
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = (long)window;
    long start = nowMs();
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    for (;;) {
        while (XPending(display)) {
            XEvent reply;
            XNextEvent(display, &reply);
            if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                (Atom)reply.xclient.data.l[0] == ping && reply.xclient.data.l[1] == stamp) {
                printf("%ld\n", nowMs() - start);
                XCloseDisplay(display);
                return 0;
            }
        }
        long left = timeoutMs - (nowMs() - start);
        if (left <= 0) break;
        struct pollfd wait = {ConnectionNumber(display), POLLIN, 0};
        poll(&wait, 1, (int)(left < 100 ? left : 100));
    }
    XCloseDisplay(display);
    return 1;
}
