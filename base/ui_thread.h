// What code below the window toolkit may ask of the UI thread: a wait on a worker that keeps
// the windows alive, the request to quit, and the one hand-off of a program event from any
// thread. No window library is seen here, so core/ and nowplaying/ link without one. The
// toolkit plugs its event queue in at start-up (setProgramEventSink); until then, and without
// a display, a wait just waits and a posted event is dropped.
#pragma once

#include <functional>

// An event of the program's own, as postProgramEvent carries it to the UI thread: `kind` is
// one of the program's numbers (20 and up: the toolkit's own kinds are below), `code` and
// `value` are the kind's to read. Never NaN, so events compare equal to themselves.
struct ProgramEvent {
    int kind = 0;
    int code = 0;
    double value = 0;
    bool operator==(const ProgramEvent &) const = default;
};

// At most this many program events wait for the program at once (posted, and not yet handed
// out by the toolkit's event wait); further ones are dropped, so a flood from another thread
// cannot grow the queue without bound while the UI thread is busy.
constexpr int maxWaitingProgramEvents = 32;

// Any thread. Hands `event` to the UI thread, which queues it with the window events, and
// returns at once, without blocking or calling back. An event identical to the last one still
// waiting counts as that one; beyond maxWaitingProgramEvents waiting, it is dropped. A NaN
// value is dropped too.
void postProgramEvent(const ProgramEvent &event);

// UI thread only, from here down.

// Runs `work` on a short-lived thread and returns once it has returned. Meanwhile the calling
// UI thread keeps the windows alive: it runs the toolkit's main loop, which paints, answers the
// desktop's liveness checks (_NET_WM_PING) and queues the listener's input, close requests,
// timer ticks and program events, which the toolkit's event wait hands out afterwards in
// order; no handler runs. `work` must touch neither the program's state nor the toolkit: it
// gets copies and writes results the caller reads after the return. Without a toolkit running
// it just waits for the thread.
// When a request to quit (requestQuit) comes during the wait, `abandon` (when given) runs once
// on the UI thread: it must make `work` return soon (within about 200 ms), and the wait still
// ends only when `work` has returned. Returns false when the wait was abandoned, or when a
// quit was already requested, in which case `work` does not run at all.
bool waitOnWorker(const std::function<void()> &work, const std::function<void()> &abandon = {});

// The program is to shut down: from now on quitRequested() is true, a wait in waitOnWorker is
// abandoned, later waits do not start and the toolkit's message box shows nothing.
void requestQuit();
bool quitRequested();
// Forgets a request to quit (a program that starts up again in the same process).
void forgetQuitRequest();

// For the toolkit. `sink` queues a program event with the window events, on the UI thread;
// null unplugs it (posted events are dropped, and waiting ones forgotten).
void setProgramEventSink(void (*sink)(const ProgramEvent &event));
// The toolkit has handed out (or dropped) the oldest program event still waiting.
void programEventTaken();
