// GDBus realisation of the desktop services. One thread owns the connection and runs its own
// GLib main context: it answers every method call and property read at once (from the last
// published snapshot), even while the UI thread is blocked in a play or a message box, and
// posts each request to the UI thread as a program event (postProgramEvent). The UI thread
// reaches the bus thread only by attaching work to its context; nothing waits.
#include "desktop_bus/desktop_bus.h"

#include "base/ui_thread.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr const char *busName = "org.mpris.MediaPlayer2.koveline_player";
constexpr const char *objectPath = "/org/mpris/MediaPlayer2";
constexpr const char *rootInterface = "org.mpris.MediaPlayer2";
constexpr const char *playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char *noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char *inhibitReason = "Lecture de la radio";
constexpr int serviceTimeoutMs = 5000;

constexpr const char *introspection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

enum InhibitorKind { InhibitNone, InhibitPortal, InhibitScreenSaver, InhibitSession };

struct Notification {
    std::string summary, body, imagePath;
};

// Everything below `context` is touched on the bus thread only.
struct BusState {
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    GDBusConnection *connection = nullptr;
    GDBusNodeInfo *node = nullptr;
    guint rootRegistration = 0, playerRegistration = 0, ownerId = 0;
    bool triedInstanceName = false;
    GCancellable *stopping = nullptr; // cancels the calls under way when the bus stops
    int callsUnderWay = 0;            // calls whose answer is still to be handled
    DesktopPlayerInfo shown;

    uint32_t notificationId = 0; // the server's id of our notification; 0 before the first
    bool notificationPending = false;
    bool haveWaitingNotification = false;
    Notification waitingNotification;

    bool wantInhibitor = false;
    bool inhibitorBusy = false;   // a call to take an inhibitor is under way
    bool inhibitorGaveUp = false; // no service gave one since the last release
    InhibitorKind inhibitor = InhibitNone;
    std::string portalRequest;    // the portal's handle for the held inhibitor
    uint32_t inhibitorCookie = 0; // the other services' cookie

    std::thread thread; // held here, not as a static: a process that ends without
                        // stopDesktopBus must not meet a joinable thread's destructor
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
};

// Created by startDesktopBus; left allocated when the thread does not stop in time, since it
// may still read it.
BusState *bus = nullptr;

// GLib is built without ThreadSanitizer, which therefore cannot see that attaching a source to
// another thread's main context orders what was written before with what the source's callback
// reads. A ThreadSanitizer build is told so at the hand-off below; other builds compile
// nothing. GCC and Clang name a ThreadSanitizer build differently.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOVELINE_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(KOVELINE_THREAD_SANITIZER)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
void handOver(void *data) {
    __tsan_release(data);
}
void takeOver(void *data) {
    __tsan_acquire(data);
}
#else
void handOver(void *) {}
void takeOver(void *) {}
#endif

// Runs `work` on the bus thread, in order with earlier work.
void runOnBus(std::function<void()> work) {
    if (!bus) return;
    GSource *source = g_idle_source_new();
    auto *handed = new std::function<void()>(std::move(work));
    handOver(handed);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            takeOver(data);
            (*static_cast<std::function<void()> *>(data))();
            return G_SOURCE_REMOVE;
        },
        handed,
        [](gpointer data) {
            takeOver(data);
            delete static_cast<std::function<void()> *>(data);
        });
    g_source_attach(source, bus->context);
    g_source_unref(source);
}

// From the bus thread to the UI thread, as every other thread's events go.
void handToPlayer(int request, double value) {
    postProgramEvent({.kind = EventDesktop, .code = request, .value = value});
}

GVariant *utf8String(const std::string &text) {
    gchar *valid = g_utf8_make_valid(text.c_str(), gssize(text.size()));
    GVariant *value = g_variant_new_string(valid);
    g_free(valid);
    return value;
}

GVariant *metadataValue(const DesktopPlayerInfo &info) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const char *track =
        g_variant_is_object_path(info.trackId.c_str()) ? info.trackId.c_str() : noTrack;
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track));
    if (!info.title.empty())
        g_variant_builder_add(&builder, "{sv}", "xesam:title", utf8String(info.title));
    if (!info.artist.empty()) {
        GVariant *artist = utf8String(info.artist);
        g_variant_builder_add(&builder, "{sv}", "xesam:artist",
                              g_variant_new_array(G_VARIANT_TYPE_STRING, &artist, 1));
    }
    if (!info.artUrl.empty())
        g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", utf8String(info.artUrl));
    return g_variant_builder_end(&builder);
}

GVariant *noStrings() {
    return g_variant_new_strv(nullptr, 0);
}

GVariant *rootProperty(const char *name) {
    if (g_str_equal(name, "CanQuit") || g_str_equal(name, "CanRaise"))
        return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "HasTrackList")) return g_variant_new_boolean(FALSE);
    if (g_str_equal(name, "Identity")) return g_variant_new_string("Koveline Player");
    if (g_str_equal(name, "DesktopEntry")) return g_variant_new_string("koveline-player");
    if (g_str_equal(name, "SupportedUriSchemes") || g_str_equal(name, "SupportedMimeTypes"))
        return noStrings();
    return nullptr;
}

GVariant *playerProperty(const char *name) {
    const DesktopPlayerInfo &info = bus->shown;
    if (g_str_equal(name, "PlaybackStatus"))
        return g_variant_new_string(info.playing ? "Playing" : "Stopped");
    if (g_str_equal(name, "Rate") || g_str_equal(name, "MinimumRate") ||
        g_str_equal(name, "MaximumRate"))
        return g_variant_new_double(1.0);
    if (g_str_equal(name, "Metadata")) return metadataValue(info);
    if (g_str_equal(name, "Volume")) return g_variant_new_double(info.volume);
    if (g_str_equal(name, "Position")) return g_variant_new_int64(0);
    // A live station cannot be paused, but Pause (acting as Stop) keeps the media key working.
    if (g_str_equal(name, "CanPlay") || g_str_equal(name, "CanPause") ||
        g_str_equal(name, "CanControl"))
        return g_variant_new_boolean(TRUE);
    if (g_str_equal(name, "CanGoNext") || g_str_equal(name, "CanGoPrevious") ||
        g_str_equal(name, "CanSeek"))
        return g_variant_new_boolean(FALSE);
    return nullptr;
}

void onMethodCall(GDBusConnection *, const gchar *, const gchar *, const gchar *interface,
                  const gchar *method, GVariant *, GDBusMethodInvocation *invocation, gpointer) {
    struct Route {
        const char *method;
        int request;
    };
    static constexpr Route routes[] = {
        {"Raise", DesktopRaise}, {"Quit", DesktopQuit}, {"Play", DesktopPlay},
        {"Pause", DesktopPause}, {"Stop", DesktopStop}, {"PlayPause", DesktopPlayPause},
    };
    // Answered before the player acts: a play may keep the UI thread busy for seconds. Next,
    // Previous, Seek, SetPosition and OpenUri do nothing on a live station.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    bool root = g_str_equal(interface, rootInterface);
    for (const Route &route : routes) {
        bool rootMethod = route.request == DesktopRaise || route.request == DesktopQuit;
        if (rootMethod == root && g_str_equal(method, route.method)) {
            handToPlayer(route.request, 0);
            return;
        }
    }
}

GVariant *onGetProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *interface,
                        const gchar *name, GError **error, gpointer) {
    GVariant *value =
        g_str_equal(interface, rootInterface) ? rootProperty(name) : playerProperty(name);
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return value;
}

gboolean onSetProperty(GDBusConnection *, const gchar *, const gchar *, const gchar *interface,
                       const gchar *name, GVariant *value, GError **error, gpointer) {
    // GDBus has already refused a value whose type is not the property's.
    if (!g_str_equal(interface, playerInterface) || !g_str_equal(name, "Volume")) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", name);
        return FALSE;
    }
    double volume = g_variant_get_double(value);
    if (std::isnan(volume)) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "Volume is not a number");
        return FALSE;
    }
    handToPlayer(DesktopSetVolume, volume < 0 ? 0 : volume > 1 ? 1 : volume);
    return TRUE;
}

const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, onSetProperty, {}};

void ownName(const std::string &name);

void onNameLost(GDBusConnection *connection, const gchar *, gpointer) {
    // Another player holds the usual name: this one takes a name of its own. Not from inside
    // the owner's own callback.
    if (!connection || bus->triedInstanceName) return;
    bus->triedInstanceName = true;
    runOnBus([] {
        if (!bus->connection) return;
        g_bus_unown_name(bus->ownerId);
        ownName(std::string(busName) + ".instance" + std::to_string(getpid()));
    });
}

void ownName(const std::string &name) {
    bus->ownerId = g_bus_own_name_on_connection(bus->connection, name.c_str(),
                                                G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                                onNameLost, nullptr, nullptr);
}

void serveObject() {
    bus->node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    if (!bus->node) return;
    bus->rootRegistration = g_dbus_connection_register_object(
        bus->connection, objectPath, bus->node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    bus->playerRegistration = g_dbus_connection_register_object(
        bus->connection, objectPath, bus->node->interfaces[1], &vtable, nullptr, nullptr, nullptr);
    // The name last: a desktop that sees it appear finds the object already there.
    ownName(busName);
}

// Calls a service's method without waiting; `done` gets the reply, or null after an error or
// serviceTimeoutMs.
void callService(const char *service, const char *path, const char *interface, const char *method,
                 GVariant *arguments, const char *replyType, std::function<void(GVariant *)> done) {
    const GVariantType *type = replyType ? G_VARIANT_TYPE(replyType) : nullptr;
    if (!done) {
        // Nobody waits for the answer (a release): nothing is left behind when the bus stops.
        g_dbus_connection_call(bus->connection, service, path, interface, method, arguments, type,
                               G_DBUS_CALL_FLAGS_NONE, serviceTimeoutMs, nullptr, nullptr, nullptr);
        return;
    }
    ++bus->callsUnderWay;
    g_dbus_connection_call(
        bus->connection, service, path, interface, method, arguments, type, G_DBUS_CALL_FLAGS_NONE,
        serviceTimeoutMs, bus->stopping,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            auto *callback = static_cast<std::function<void(GVariant *)> *>(data);
            GVariant *reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            --bus->callsUnderWay;
            // Once the bus is stopping, answers start nothing new.
            if (!g_cancellable_is_cancelled(bus->stopping)) (*callback)(reply);
            if (reply) g_variant_unref(reply);
            delete callback;
        },
        new std::function<void(GVariant *)>(std::move(done)));
}

void sendNotification(const Notification &note) {
    bus->notificationPending = true;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("koveline-player"));
    std::string url = note.imagePath.empty() ? std::string() : fileUrl(note.imagePath);
    if (!url.empty()) g_variant_builder_add(&hints, "{sv}", "image-path", utf8String(url));
    GVariant *arguments =
        g_variant_new("(sus@s@s@as@a{sv}i)", "Koveline Player", bus->notificationId,
                      "koveline-player", utf8String(note.summary), utf8String(note.body),
                      noStrings(), g_variant_builder_end(&hints), -1);
    callService("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                "org.freedesktop.Notifications", "Notify", arguments, "(u)", [](GVariant *reply) {
                    if (reply) g_variant_get(reply, "(u)", &bus->notificationId);
                    bus->notificationPending = false;
                    if (bus->haveWaitingNotification) {
                        bus->haveWaitingNotification = false;
                        sendNotification(bus->waitingNotification);
                    }
                });
}

void reconcileInhibitor();

GVariant *inhibitArguments(InhibitorKind kind) {
    if (kind == InhibitPortal) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(inhibitReason));
        // Flag 8: idle, the automatic suspend and screen blanking.
        return g_variant_new("(su@a{sv})", "", 8u, g_variant_builder_end(&options));
    }
    if (kind == InhibitScreenSaver) return g_variant_new("(ss)", "koveline-player", inhibitReason);
    return g_variant_new("(susu)", "koveline-player", 0u, inhibitReason, 8u);
}

// Tries the services in order, from `kind` on, until one gives an inhibitor.
void takeInhibitor(InhibitorKind kind) {
    static const char *const calls[][4] = {
        {},
        {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
         "org.freedesktop.portal.Inhibit", "(o)"},
        {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
         "org.freedesktop.ScreenSaver", "(u)"},
        {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
         "(u)"},
    };
    const char *const *call = calls[kind];
    bus->inhibitorBusy = true;
    callService(call[0], call[1], call[2], "Inhibit", inhibitArguments(kind), call[3],
                [kind](GVariant *reply) {
                    bus->inhibitorBusy = false;
                    if (!reply && kind != InhibitSession && bus->wantInhibitor) {
                        takeInhibitor(InhibitorKind(kind + 1));
                        return;
                    }
                    if (!reply) {
                        bus->inhibitorGaveUp = true;
                    } else if (kind == InhibitPortal) {
                        const char *handle = nullptr;
                        g_variant_get(reply, "(&o)", &handle);
                        bus->portalRequest = handle;
                        bus->inhibitor = kind;
                    } else {
                        g_variant_get(reply, "(u)", &bus->inhibitorCookie);
                        bus->inhibitor = kind;
                    }
                    reconcileInhibitor();
                });
}

void releaseInhibitor() {
    switch (bus->inhibitor) {
    case InhibitPortal:
        callService("org.freedesktop.portal.Desktop", bus->portalRequest.c_str(),
                    "org.freedesktop.portal.Request", "Close", nullptr, nullptr, {});
        break;
    case InhibitScreenSaver:
        callService("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                    "org.freedesktop.ScreenSaver", "UnInhibit",
                    g_variant_new("(u)", bus->inhibitorCookie), nullptr, {});
        break;
    case InhibitSession:
        callService("org.gnome.SessionManager", "/org/gnome/SessionManager",
                    "org.gnome.SessionManager", "Uninhibit",
                    g_variant_new("(u)", bus->inhibitorCookie), nullptr, {});
        break;
    case InhibitNone:
        break;
    }
    bus->inhibitor = InhibitNone;
}

// Brings the held inhibitor in line with what the player wants, one call at a time.
void reconcileInhibitor() {
    if (!bus->connection || bus->inhibitorBusy) return;
    if (!bus->wantInhibitor) {
        bus->inhibitorGaveUp = false;
        releaseInhibitor();
    } else if (bus->inhibitor == InhibitNone && !bus->inhibitorGaveUp) {
        takeInhibitor(InhibitPortal);
    }
}

void emitChanges(bool statusChanged, bool metadataChanged, bool volumeChanged) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    const DesktopPlayerInfo &info = bus->shown;
    if (statusChanged)
        g_variant_builder_add(&changed, "{sv}", "PlaybackStatus",
                              g_variant_new_string(info.playing ? "Playing" : "Stopped"));
    if (metadataChanged) g_variant_builder_add(&changed, "{sv}", "Metadata", metadataValue(info));
    if (volumeChanged)
        g_variant_builder_add(&changed, "{sv}", "Volume", g_variant_new_double(info.volume));
    g_dbus_connection_emit_signal(
        bus->connection, nullptr, objectPath, "org.freedesktop.DBus.Properties",
        "PropertiesChanged", g_variant_new("(sa{sv}@as)", playerInterface, &changed, noStrings()),
        nullptr);
}

void finishOnBus() {
    if (bus->connection) {
        bus->wantInhibitor = false;
        // An inhibitor asked for and not yet given would stay with the service once the player
        // has gone, its cookie never known here: its answer is awaited, within a bound, and
        // what it gave is handed back below.
        gint64 deadline = g_get_monotonic_time() + 500 * 1000;
        while (bus->inhibitorBusy && g_get_monotonic_time() < deadline)
            if (!g_main_context_iteration(bus->context, FALSE)) g_usleep(1000);
        bus->wantInhibitor = false;
        bus->inhibitorBusy = false;
        releaseInhibitor();
        if (bus->ownerId) g_bus_unown_name(bus->ownerId);
        if (bus->rootRegistration)
            g_dbus_connection_unregister_object(bus->connection, bus->rootRegistration);
        if (bus->playerRegistration)
            g_dbus_connection_unregister_object(bus->connection, bus->playerRegistration);
        // The release must leave before the process does.
        g_dbus_connection_flush_sync(bus->connection, nullptr, nullptr);
    }
    g_cancellable_cancel(bus->stopping);
    g_main_loop_quit(bus->loop);
}

void runBus() {
    g_main_context_push_thread_default(bus->context);
    bus->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The process ends through the player's own shutdown, never because the bus went away.
    if (bus->connection) g_dbus_connection_set_exit_on_close(bus->connection, FALSE);
    // The object is served by startDesktopBus's work, which waits in the context meanwhile.
    g_main_loop_run(bus->loop);
    // Cancelled calls still hand back their answers: collect them, within a bound.
    gint64 deadline = g_get_monotonic_time() + 500 * 1000;
    while (bus->callsUnderWay > 0 && g_get_monotonic_time() < deadline)
        if (!g_main_context_iteration(bus->context, FALSE)) g_usleep(1000);
    if (bus->connection) g_object_unref(bus->connection);
    bus->connection = nullptr;
    if (bus->node) g_dbus_node_info_unref(bus->node);
    bus->node = nullptr;
    // Work still attached (from a UI thread that is stopping) runs without a connection, so it
    // finds nothing left to do.
    while (g_main_context_pending(bus->context))
        g_main_context_iteration(bus->context, FALSE);
    g_main_context_pop_thread_default(bus->context);
    std::lock_guard<std::mutex> lock(bus->doneMutex);
    bus->done = true;
    bus->doneSignal.notify_all();
}

} // namespace

void connectDesktopBus() {
    if (bus) return;
    bus = new BusState;
    bus->context = g_main_context_new();
    bus->loop = g_main_loop_new(bus->context, FALSE);
    bus->stopping = g_cancellable_new();
    bus->thread = std::thread(runBus);
}

void startDesktopBus(const DesktopPlayerInfo &first) {
    connectDesktopBus();
    runOnBus([first] {
        bus->shown = first;
        if (bus->connection) serveObject();
    });
}

void publishDesktopInfo(const DesktopPlayerInfo &info, bool statusChanged, bool metadataChanged,
                        bool volumeChanged) {
    runOnBus([info, statusChanged, metadataChanged, volumeChanged] {
        bus->shown = info;
        if (bus->connection && (statusChanged || metadataChanged || volumeChanged))
            emitChanges(statusChanged, metadataChanged, volumeChanged);
    });
}

void showTitleNotification(const std::string &summary, const std::string &body,
                           const std::string &imagePath) {
    runOnBus([note = Notification{summary, body, imagePath}] {
        if (!bus->connection) return;
        if (bus->notificationPending) {
            bus->waitingNotification = note;
            bus->haveWaitingNotification = true;
        } else {
            sendNotification(note);
        }
    });
}

void holdIdleInhibitor(bool hold) {
    runOnBus([hold] {
        bus->wantInhibitor = hold;
        reconcileInhibitor();
    });
}

void stopDesktopBus() {
    if (!bus) return;
    runOnBus(finishOnBus);
    bool done;
    {
        std::unique_lock<std::mutex> lock(bus->doneMutex);
        done = bus->doneSignal.wait_for(lock, std::chrono::seconds(1), [] { return bus->done; });
    }
    if (!done) {
        // A bus that never answered the connection: the thread is left to the process's end.
        bus->thread.detach();
        return;
    }
    bus->thread.join();
    g_main_loop_unref(bus->loop);
    g_main_context_unref(bus->context);
    g_object_unref(bus->stopping);
    delete bus;
    bus = nullptr;
}

std::string desktopCacheFolder() {
    return std::string(g_get_user_cache_dir()) + "/koveline-player";
}

std::string fileUrl(const std::string &path) {
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string url = uri ? uri : "";
    g_free(uri);
    return url;
}
