// The player on the desktop, driven the way a desktop drives it: over a private session bus, a
// test client calls the player's media-player interface while the player's own code runs in
// this process (so its state and canvas can be read) with the real audio library, the demo
// station and the PulseAudio null sink. Stand-ins for the notification server and the screen
// saver (the only services of a desktop session that cannot run here) are owned by this test
// on the same bus and record what the player asks of them.
#include "app/shell.h"
#include "base/http.h"
#include "base/image.h"
#include "base/text.h"
#include "base/ui_thread.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "core/text_rules.h"
#include "desktop_bus/desktop_bus.h"
#include "display/layout.h"
#include "drawing/draw.h"
#include "e2e/e2e_support.h"
#include "support/bus_stand_in.h"
#include "support/loopback_settings.h"
#include "support/process.h"
#include "toolkit/toolkit.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr int heartbeatTimer = 99; // a timer number the player does not use

using Clock = std::chrono::steady_clock;

constexpr const char *playerName = "org.mpris.MediaPlayer2.koveline_player";
constexpr const char *playerPath = "/org/mpris/MediaPlayer2";
constexpr const char *playerInterface = "org.mpris.MediaPlayer2.Player";
constexpr uint32_t firstNotificationId = 41;
constexpr uint32_t screenSaverCookie = 7;

struct NotifyCall {
    uint32_t replacesId;
    std::string appIcon, summary, body, imagePath;
};

// What the stand-in services and the signal watch saw; written on the service thread.
struct Seen {
    std::mutex lock;
    std::vector<std::string> statusSignals; // PlaybackStatus values in PropertiesChanged
    int metadataSignals = 0;
    int volumeSignals = 0;
    std::vector<NotifyCall> notifications;
    std::vector<std::string> inhibitorCalls; // "Inhibit" or "UnInhibit <cookie>"
    bool answerNotifications = true;
    std::vector<GDBusMethodInvocation *> unanswered;
};
Seen seen;

// What the service thread has counted so far, read under its lock.
size_t noteCount() {
    std::lock_guard<std::mutex> hold(seen.lock);
    return seen.notifications.size();
}
int volumeSignalCount() {
    std::lock_guard<std::mutex> hold(seen.lock);
    return seen.volumeSignals;
}

BusStandIn services;               // the notification server and the screen saver
GDBusConnection *client = nullptr; // the test's calls, from the main thread

void onServiceCall(const char *method, GVariant *parameters, GDBusMethodInvocation *invocation) {
    std::lock_guard<std::mutex> hold(seen.lock);
    if (g_str_equal(method, "Notify")) {
        NotifyCall call;
        const char *appName, *icon, *summary, *body;
        GVariant *actions, *hints;
        int timeout;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &appName, &call.replacesId, &icon,
                      &summary, &body, &actions, &hints, &timeout);
        call.appIcon = icon;
        call.summary = summary;
        call.body = body;
        const char *image = nullptr;
        if (g_variant_lookup(hints, "image-path", "&s", &image)) call.imagePath = image;
        g_variant_unref(actions);
        g_variant_unref(hints);
        seen.notifications.push_back(call);
        if (!seen.answerNotifications) {
            seen.unanswered.push_back(invocation); // a server that never answers
            return;
        }
        uint32_t id = call.replacesId != 0 ? call.replacesId : firstNotificationId;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_str_equal(method, "Inhibit")) {
        seen.inhibitorCalls.push_back("Inhibit");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", screenSaverCookie));
    } else {
        uint32_t cookie = 0;
        g_variant_get(parameters, "(u)", &cookie);
        seen.inhibitorCalls.push_back("UnInhibit " + std::to_string(cookie));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

void onPropertiesChanged(GVariant *changed) {
    std::lock_guard<std::mutex> hold(seen.lock);
    const char *status = nullptr;
    if (g_variant_lookup(changed, "PlaybackStatus", "&s", &status))
        seen.statusSignals.push_back(status);
    if (g_variant_lookup_value(changed, "Metadata", nullptr)) ++seen.metadataSignals;
    double volume;
    if (g_variant_lookup(changed, "Volume", "d", &volume)) ++seen.volumeSignals;
}

// The stand-in services and the signal watch, on a connection and a thread of their own.
bool startServices() {
    return services.start(
        {{"org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          notificationsInterfaceXml},
         {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", screenSaverInterfaceXml}},
        onServiceCall, onPropertiesChanged);
}

// Answers the calls held back, so that the player's waits on them end, and ends the services.
void stopServices() {
    services.stop([] {
        std::lock_guard<std::mutex> hold(seen.lock);
        for (GDBusMethodInvocation *invocation : seen.unanswered)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 0u));
        seen.unanswered.clear();
    });
}

// A call to the player; the reply (null after an error, whose message goes to `error`).
GVariant *callPlayer(const char *interface, const char *method, GVariant *arguments,
                     std::string *error = nullptr) {
    GError *failure = nullptr;
    GVariant *reply =
        g_dbus_connection_call_sync(client, playerName, playerPath, interface, method, arguments,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &failure);
    if (failure) {
        if (error) *error = failure->message;
        g_error_free(failure);
    }
    return reply;
}

bool callOk(const char *method) {
    GVariant *reply = callPlayer(playerInterface, method, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

// A property of the player, unboxed; null when it cannot be read.
GVariant *property(const char *interface, const char *name) {
    GVariant *reply = callPlayer("org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", interface, name));
    if (!reply) return nullptr;
    GVariant *value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

std::string stringProperty(const char *interface, const char *name) {
    GVariant *value = property(interface, name);
    std::string text = value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(value, nullptr)
                           : "?";
    if (value) g_variant_unref(value);
    return text;
}

std::string playbackStatus() {
    return stringProperty(playerInterface, "PlaybackStatus");
}

bool setVolume(GVariant *value, std::string *error = nullptr) {
    GVariant *reply = callPlayer("org.freedesktop.DBus.Properties", "Set",
                                 g_variant_new("(ssv)", playerInterface, "Volume", value), error);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

struct Metadata {
    std::string trackId, title, artist, artUrl;
};

Metadata metadata() {
    Metadata m;
    GVariant *value = property(playerInterface, "Metadata");
    if (!value) return m;
    const char *text = nullptr;
    if (g_variant_lookup(value, "mpris:trackid", "&o", &text)) m.trackId = text;
    if (g_variant_lookup(value, "xesam:title", "&s", &text)) m.title = text;
    if (g_variant_lookup(value, "mpris:artUrl", "&s", &text)) m.artUrl = text;
    GVariant *artists = g_variant_lookup_value(value, "xesam:artist", G_VARIANT_TYPE("as"));
    if (artists && g_variant_n_children(artists) == 1) {
        g_variant_get_child(artists, 0, "&s", &text);
        m.artist = text;
    }
    if (artists) g_variant_unref(artists);
    g_variant_unref(value);
    return m;
}

int stationPort = 0;
pid_t stationPid = -1;
std::string workDir;

std::string stationUrl(const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(stationPort) + path;
}

// The title the station's status page shows now, as the player splits it.
ArtistTitle stationParts() {
    std::string body;
    httpGetWithLimits(fromUtf8(stationUrl("/7.html")), httpTextBodyLimit, {2000, 2000, 4000}, body);
    size_t at = 0;
    for (int comma = 0; comma < 6 && at != std::string::npos; ++comma)
        at = body.find(',', at + 1);
    if (at == std::string::npos) return {};
    return splitArtistTitle(fromDownloadedBytes(body.substr(at + 1, body.find('<', at) - at - 1)));
}

bool onWayland() {
    const char *backend = g_getenv("GDK_BACKEND");
    return backend && std::strcmp(backend, "wayland") == 0;
}

// Gives the keyboard focus to the main window or takes it away (no window manager runs here).
void setMainWindowActive(bool active) {
    if (active) {
        std::string id =
            runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Koveline Player$"});
        runCommand({"xdotool", "windowfocus", "--sync", id.substr(0, id.find('\n'))});
        return;
    }
    // The focus on the root window with the pointer outside the player: keys would go nowhere.
    runCommand({"sh", "-c",
                "xdotool mousemove 0 0 && "
                "xdotool windowfocus $(xwininfo -root | awk '/Window id/ {print $4}')"});
}

// Sends `method` and waits until the player plays. The station sends audio before the first
// play (SetUpTestSuite), so a box saying the stream did not open is a fault, which the box watch
// of the e2e support answers and fails the test with.
bool playOverTheBus(const char *method) {
    return callOk(method) && pumpUntil([] { return playbackStatus() == "Playing"; }, 40000);
}

class Desktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        workDir = makeTempDir();
        setenv("XDG_CACHE_HOME", (workDir + "/cache").c_str(), 1);
        stationPort = freePort();
        setLoopbackStationPort(stationPort);
        // A new title every 6 s: each 10 s poll sees one.
        stationPid = spawnProcess(
            {"python3", DEMO_STATION, "--port", std::to_string(stationPort), "--song-seconds", "6"},
            {}, workDir + "/station.log");
        std::string body;
        ASSERT_TRUE(waitUntil(
            [&] {
                return httpGetWithLimits(fromUtf8(stationUrl("/stats?json=1")), httpTextBodyLimit,
                                         {2000, 2000, 4000}, body);
            },
            30000, 100));
        // The first listener of a fresh station waits while its music is made: wait for it here,
        // so that the player's first play does not run into its 10 s bound. The station answers
        // 503 when its music is not ready within 30 s (a loaded machine): then ask again.
        std::string firstBytes;
        waitUntil(
            [&] {
                firstBytes = runCommand(
                    {"python3", "-c",
                     "import sys, urllib.request; print(len(urllib.request.urlopen(sys.argv[1], "
                     "timeout=120).read(4096)))",
                     stationUrl("/;stream/1")},
                    130000);
                return firstBytes == "4096\n";
            },
            240000, 1000);
        EXPECT_EQ(firstBytes, "4096\n") << "the station sends no audio";
        startRecorder(workDir + "/heard.raw");
        ASSERT_TRUE(startServices()) << "the stand-in services did not get their names";
        client = newSessionConnection();
        ASSERT_NE(client, nullptr) << "no session bus";
        ASSERT_TRUE(startUp());
        // pumpUntil looks at its condition and deadline between events; the player's frame
        // timer sleeps while nothing on screen changes, so the test keeps its own heartbeat.
        addWindowTimer(MainWindow, heartbeatTimer, 50);
        // The name appears once the player's bus thread has connected.
        ASSERT_TRUE(pumpUntil([] { return playbackStatus() == "Stopped"; }, 30000));
    }
    static void TearDownTestSuite() {
        if (!loopEnded) shutDown();
        endToolkit();
        if (client) g_object_unref(client);
        stopServices();
        stopRecorder();
        if (stationPid > 0) {
            kill(stationPid, SIGTERM);
            waitProcess(stationPid, 10000);
        }
        removeTree(workDir);
    }
};

TEST_F(Desktop, MediaControlsPlayStopAndShowTheTitle) {
    // What the desktop reads of the player itself.
    EXPECT_EQ(stringProperty("org.mpris.MediaPlayer2", "Identity"), "Koveline Player");
    EXPECT_EQ(stringProperty("org.mpris.MediaPlayer2", "DesktopEntry"), "koveline-player");
    for (const char *name :
         {"CanQuit", "CanRaise", "HasTrackList", "CanPause", "CanGoNext", "CanSeek"}) {
        const char *interface = std::strncmp(name, "Can", 3) == 0 && std::strcmp(name, "CanQuit") &&
                                        std::strcmp(name, "CanRaise")
                                    ? playerInterface
                                    : "org.mpris.MediaPlayer2";
        GVariant *value = property(interface, name);
        ASSERT_NE(value, nullptr) << name;
        bool expected = std::strcmp(name, "HasTrackList") && std::strcmp(name, "CanGoNext") &&
                        std::strcmp(name, "CanSeek");
        EXPECT_EQ(bool(g_variant_get_boolean(value)), expected) << name;
        g_variant_unref(value);
    }

    // Title, artist and cover before playing, as the main screen shows them.
    ASSERT_TRUE(pumpUntil([] { return !player.nowPlaying.empty(); }, 30000));
    ArtistTitle shown = splitArtistTitle(player.nowPlaying);
    EXPECT_TRUE(pumpUntil(
        [&] {
            Metadata now = metadata();
            return now.title == toUtf8(shown.title) && !now.artUrl.empty();
        },
        10000));
    Metadata before = metadata();
    EXPECT_EQ(before.title, toUtf8(shown.title));
    EXPECT_EQ(before.artist, toUtf8(shown.artist));
    ASSERT_EQ(before.artUrl.rfind("file://" + workDir + "/cache/koveline-player/", 0), 0u)
        << before.artUrl;
    std::string png = readFile(before.artUrl.substr(7));
    Image *art = decodeImage(reinterpret_cast<const uint8_t *>(png.data()), png.size());
    EXPECT_NE(art, nullptr) << "artUrl is not a readable PNG";
    freeImage(art);

    // PlayPause: sound, "Playing", a signal, the inhibitor taken.
    ASSERT_TRUE(playOverTheBus("PlayPause"));
    // An idle null sink may hand its monitor's first data over in blocks of up to 2 s: wait
    // for the sound rather than for a fixed time.
    EXPECT_TRUE(pumpUntil([] { return recentLevel(1.5) > 0.01; }, 20000))
        << "nothing heard while playing: " << recentLevel(1.5);
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        ASSERT_FALSE(seen.statusSignals.empty());
        EXPECT_EQ(seen.statusSignals.back(), "Playing");
        { EXPECT_EQ(seen.inhibitorCalls, std::vector<std::string>{"Inhibit"}); }
    }
    // Title and artist equal the status page's once the player has polled it.
    ASSERT_TRUE(pumpUntil(
        [] {
            ArtistTitle page = stationParts();
            Metadata now = metadata();
            return now.title == toUtf8(page.title) && now.artist == toUtf8(page.artist);
        },
        40000));

    // Volume 1 then 0.5: the sound halves and the slider's knob moves to the middle.
    ASSERT_TRUE(setVolume(g_variant_new_double(1.0)));
    ASSERT_TRUE(pumpUntil([] { return player.volume == 1.0f; }, 10000));
    double mark = recordedSeconds();
    ASSERT_TRUE(pumpUntil([&] { return recordedSeconds() >= mark + 3.5; }, 30000));
    double loud = recentLevel(3.0);
    int volumeSignals = volumeSignalCount();
    ASSERT_TRUE(setVolume(g_variant_new_double(0.5)));
    ASSERT_TRUE(pumpUntil([] { return player.volume == 0.5f; }, 10000));
    mark = recordedSeconds();
    ASSERT_TRUE(pumpUntil([&] { return recordedSeconds() >= mark + 3.5; }, 30000));
    double half = recentLevel(3.0);
    EXPECT_GT(half / loud, 0.3) << loud << " -> " << half;
    EXPECT_LT(half / loud, 0.7) << loud << " -> " << half;
    EXPECT_EQ(canvasPixel(MainCanvas, 780, 364), RGBA(220, 225, 235, 255)); // knob centre
    GVariant *volume = property(playerInterface, "Volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_DOUBLE_EQ(g_variant_get_double(volume), 0.5);
    g_variant_unref(volume);
    EXPECT_GT(volumeSignalCount(), volumeSignals);

    // Stop: silence, "Stopped", the inhibitor released.
    ASSERT_TRUE(callOk("Stop"));
    ASSERT_TRUE(pumpUntil([] { return playbackStatus() == "Stopped"; }, 10000));
    EXPECT_TRUE(pumpUntil(
        [] {
            double level = recentLevel(1.0);
            return level >= 0 && level < 0.001;
        },
        10000))
        << "sound after Stop: " << recentLevel(1.0);
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        EXPECT_EQ(seen.statusSignals.back(), "Stopped");
        {
            EXPECT_EQ(seen.inhibitorCalls,
                      (std::vector<std::string>{"Inhibit",
                                                "UnInhibit " + std::to_string(screenSaverCookie)}));
        }
    }
}

TEST_F(Desktop, HostileCallsAreRefusedOrBounded) {
    struct Case {
        const char *name;
        GVariant *value; // a value for Volume, or null for a method with wrong arguments
        bool accepted;
        float volumeAfter;
    } cases[] = {
        {"a string", g_variant_new_string("loud"), false, 0.3f},
        {"NaN", g_variant_new_double(std::nan("")), false, 0.3f},
        {"negative", g_variant_new_double(-5), true, 0.0f},
        {"huge", g_variant_new_double(1e300), true, 1.0f},
        {"infinite", g_variant_new_double(-INFINITY), true, 0.0f},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        player.volume = 0.3f;
        std::string error;
        EXPECT_EQ(setVolume(c.value, &error), c.accepted) << error;
        if (c.accepted) {
            EXPECT_TRUE(pumpUntil([&] { return player.volume == c.volumeAfter; }, 10000));
        } else {
            pumpFor(500); // silence: a refused value that got through would show within this
        }
        EXPECT_EQ(player.volume, c.volumeAfter);
    }
    // Methods with arguments of the wrong type are refused by the bus layer, never reach the
    // player.
    std::string error;
    EXPECT_EQ(callPlayer(playerInterface, "PlayPause", g_variant_new("(s)", "now"), &error),
              nullptr);
    EXPECT_NE(error.find("InvalidArgs"), std::string::npos) << error;
    EXPECT_EQ(callPlayer(playerInterface, "Seek", g_variant_new("(s)", "far"), &error), nullptr);
    for (const char *method : {"Next", "Previous"})
        EXPECT_TRUE(callOk(method)) << method;

    // At most maxWaitingProgramEvents desktop requests wait for the player.
    for (int i = 0; i < 1000; ++i)
        postProgramEvent(
            {.kind = EventDesktop, .code = DesktopSetVolume, .value = i % 2 ? 0.25 : 0.75});
    int desktopEvents = 0;
    for (int others = 0; others < 20;) {
        int kind = waitWindowEvent();
        if (kind == EventDesktop) {
            ++desktopEvents;
        } else {
            ++others;
            dispatchEvent(kind);
        }
    }
    EXPECT_EQ(desktopEvents, maxWaitingProgramEvents);

    // A flood of PlayPause, sent without waiting for replies: the queue stays bounded, the
    // player answers at once and settles; Stop then stops it.
    for (int i = 0; i < 3000; ++i)
        g_dbus_connection_call(client, playerName, playerPath, playerInterface, "PlayPause",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                               nullptr, nullptr);
    g_dbus_connection_flush_sync(client, nullptr, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(stringProperty("org.mpris.MediaPlayer2", "Identity"), "Koveline Player");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << "the bus side did not answer";
    // Every waiting request is handled within the bound: at most the capped queue's worth of
    // plays and stops, each well under 10 s on loopback.
    // A Stop sent while the queue is full is dropped like any request beyond the cap: the
    // desktop's next press gets through.
    bool stopped = false;
    for (int attempt = 0; attempt < 60 && !stopped; ++attempt) {
        ASSERT_TRUE(callOk("Stop"));
        // A volume set follows the Stop through the same queue: once it is handled, so is
        // everything the flood left before it (unless the full queue dropped it: then again).
        double marker = 0.2 + 0.01 * attempt;
        ASSERT_TRUE(setVolume(g_variant_new_double(marker)));
        pumpUntil([&] { return player.volume == float(marker); }, 10000);
        stopped = playbackStatus() == "Stopped" && player.streamHandle == 0;
    }
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(loopEnded);
}

TEST_F(Desktop, TitleNotificationsOnlyInTheBackground) {
    if (onWayland()) GTEST_SKIP() << "focus is set with xdotool, X11 only";
    ASSERT_TRUE(playOverTheBus("Play"));

    // Active window: titles change, no notification.
    setMainWindowActive(true);
    ASSERT_TRUE(pumpUntil([] { return windowIsActive(MainWindow); }, 10000));
    size_t notesBefore = noteCount();
    std::u16string title = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != title; }, 40000));
    pumpFor(500); // silence: a notification would follow the title change within a round trip
    EXPECT_EQ(noteCount(), notesBefore);

    // In the background: one notification per title change, all with the same id.
    setMainWindowActive(false);
    ASSERT_TRUE(pumpUntil([] { return !windowIsActive(MainWindow); }, 10000));
    std::vector<std::u16string> titles;
    for (int change = 0; change < 2; ++change) {
        title = player.nowPlaying;
        ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != title; }, 40000));
        titles.push_back(player.nowPlaying);
    }
    ASSERT_TRUE(pumpUntil([&] { return noteCount() >= notesBefore + 2; }, 10000));
    pumpFor(500); // silence: a third notification would come within a round trip
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        ASSERT_EQ(seen.notifications.size(), notesBefore + 2);
        for (size_t i = 0; i < 2; ++i) {
            const NotifyCall &note = seen.notifications[notesBefore + i];
            ArtistTitle parts = splitArtistTitle(titles[i]);
            EXPECT_EQ(note.summary, toUtf8(parts.title));
            EXPECT_EQ(note.body, toUtf8(parts.artist));
            EXPECT_EQ(note.appIcon, "koveline-player");
            EXPECT_EQ(note.imagePath.rfind("file://" + workDir + "/cache/", 0), 0u);
            EXPECT_EQ(note.replacesId, notesBefore + i == 0 ? 0 : firstNotificationId);
        }
    }

    // A server that never answers: the player goes on, answers the bus and plays.
    seen.lock.lock();
    seen.answerNotifications = false;
    seen.lock.unlock();
    for (int change = 0; change < 2; ++change) {
        title = player.nowPlaying;
        ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != title; }, 40000));
    }
    EXPECT_EQ(playbackStatus(), "Playing");
    EXPECT_TRUE(streamIsLive());

    // Stopped: titles change, no notification. The server answers again, the calls it held
    // included, so the notification held back behind them goes out now, not when they time out.
    services.invoke([] {
        std::lock_guard<std::mutex> hold(seen.lock);
        seen.answerNotifications = true;
        for (GDBusMethodInvocation *invocation : seen.unanswered)
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", firstNotificationId));
        seen.unanswered.clear();
    });
    ASSERT_TRUE(callOk("Stop"));
    ASSERT_TRUE(pumpUntil([] { return playbackStatus() == "Stopped"; }, 10000));
    notesBefore = noteCount();
    title = player.nowPlaying;
    ASSERT_TRUE(pumpUntil([&] { return player.nowPlaying != title; }, 40000));
    std::string stoppedTitle = toUtf8(splitArtistTitle(player.nowPlaying).title);
    pumpFor(500); // silence: a notification would follow the title change within a round trip
    std::lock_guard<std::mutex> hold(seen.lock);
    for (size_t i = notesBefore; i < seen.notifications.size(); ++i)
        EXPECT_NE(seen.notifications[i].summary, stoppedTitle) << "notified while stopped";
}

// Whatever the display backend: the menu bar, the "v" command, the About window and a message
// box (answered from inside its own loop, as no input device can be driven here on Wayland).
TEST_F(Desktop, WindowsMenusAndMessageBoxes) {
    EXPECT_FALSE(menuEntries(MainMenuBar).empty());
    int64_t mode = player.visualizerMode;
    postMenuEvent(MainWindow, MenuNextVisualizer);
    EXPECT_TRUE(pumpUntil([&] { return player.visualizerMode == (mode + 1) % 6; }, 10000));
    postMenuEvent(MainWindow, MenuShowAbout);
    ASSERT_TRUE(pumpUntil([] { return windowExists(AboutWindow); }, 10000));
    EXPECT_TRUE(pumpUntil(
        [] { return canvasPixel(AboutCanvas, 560, 200) != RGBA(255, 255, 255, 255); }, 10000))
        << "About not drawn";
    closeWindow(AboutWindow);

    // Play while the station refuses: the "Erreur" box appears, mapped, and is answered.
    expectMessageBox();
    static std::string boxTitle;
    static bool boxMapped = false;
    g_timeout_add(
        1500,
        [](gpointer) -> gboolean {
            GList *windows = gtk_window_list_toplevels();
            for (GList *w = windows; w; w = w->next) {
                if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
                boxTitle = gtk_window_get_title(GTK_WINDOW(w->data));
                boxMapped = gtk_widget_get_mapped(GTK_WIDGET(w->data));
                gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
            }
            g_list_free(windows);
            return boxTitle.empty() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        nullptr);
    std::string stationStream = stationSettings.streamUrl;
    setLoopbackStationPort(freePort());
    ASSERT_TRUE(callOk("Play"));
    EXPECT_TRUE(pumpUntil([] { return !boxTitle.empty(); }, 60000));
    setLoopbackStreamUrl(stationStream);
    EXPECT_EQ(boxTitle, "Erreur");
    EXPECT_TRUE(boxMapped);
    EXPECT_EQ(player.streamHandle, 0u);
}

TEST_F(Desktop, QuitEndsTheLoopAsQuitterDoes) {
    // Raise, then Quit: the loop ends (the shell then shuts down and exits with 0).
    ASSERT_TRUE(playOverTheBus("PlayPause"));
    GVariant *reply = callPlayer("org.mpris.MediaPlayer2", "Raise", nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    reply = callPlayer("org.mpris.MediaPlayer2", "Quit", nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_TRUE(pumpUntil([] { return loopEnded; }, 30000));
    shutDown();
    // Leaving the bus released the inhibitor and the name, and removed the cached cover.
    std::string owner;
    GVariant *none = callPlayer("org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", playerInterface, "PlaybackStatus"), &owner);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(waitUntil(
        [] {
            std::lock_guard<std::mutex> hold(seen.lock);
            return seen.inhibitorCalls.size() % 2 == 0;
        },
        10000))
        << [] {
               std::lock_guard<std::mutex> hold(seen.lock);
               std::string calls;
               for (const std::string &call : seen.inhibitorCalls)
                   calls += call + "; ";
               return calls;
           }();
    EXPECT_EQ(runCommand({"sh", "-c", "ls '" + workDir + "/cache/koveline-player' | wc -l"}),
              "0\n");
}

} // namespace
