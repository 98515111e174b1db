#!/usr/bin/env python3
"""A screen reader's side of the accessibility tests: reads and works the player's windows over
the real AT-SPI bus and registry (pyatspi), as Orca does. Driven line by line on standard input;
every command answers with one JSON line on standard output.

  walk WINDOW           the window's canvas and its children: role, name, description,
                        extents on screen, value, actions, attributes
  do WINDOW NAME        runs the first action of the canvas child called NAME
  set WINDOW NAME VALUE sets the value of the canvas child called NAME
  tree WINDOW           every widget of the window, depth first: role, name, states
  press WINDOW NAME N   runs the first action of the N-th (from 0) widget called NAME
  events                the events received since the last "events" (name, text and value
                        changes, children added, showing changes), then forgets them
  quit

With arguments (python3 at_client.py tree WINDOW) it answers that one command and exits.
WINDOW is the window's title. A window or canvas not found yet answers {"error": ...}; the
caller asks again. The main loop runs between commands, so events arrive while the test waits.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

import pyatspi  # noqa: E402

received = []


def on_event(event):
    try:
        source = event.source
        received.append({
            "type": event.type,
            "source": source.name if source else None,
            "role": source.getRoleName() if source else None,
            "detail1": event.detail1,
            "data": event.any_data if isinstance(event.any_data, (str, int, float)) else None,
        })
    except Exception as error:  # a source gone meanwhile
        received.append({"type": event.type, "error": str(error)})


def find_window(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            for window in app:
                if window is not None and window.name == title:
                    return window
        except Exception:
            continue
    return None


def find_canvas(window):
    """The drawing area that has children: the canvas whose elements are published."""
    # Nothing cached: the canvas's children appear after it was first seen.
    pending = [window]
    while pending:
        node = pending.pop(0)
        if node is None:
            continue
        node.clearCache()
        if node.getRole() == pyatspi.ROLE_DRAWING_AREA and node.childCount > 0:
            return node
        pending.extend(node)
    return None


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [box.x, box.y, box.width, box.height]


def describe(child):
    child.clearCache()
    entry = {
        "role": child.getRoleName(),
        "name": child.name,
        "description": child.description,
        "extents": extents(child),
        "index": child.getIndexInParent(),
        "attributes": child.getAttributes(),
        "states": sorted(pyatspi.stateToString(s) for s in child.getState().getStates()),
    }
    try:
        value = child.queryValue()
        entry["value"] = value.currentValue
        entry["minimum"] = value.minimumValue
        entry["maximum"] = value.maximumValue
        entry["step"] = value.minimumIncrement
    except NotImplementedError:
        pass
    try:
        action = child.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    try:
        text = child.queryText()
        entry["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    return entry


def canvas_of(title):
    window = find_window(title)
    if window is None:
        raise LookupError("no window " + title)
    canvas = find_canvas(window)
    if canvas is None:
        raise LookupError("no canvas with children in " + title)
    return window, canvas


def child_named(canvas, name):
    for child in canvas:
        if child is not None and child.name == name:
            return child
    raise LookupError("no child " + name)


def widgets(window):
    """Every accessible under the window, depth first (a window of real widgets)."""
    found = []
    pending = [window]
    while pending:
        node = pending.pop()
        if node is None:
            continue
        node.clearCache()
        if node is not window:
            found.append(node)
        pending.extend(reversed(list(node)))
    return found


def window_named(title):
    window = find_window(title)
    if window is None:
        raise LookupError("no window " + title)
    return window


def run(words):
    command = words[0]
    if command == "tree":
        return {"widgets": [{"role": w.getRoleName(), "name": w.name,
                             "states": sorted(pyatspi.stateToString(s)
                                              for s in w.getState().getStates())}
                            for w in widgets(window_named(words[1]))]}
    if command == "press":
        named = [w for w in widgets(window_named(words[1])) if w.name == words[2]]
        return {"done": bool(named[int(words[3])].queryAction().doAction(0))}
    if command == "walk":
        window, canvas = canvas_of(words[1])
        return {"window": extents(window), "canvas": extents(canvas),
                "children": [describe(c) for c in canvas]}
    if command == "do":
        _, canvas = canvas_of(words[1])
        return {"done": bool(child_named(canvas, words[2]).queryAction().doAction(0))}
    if command == "set":
        _, canvas = canvas_of(words[1])
        child_named(canvas, words[2]).queryValue().currentValue = float(words[3])
        return {"done": True}
    if command == "events":
        events = list(received)
        received.clear()
        return {"events": events}
    raise ValueError("unknown command " + command)


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        loop.quit()
        return False
    words = line.rstrip("\n").split("\t")
    try:
        answer = run(words)
    except Exception as error:
        answer = {"error": "%s: %s" % (type(error).__name__, error)}
    sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()
    return True


if len(sys.argv) > 1:
    # One command from the arguments, answered on standard output: no events, no loop.
    try:
        print(json.dumps(run(sys.argv[1:])))
    except Exception as error:
        print(json.dumps({"error": "%s: %s" % (type(error).__name__, error)}))
    sys.exit(0)

pyatspi.Registry.registerEventListener(
    on_event, "object:property-change:accessible-name", "object:text-changed",
    "object:property-change:accessible-value", "object:property-change:accessible-description",
    "object:children-changed", "object:state-changed:showing")
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
sys.stdout.write(json.dumps({"ready": True}) + "\n")
sys.stdout.flush()
loop.run()
