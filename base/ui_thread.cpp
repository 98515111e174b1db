// The hand-off to the UI thread and the wait on a worker, on GLib's default main context, which
// takes sources from any thread and is the context the toolkit's main loop runs.
#include "base/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

bool quitAsked = false; // UI thread only

// The program events posted and not yet handed out, oldest first, and those of them not yet
// given to the sink: the one flood guard counts the first, the UI thread drains the second.
std::mutex handOffMutex;
void (*eventSink)(const ProgramEvent &) = nullptr;
std::deque<ProgramEvent> waitingEvents;
std::deque<ProgramEvent> unsentEvents;
bool drainScheduled = false;

// On the UI thread: gives the sink what was posted since the last drain, in order.
gboolean drainEvents(gpointer) {
    std::deque<ProgramEvent> batch;
    void (*sink)(const ProgramEvent &) = nullptr;
    {
        std::lock_guard<std::mutex> lock(handOffMutex);
        batch.swap(unsentEvents);
        drainScheduled = false;
        sink = eventSink;
    }
    if (sink)
        for (const ProgramEvent &event : batch)
            sink(event);
    return G_SOURCE_REMOVE;
}

} // namespace

void postProgramEvent(const ProgramEvent &event) {
    if (event.value != event.value) return;
    std::lock_guard<std::mutex> lock(handOffMutex);
    if (!eventSink) return;
    if (!waitingEvents.empty() && waitingEvents.back() == event) return;
    if (waitingEvents.size() >= size_t(maxWaitingProgramEvents)) return;
    waitingEvents.push_back(event);
    unsentEvents.push_back(event);
    if (drainScheduled) return;
    drainScheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drainEvents, nullptr, nullptr);
}

void setProgramEventSink(void (*sink)(const ProgramEvent &event)) {
    std::lock_guard<std::mutex> lock(handOffMutex);
    eventSink = sink;
    if (sink) return;
    waitingEvents.clear();
    unsentEvents.clear();
}

void programEventTaken() {
    std::lock_guard<std::mutex> lock(handOffMutex);
    if (!waitingEvents.empty()) waitingEvents.pop_front();
}

bool waitOnWorker(const std::function<void()> &work, const std::function<void()> &abandon) {
    // The listener has asked to quit: whatever this wait was for will not be used.
    if (quitAsked) return false;
    bool loopRunning = false;
    {
        std::lock_guard<std::mutex> lock(handOffMutex);
        loopRunning = eventSink != nullptr;
    }
    std::atomic<bool> done{false};
    GMainContext *context = g_main_context_default();
    std::thread worker([&] {
        work();
        done.store(true, std::memory_order_release);
        // Ends the UI thread's blocking iteration below.
        g_main_context_wakeup(context);
    });
    // The toolkit's own work goes on (painting, the desktop's pings, input, ticks and program
    // events into its queue); the queue itself is not read, so no handler of the program runs
    // meanwhile. A request to quit is the one thing looked for: it makes the worker give up, so
    // that the program ends at once instead of after the network.
    bool abandoned = false;
    if (loopRunning) {
        while (!done.load(std::memory_order_acquire)) {
            g_main_context_iteration(context, TRUE);
            if (quitAsked && !abandoned) {
                abandoned = true;
                if (abandon) abandon();
            }
        }
    }
    worker.join();
    return !abandoned;
}

void requestQuit() {
    quitAsked = true;
}

bool quitRequested() {
    return quitAsked;
}

void forgetQuitRequest() {
    quitAsked = false;
}
