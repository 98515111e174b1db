// Test support: stand-ins for the desktop's services on the session bus (the notification server,
// the screen saver), which no desktop runs headless here. A stand-in owns their names on a
// connection and a thread of its own and hands each call, and the player's property changes, to
// the test.
#pragma once

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The desktop's notification server as the player calls it: Notify (application, replaced id,
// icon, summary, body, actions, hints, timeout) answered with the notification's id.
extern const char *const notificationsInterfaceXml;
// The screen saver's inhibitor: Inhibit (application, reason) answered with a cookie, and
// UnInhibit (cookie).
extern const char *const screenSaverInterfaceXml;

// A connection of the caller's own to the session bus; null when there is none. The caller
// unreferences it.
GDBusConnection *newSessionConnection();

class BusStandIn {
  public:
    struct Service {
        const char *name;         // the well-known name it owns
        const char *path;         // the object path of its interface
        const char *interfaceXml; // one <interface> element
    };
    // A call of `method` with its `parameters`, on the stand-in's thread. The handler answers
    // `invocation`, at once or later on the same thread (see invoke).
    using CallHandler = std::function<void(const char *method, GVariant *parameters,
                                           GDBusMethodInvocation *invocation)>;
    // The properties (a{sv}) of a PropertiesChanged of the player's media-player interface, on
    // the stand-in's thread.
    using ChangeHandler = std::function<void(GVariant *changed)>;

    BusStandIn() = default;
    BusStandIn(const BusStandIn &) = delete;
    BusStandIn &operator=(const BusStandIn &) = delete;
    ~BusStandIn() { stop(); }

    // Registers `services` and owns their names, then returns: false when there is no session
    // bus or a name was not owned within 30 s. The thread then runs until stop.
    bool start(const std::vector<Service> &services, CallHandler onCall,
               ChangeHandler onChange = {});
    // Runs `work` on the stand-in's thread at its next turn (answers held back until now, say).
    void invoke(std::function<void()> work);
    // Runs `last` on the stand-in's thread, then ends the thread and closes the connection, which
    // gives the names up. Nothing when not started.
    void stop(std::function<void()> last = {});

  private:
    static void onMethodCall(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                             const gchar *method, GVariant *parameters,
                             GDBusMethodInvocation *invocation, gpointer self);
    static gboolean runPendingWork(gpointer self);
    static void onPropertiesChanged(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                    const gchar *, GVariant *parameters, gpointer self);

    std::mutex workLock;
    std::deque<std::function<void()>> pendingWork; // for the thread (invoke), under workLock
    CallHandler callHandler;
    ChangeHandler changeHandler;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::thread thread;
};
