#!/usr/bin/env python3
"""A tool acting for the listener on the real accessibility bus (pyatspi): finds the main
window's "Lecture" and "Arrêt" buttons, then fires COUNT actions on them in turn, as fast as
the player answers. Prints how many actions were done and in how many seconds.

Usage: action_burst.py COUNT      (exits 1 when the buttons are not found within 60 s)
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402

WINDOW = "Koveline Player"


def named(node, name):
    return node is not None and node.name == name and node.getRole() == pyatspi.ROLE_PUSH_BUTTON


def buttons():
    for app in pyatspi.Registry.getDesktop(0):
        windows = [w for w in (app or []) if w is not None and w.name == WINDOW]
        for window in windows:
            window.clearCache()
            play = pyatspi.findDescendant(window, lambda n: named(n, "Lecture"), True)
            stop = pyatspi.findDescendant(window, lambda n: named(n, "Arrêt"), True)
            if play and stop:
                return play.queryAction(), stop.queryAction()
    return None


def main():
    count = int(sys.argv[1])
    deadline = time.monotonic() + 60
    found = None
    while found is None and time.monotonic() < deadline:
        try:
            found = buttons()
        except Exception:  # an accessible gone meanwhile: look again
            found = None
        if found is None:
            time.sleep(0.2)
    if found is None:
        print("no Lecture and Arrêt buttons within 60 s")
        return 1
    start = time.monotonic()
    done = sum(bool(found[i % 2].doAction(0)) for i in range(count))
    print(done, round(time.monotonic() - start, 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
