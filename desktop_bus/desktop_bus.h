// The session bus (GIO's GDBus): the media-player remote interface the desktop's media keys and
// media widget speak, title notifications and the idle-suspend inhibitor. The bus lives on a
// thread of its own, so the UI thread never waits on the bus or on any service; requests from
// the desktop come back to the UI thread as EventDesktop program events (postProgramEvent,
// base/ui_thread.h). Every function here is for the UI thread only.
#pragma once

#include <string>

// The program event that carries what the desktop asks: its code is a DesktopRequest.
constexpr int EventDesktop = 20;

// What the desktop asks of the player (eventCode). Volume carries its value, already clamped
// to 0..1 (eventValue).
enum DesktopRequest : int {
    DesktopRaise = 1,
    DesktopQuit = 2,
    DesktopPlay = 3,
    DesktopPause = 4,
    DesktopPlayPause = 5,
    DesktopStop = 6,
    DesktopSetVolume = 7,
};

// What the desktop is shown of the player. Texts are UTF-8; an empty title, artist or artUrl
// is left out of the metadata.
struct DesktopPlayerInfo {
    bool playing = false; // PlaybackStatus "Playing", else "Stopped"
    double volume = 0;    // 0..1
    std::string trackId;  // a D-Bus object path, new for every title
    std::string title;    // xesam:title
    std::string artist;   // xesam:artist (its one entry)
    std::string artUrl;   // mpris:artUrl, a file:// URL; empty for none
};

// Starts the bus thread and its connection to the session bus, serving nothing yet. Connecting
// is the slow part (most of all in a sanitizer build): started as soon as the toolkit has, it
// is done while the window is built. Optional; startDesktopBus connects if need be.
void connectDesktopBus();
// Serves the player's object under its bus name (with ".instance<pid>" appended when another
// player holds the name) as soon as the connection is made, at once when it already is.
// `first` is what the properties read until the first publishDesktopInfo. Without a session bus
// nothing is served and every function below does nothing. Call once.
void startDesktopBus(const DesktopPlayerInfo &first);
// Replaces what the properties read, and announces the properties flagged as changed with one
// PropertiesChanged signal. Never waits.
void publishDesktopInfo(const DesktopPlayerInfo &info, bool statusChanged, bool metadataChanged,
                        bool volumeChanged);
// Shows (or replaces) the player's one title notification: summary, body, the image at
// `imagePath` (a PNG file; empty for none) and the "koveline-player" icon. A notification asked
// for while the server has not answered the previous one waits for that answer (at most 5 s),
// and only the latest waiting one is sent. No server: nothing.
void showTitleNotification(const std::string &summary, const std::string &body,
                           const std::string &imagePath);
// Holds or releases the idle-suspend inhibitor: the desktop portal's, else the screen saver's,
// else the session manager's. Services that are absent or refuse: nothing.
void holdIdleInhibitor(bool hold);
// Releases the inhibitor, gives up the bus name and ends the bus thread, waiting for it at most
// 1 s. Safe to call when the bus never started or only connected.
void stopDesktopBus();

// The player's cache folder: $XDG_CACHE_HOME/koveline-player, else ~/.cache/koveline-player (as
// GLib reads the desktop's conventions). Not created here.
std::string desktopCacheFolder();
// file:// URL of an absolute path; empty when the path cannot be expressed as one.
std::string fileUrl(const std::string &path);
