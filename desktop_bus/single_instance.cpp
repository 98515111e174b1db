// GApplication's uniqueness without its main loop. The first player's application object answers
// on a thread of its own: a later launch, once it finds the name taken, asks the first for its
// actions and waits for the answer, which the first must give even while its own start-up holds
// its UI thread (two launches a moment apart). Its "activate" is posted to the UI thread.
#include "desktop_bus/single_instance.h"

#include "base/ui_thread.h"

#include <gio/gio.h>

#include <thread>

namespace {

constexpr const char *applicationId = "org.koveline.Player";
GApplication *application = nullptr; // the registered application; kept for the whole run

} // namespace

bool presentRunningPlayer() {
    if (application) return false;
    // The bus is optional: a session without one runs every launch.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // What the application exports answers in the main context current when it registers.
    GMainContext *answering = g_main_context_new();
    g_main_context_push_thread_default(answering);
    application = g_application_new(applicationId, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication *, gpointer) {
                         postProgramEvent({EventPresent, 0, 0});
                     }),
                     nullptr);
    bool remote = g_application_register(application, nullptr, nullptr) &&
                  g_application_get_is_remote(application);
    if (remote) {
        g_application_activate(application);
        // The request must have left before this process ends.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(answering);
    if (!remote) {
        // The application is not touched from the UI thread again; the thread runs until the
        // program ends.
        std::thread([answering] {
            g_main_context_push_thread_default(answering);
            for (;;)
                g_main_context_iteration(answering, TRUE);
        }).detach();
    }
    g_object_unref(bus);
    return remote;
}
