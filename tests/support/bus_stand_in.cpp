// Test support: the desktop services' stand-ins on the session bus, each on a GLib main loop of
// its own thread.
#include "support/bus_stand_in.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>

// Plays D-Bus services for a test on a GLib main loop that has a thread to itself. start creates
// the context and loop, spawns the thread and waits on a promise until the objects are registered
// and their names requested. From then on method calls and property signals arrive on that thread,
// where static callbacks pass them to the handlers given to start. invoke sends closures the same
// way through pendingWork, and stop uses invoke to quit the loop before it joins the thread and
// frees both.
const char *const notificationsInterfaceXml = R"(
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
  </interface>)";

const char *const screenSaverInterfaceXml = R"(
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="u"/>
    </method>
    <method name="UnInhibit"><arg direction="in" type="u"/></method>
  </interface>)";

// Opens a private connection, not the shared one g_bus_get_sync hands out, so closing it later
// disturbs no other user of the bus in this process. The message-bus flag makes GLib perform the
// Hello exchange, without which the bus assigns no unique name and routes no calls.
GDBusConnection *newSessionConnection() {
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return nullptr;
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

namespace {

// Owns `name` on `connection`; true once it is the primary owner.
bool ownName(GDBusConnection *connection, const char *name) {
    constexpr guint32 doNotQueue = 4, primaryOwner = 1;
    // Because of doNotQueue a name held by someone else is refused at once instead of being
    // granted later. A second request for a name this connection already has is answered 4, not 1,
    // so it counts as false too.
    GVariant *reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, doNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == primaryOwner;
}

} // namespace

void BusStandIn::onMethodCall(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                              const gchar *method, GVariant *parameters,
                              GDBusMethodInvocation *invocation, gpointer self) {
    static_cast<BusStandIn *>(self)->callHandler(method, parameters, invocation);
}

void BusStandIn::onPropertiesChanged(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                                     const gchar *, GVariant *parameters, gpointer self) {
    // The signal carries (interface, changed, invalidated), so child 1 is the a{sv}. The reference
    // taken here is dropped after the handler returns; a handler that keeps the value longer must
    // take its own.
    GVariant *changed = g_variant_get_child_value(parameters, 1);
    static_cast<BusStandIn *>(self)->changeHandler(changed);
    g_variant_unref(changed);
}

bool BusStandIn::start(const std::vector<Service> &services, CallHandler onCall,
                       ChangeHandler onChange) {
    // Both handlers are in place before the thread exists, so it can read them without a lock.
    callHandler = std::move(onCall);
    changeHandler = std::move(onChange);
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    // Shared with the thread: this call may give up waiting before the thread sets it.
    auto owned = std::make_shared<std::promise<bool>>();
    std::future<bool> named = owned->get_future();
    // The list is captured by value because start may time out and return while the thread still
    // walks it. Only the pointers are copied, so the strings themselves must outlive the
    // registration.
    thread = std::thread([this, services, owned] {
        // GDBus delivers calls and signals to the context that is thread-default when an object is
        // registered or a signal subscribed, so this has to come before both.
        g_main_context_push_thread_default(context);
        GDBusConnection *connection = newSessionConnection();
        std::vector<GDBusNodeInfo *> nodes;
        bool allOwned = connection != nullptr;
        if (connection) {
            static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
            for (const Service &service : services) {
                std::string xml = std::string("<node>") + service.interfaceXml + "</node>";
                GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
                nodes.push_back(node);
                // The object is registered before its name is requested, so a client that sees the
                // name appear finds the object already there.
                g_dbus_connection_register_object(connection, service.path, node->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
                // ownName stands left of && so that the remaining names are still requested after
                // one has failed.
                allOwned = ownName(connection, service.name) && allOwned;
            }
            if (changeHandler)
                g_dbus_connection_signal_subscribe(
                    connection, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                    "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                    G_DBUS_SIGNAL_FLAGS_NONE, onPropertiesChanged, this, nullptr);
        }
        // Reported before the loop runs, since g_main_loop_run returns only at stop. Without a
        // connection the thread ends here, yet stays joinable until stop.
        owned->set_value(allOwned);
        if (connection) {
            g_main_loop_run(loop);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        for (GDBusNodeInfo *node : nodes)
            g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    });
    return named.wait_for(std::chrono::seconds(30)) == std::future_status::ready && named.get();
}

void BusStandIn::invoke(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> hold(workLock);
        pendingWork.push_back(std::move(work));
    }
    // The work crosses to the thread under the lock, not inside GLib's hand-off, which the
    // thread sanitizer cannot see.
    g_main_context_invoke(context, runPendingWork, this);
}

gboolean BusStandIn::runPendingWork(gpointer self) {
    auto *standIn = static_cast<BusStandIn *>(self);
    for (;;) {
        std::function<void()> work;
        {
            // The lock covers only the removal. Work that itself calls invoke would otherwise lock
            // a mutex its own thread already holds.
            std::lock_guard<std::mutex> hold(standIn->workLock);
            if (standIn->pendingWork.empty()) break;
            work = std::move(standIn->pendingWork.front());
            standIn->pendingWork.pop_front();
        }
        work();
    }
    // Each invoke hands over this function anew, so it need not stay installed; a turn that finds
    // the queue already drained does nothing.
    return G_SOURCE_REMOVE;
}

void BusStandIn::stop(std::function<void()> last) {
    // A repeated stop, such as the destructor's after an explicit one, ends here.
    if (!thread.joinable()) return;
    GMainLoop *running = loop;
    // The quit travels as queued work, so with a connection it runs inside the loop and cannot
    // come before g_main_loop_run and be lost.
    invoke([last = std::move(last), running] {
        if (last) last();
        g_main_loop_quit(running);
    });
    thread.join();
    pendingWork.clear(); // what came after the last turn (nothing, unless the thread had ended)
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    loop = nullptr;
    context = nullptr;
}
