/* Start-up of the player as a listener sees it: starts the player, and reports when its window
 * is mapped and when the window first shows a frame of the main screen (a pixel of the canvas
 * at the main screen's background colour), in milliseconds from the start. The player is then
 * ended with SIGTERM. Run it where the player finds a display (bench/startup/run.sh).
 * Usage: first_frame PLAYER */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int is_player_window(Display *display, Window window) {
    char *name = NULL;
    int found = XFetchName(display, window, &name) && name && strcmp(name, "Koveline Player") == 0;
    if (name) XFree(name);
    return found;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PLAYER\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    double start = now_ms();
    pid_t player = fork();
    if (player == 0) {
        execl(argv[1], argv[1], (char *)NULL);
        _exit(127);
    }
    double deadline = start + 20000, mapped = -1, frame = -1;
    Window window = 0;
    /* Mapped: the server's MapNotify for the player's top-level window. */
    while (mapped < 0 && now_ms() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && is_player_window(display, event.xmap.window)) {
                mapped = now_ms() - start;
                window = event.xmap.window;
            }
        }
        if (mapped < 0) {
            struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 5);
        }
    }
    /* First frame: a pixel of the canvas (the bottom 220 points, under the menu bar) left of the
     * cover and below the glow, where the main screen paints its flat background,
     * RGB(2, 8, 20). The window starts white or grey there. Read every millisecond. */
    while (window && frame < 0 && now_ms() < deadline) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes)) {
            XImage *image =
                XGetImage(display, window, 2, attributes.height - 20, 1, 1, AllPlanes, ZPixmap);
            if (image) {
                unsigned long pixel = XGetPixel(image, 0, 0);
                XDestroyImage(image);
                if ((pixel & 0xffffff) == 0x020814) frame = now_ms() - start;
            }
        }
        if (frame < 0) usleep(1000);
    }
    kill(player, SIGTERM);
    waitpid(player, NULL, 0);
    XCloseDisplay(display);
    if (mapped < 0 || frame < 0) {
        fprintf(stderr, "gave up after 20 s waiting for the player's %s\n",
                mapped < 0 ? "window to map" : "first frame");
        return 1;
    }
    printf("%.1f %.1f\n", mapped, frame);
    return 0;
}
