// The player's side of the desktop services: requests from the media controls handled like the
// window's own controls, and the player's state compared after every event with what the
// desktop was last told, whatever changed it (a click, the poller, a desktop request).
#include "app/desktop.h"

#include "app/playback.h"
#include "app/pointer.h"
#include "app/sleep_timer.h"
#include "base/image.h"
#include "base/system.h"
#include "base/text.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "core/text_rules.h"
#include "desktop_bus/desktop_bus.h"
#include "toolkit/toolkit.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// What the desktop was last told.
struct Announced {
    bool playing = false;
    float volume = 0;
    std::u16string nowPlaying;
    uint64_t coverKey = 0;
};

bool started = false;
Announced announced;
int64_t trackNumber = 0; // part of the track id, new for every title
int64_t coverSerial = 0; // part of the cached cover's file name, new for every cover
std::string coverPath;   // the cached cover file now published; empty for none
std::string coverUrl;    // its file:// URL; empty for none

// Title notifications come at a listener's pace: one at most every notificationSpacingMs; a
// title shown sooner waits, and of those waiting the latest is the one told.
constexpr int64_t notificationSpacingMs = 5000;
struct NotificationPace {
    bool held = false;        // a title is to be told once the spacing allows
    bool timerArmed = false;  // NotificationTimer runs to tell it then
    int64_t lastShownAt = 0;  // clock reading of the last notification, ms
    bool shownBefore = false; // a notification has been shown since startDesktop
};
NotificationPace pace;

// The cover whose key was computed last (shownCoverKey).
struct KeyedCover {
    const Image *image = nullptr;
    uint64_t generation = 0; // coverScaledGeneration then
    uint64_t key = 0;        // coverKeyOf the image
};
KeyedCover keyed;

bool channelPlaying() {
    return isPlayingStatus(streamStatus());
}

// The picture the main screen shows in its cover rectangle.
const Image *coverShown() {
    if (player.coverScaled) return player.coverScaled;
    if (player.coverImage) return player.coverImage;
    return player.defaultImage;
}

// Tells covers apart without keeping a copy: the size and a sample of the pixels (an image
// freed and another allocated at the same address must still count as a change).
uint64_t coverKeyOf(const Image *image) {
    if (!image) return 0;
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * 1099511628211ull; };
    mix(uint64_t(image->width));
    mix(uint64_t(image->height));
    const std::vector<uint8_t> &bytes = image->rgba;
    size_t step = bytes.size() / 4096 + 1;
    for (size_t i = 0; i < bytes.size(); i += step)
        mix(bytes[i]);
    return hash;
}

// coverKeyOf the cover shown, computed again only when the image or the cover count changed
// (every new cover bumps the count, so an image at a freed one's address is still seen): the
// desktop is synchronised after every event, twelve times a second while playing.
uint64_t shownCoverKey() {
    const Image *image = coverShown();
    uint64_t generation = coverScaledGeneration();
    if (image != keyed.image || generation != keyed.generation || keyed.key == 0)
        keyed = {image, generation, coverKeyOf(image)};
    return keyed.key;
}

std::string coverFileName(long pid, int64_t serial) {
    return "cover-" + std::to_string(pid) + "-" + std::to_string(serial) + ".png";
}

// Covers left behind by players that are no longer running (a crash, a kill).
void removeStaleCovers(const std::string &folder) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        long pid = 0;
        if (std::sscanf(name.c_str(), "cover-%ld-", &pid) != 1 || pid <= 0) continue;
        if (pid == long(getpid()) || (kill(pid_t(pid), 0) == 0 || errno == EPERM)) continue;
        std::filesystem::remove(entry.path(), error);
    }
}

void forgetCoverFile() {
    if (!coverPath.empty()) {
        std::error_code error;
        std::filesystem::remove(coverPath, error);
    }
    coverPath.clear();
    coverUrl.clear();
}

// Writes the cover shown under a new name and removes the previous file. A folder that cannot
// be written leaves no cover to publish.
void refreshCoverFile() {
    forgetCoverFile();
    std::string folder = desktopCacheFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::string path = folder + "/" + coverFileName(long(getpid()), ++coverSerial);
    if (!writePngFile(coverShown(), path)) return;
    coverPath = path;
    coverUrl = fileUrl(path);
}

DesktopPlayerInfo currentInfo() {
    ArtistTitle parts = splitArtistTitle(player.nowPlaying);
    DesktopPlayerInfo info;
    info.playing = announced.playing;
    info.volume = double(announced.volume);
    info.trackId = "/org/koveline/player/track/" + std::to_string(trackNumber);
    info.title = toUtf8(parts.title);
    info.artist = toUtf8(parts.artist);
    info.artUrl = coverUrl;
    return info;
}

void armNotificationTimer(bool arm, int64_t periodMs) {
    if (arm && !pace.timerArmed) addWindowTimer(MainWindow, NotificationTimer, int(periodMs));
    if (!arm && pace.timerArmed) removeWindowTimer(MainWindow, NotificationTimer);
    pace.timerArmed = arm;
}

// Tells the held title when the spacing allows, still only while playing in the background: a
// listener who has come back to the window, or stopped, needs it no more.
void tellHeldTitle() {
    if (!pace.held) return;
    if (!announced.playing || windowIsActive(MainWindow)) {
        pace.held = false;
        armNotificationTimer(false, 0);
        return;
    }
    int64_t now = elapsedMilliseconds();
    int64_t wait = pace.shownBefore ? pace.lastShownAt + notificationSpacingMs - now : 0;
    if (wait > 0) {
        armNotificationTimer(true, wait);
        return;
    }
    pace.held = false;
    pace.shownBefore = true;
    pace.lastShownAt = now;
    armNotificationTimer(false, 0);
    DesktopPlayerInfo info = currentInfo();
    showTitleNotification(info.title, info.artist, coverPath);
}

} // namespace

void startDesktop() {
    if (started) return;
    started = true;
    pace = {};
    announced.playing = channelPlaying();
    announced.volume = player.volume;
    announced.nowPlaying = player.nowPlaying;
    announced.coverKey = shownCoverKey();
    removeStaleCovers(desktopCacheFolder());
    refreshCoverFile();
    startDesktopBus(currentInfo());
    if (announced.playing) holdIdleInhibitor(true);
}

bool handleDesktopRequest() {
    switch (eventCode()) {
    case DesktopQuit:
        return false;
    case DesktopRaise:
        presentWindow(MainWindow);
        break;
    case DesktopPlay:
        cancelSleepTimer();
        startPlayback();
        redrawMainScreen();
        break;
    case DesktopPlayPause:
        // A live station cannot be paused: the key toggles between playing and stopped. Either
        // press cancels the sleep timer, as a press on the buttons does.
        cancelSleepTimer();
        if (channelPlaying())
            stopPlayback();
        else
            startPlayback();
        redrawMainScreen();
        break;
    case DesktopPause:
    case DesktopStop:
        cancelSleepTimer();
        stopPlayback();
        redrawMainScreen();
        break;
    case DesktopSetVolume:
        // Clamped by the bus already; the slider moves on the next frame.
        player.volume = clampUnit(float(eventValue()));
        applyVolume();
        break;
    default:
        break;
    }
    return true;
}

void syncDesktop() {
    if (!started) return;
    bool playing = channelPlaying();
    uint64_t coverKey = shownCoverKey();
    bool statusChanged = playing != announced.playing;
    bool volumeChanged = player.volume != announced.volume;
    bool titleChanged = player.nowPlaying != announced.nowPlaying;
    bool coverChanged = coverKey != announced.coverKey;
    if (!statusChanged && !volumeChanged && !titleChanged && !coverChanged) {
        tellHeldTitle();
        return;
    }

    bool hadTitle = !announced.nowPlaying.empty();
    announced.playing = playing;
    announced.volume = player.volume;
    announced.nowPlaying = player.nowPlaying;
    announced.coverKey = coverKey;
    if (coverChanged) refreshCoverFile();
    if (titleChanged) ++trackNumber;
    DesktopPlayerInfo info = currentInfo();
    publishDesktopInfo(info, statusChanged, titleChanged || coverChanged, volumeChanged);
    if (statusChanged) holdIdleInhibitor(playing);
    // The first title after start-up is not news; a listener looking at the window needs none.
    if (titleChanged && hadTitle && playing && !windowIsActive(MainWindow)) pace.held = true;
    tellHeldTitle();
}

void stopDesktop() {
    // The bus may have connected for a start-up that ended before startDesktop.
    stopDesktopBus();
    if (!started) return;
    started = false;
    armNotificationTimer(false, 0);
    forgetCoverFile();
}
