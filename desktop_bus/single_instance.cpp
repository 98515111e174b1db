// GApplication's uniqueness without its main loop: the primary instance's "activate" arrives
// through the default main context, which the toolkit's event wait runs.
#include "desktop_bus/single_instance.h"

#include "base/ui_thread.h"

#include <gio/gio.h>

namespace {

constexpr const char *applicationId = "org.koveline.Player";
GApplication *application = nullptr; // the registered application; kept for the whole run

} // namespace

bool presentRunningPlayer() {
    if (application) return false;
    // The bus is optional: a session without one runs every launch.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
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
    g_object_unref(bus);
    return remote;
}
