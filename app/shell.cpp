// Start-up in its fixed order, the event loop, and shutdown in its fixed order.
#include "app/shell.h"

#include "app/about_window.h"
#include "app/accessibility.h"
#include "app/desktop.h"
#include "app/history_window.h"
#include "app/keyboard.h"
#include "app/playback.h"
#include "app/pointer.h"
#include "app/sleep_timer.h"
#include "app/song_history.h"
#include "base/image.h"
#include "base/system.h"
#include "base/text.h"
#include "base/ui_thread.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "desktop_bus/desktop_bus.h"
#include "desktop_bus/single_instance.h"
#include "display/layout.h"
#include "display/main_screen.h"
#include "nowplaying/poller.h"
#include "toolkit/message_box.h"
#include "widgets/song_list.h"
#include "toolkit/toolkit.h"

#include <clocale>
#include <cstdlib>

extern const uint8_t kovelineArtwork[];
extern const size_t kovelineArtwork_size;

namespace {

struct MenuEntry {
    int id; // 0 for a menu title, -1 for a separator
    const char *label;
};

// The menu bar, titles followed by their items, in order.
constexpr MenuEntry menuBar[] = {
    {0, "Fichier"},
    {MenuSleepTimer, "Arrêt programmé"},
    {MenuQuit, "Quitter"},
    {0, "Koveline"},
    {MenuOpenSite, "Site Koveline…"},
    {MenuOpenPodcast, "Podcast"},
    {MenuOpenTop30, "Top 30"},
    {MenuOpenForum, "Forum"},
    {0, "Affichage"},
    {MenuVisualizerLine, "Visualizer : Ligne"},
    {MenuVisualizerBars, "Visualizer : Barres"},
    {MenuVisualizerMirrorBars, "Visualizer : Barres miroir"},
    {MenuVisualizerCircle, "Visualizer : Cercle"},
    {MenuVisualizerRays, "Visualizer : Rayons"},
    {MenuVisualizerOscilloscope, "Visualizer : Oscilloscope"},
    {-1, ""},
    {MenuShowHistory, "Titres écoutés…"},
    {0, "À propos"},
    {MenuShowAbout, "À propos de Koveline…"},
};

// Key code of the "v" shortcut: the character itself, no modifier bits.
constexpr int nextVisualizerKey = 118;

// True while the frame timer is stopped because frames stopped changing.
bool frameTimerAsleep = false;

// The requests that end the program: the main window's close request (its close button, or the
// window destroyed from outside), Quit in the menu and the desktop's Quit. Seen as they are
// queued, even while a handler waits on the network, so that the wait is abandoned at once.
void noteQuitRequest(int kind, int window, int menu, int code) {
    bool quits = (kind == EventCloseWindow && window == MainWindow) ||
                 (kind == EventMenu && menu == MenuQuit) ||
                 (kind == EventDesktop && code == DesktopQuit);
    if (quits) requestQuit();
}

void buildMenuBar() {
    if (!createMenuBar(MainMenuBar, MainWindow)) return;
    for (const MenuEntry &entry : menuBar) {
        if (entry.id == 0)
            addMenuTitle(MainMenuBar, fromUtf8(entry.label));
        else if (entry.id < 0)
            addMenuSeparator(MainMenuBar);
        else if (entry.id == MenuSleepTimer)
            addSleepTimerMenu(MainMenuBar);
        else
            addMenuItem(MainMenuBar, entry.id, fromUtf8(entry.label));
    }
}

[[noreturn]] void failStartUp(const std::u16string &title, const std::u16string &text) {
    messageBox(title, text);
    stopDesktop(); // the bus connected already
    endProgram();
}

} // namespace

void shutDown() {
    stopDesktop();
    stopSongHistory();
    if (player.coverScaled) freeImage(player.coverScaled);
    if (player.coverImage) freeImage(player.coverImage);
    player.coverScaled = nullptr;
    player.coverImage = nullptr;
    closeAudio();
    if (player.defaultImage) freeImage(player.defaultImage);
    player.defaultImage = nullptr;
}

namespace {

void handleMenu(int command) {
    switch (command) {
    case MenuOpenSite:
        openUrl(stationSettings.siteUrl);
        break;
    case MenuOpenPodcast:
        openUrl(stationSettings.podcastUrl);
        break;
    case MenuOpenTop30:
        openUrl(stationSettings.top30Url);
        break;
    case MenuOpenForum:
        openUrl(stationSettings.forumUrl);
        break;
    case MenuShowAbout:
        openAboutWindow();
        break;
    case MenuShowHistory:
        openHistoryWindow();
        break;
    case MenuNextVisualizer:
        nextVisualizer();
        redrawMainScreen();
        break;
    default:
        if (command >= MenuSleepOff && command <= MenuSleepEndOfTitle) chooseSleepTimer(command);
        if (command >= MenuVisualizerLine && command <= MenuVisualizerOscilloscope) {
            player.visualizerMode = command - MenuVisualizerLine;
            redrawMainScreen();
        }
        break;
    }
}

} // namespace

void endProgram() {
    endToolkit();
    std::exit(0);
}

void nextVisualizer() {
    player.visualizerMode = player.visualizerMode + 1;
    if (player.visualizerMode >= visualizerCount) player.visualizerMode = 0;
}

void openUrl(const char *url) {
    openUrlInBrowser(url);
}

void frameTimerTick() {
    // A minimised window shows nothing, so nothing is drawn: the timer sleeps until the window
    // comes back (its restore event, like any other event, wakes it) and a playing player
    // costs what its sound does.
    bool hidden = windowIsHidden(MainWindow);
    bool painted = !hidden && runFrameTick();
    // Without a stream nothing on the screen moves until an event changes something (a press,
    // a menu, a new title or cover from a poll): the timer sleeps and costs no wake-ups.
    if (hidden || (!painted && player.streamHandle == 0)) {
        removeWindowTimer(MainWindow, FrameTimer);
        frameTimerAsleep = true;
    }
}

bool frameTimerSleeping() {
    return frameTimerAsleep;
}

// A heard title is looked at again every streamTitleCheckMs until it is shown or dropped: a
// timer of its own, since the frame timer sleeps while the window is minimised.
static bool titleSettleArmed = false;

static void settleTitleFromTimer(bool waiting) {
    if (waiting && !titleSettleArmed)
        addWindowTimer(MainWindow, TitleSettleTimer, int(streamTitleCheckMs));
    else if (!waiting && titleSettleArmed)
        removeWindowTimer(MainWindow, TitleSettleTimer);
    titleSettleArmed = waiting;
}

static bool handleEvent(int kind) {
    switch (kind) {
    case EventDesktop:
        return handleDesktopRequest();
    case EventCloseWindow:
        if (eventWindow() == AboutWindow) {
            closeWindow(AboutWindow);
            return true;
        }
        return false;
    case EventGadget:
        if (eventGadget() == MainCanvas) handleCanvasPointer();
        handleCanvasKey();
        return true;
    case EventAccessible: // what it asks for is published after every event
        return true;
    case EventMenu:
        if (eventMenu() == MenuQuit) return false;
        handleMenu(eventMenu());
        return true;
    case EventStreamTitle:
        settleTitleFromTimer(noteStreamTitle());
        return true;
    case EventPresent:
        presentWindow(MainWindow);
        return true;
    case EventSongList:
        handleHistoryWindowEvent();
        return true;
    case EventTimer:
        if (eventTimer() == NowPlayingTimer) {
            pollNowPlaying();
        } else if (eventTimer() == FrameTimer) {
            frameTimerTick();
        } else if (eventTimer() == SleepTimer) {
            sleepTimerTick();
        } else if (eventTimer() == TitleSettleTimer) {
            settleTitleFromTimer(settleStreamTitle(elapsedMilliseconds()));
        }
        return true;
    default:
        return true;
    }
}

bool dispatchEvent(int kind) {
    // A title heard in the stream changes nothing shown until it has held (the settle timer's
    // event shows it): the events of a flood of titles, each of which only notes the latest,
    // wake nothing and leave the desktop, the history and the accessible tree uncompared.
    if (kind == EventStreamTitle) return handleEvent(kind);
    bool frameTick = kind == EventTimer && eventTimer() == FrameTimer;
    if (frameTimerAsleep && !frameTick && kind != 0) {
        frameTimerAsleep = false;
        addWindowTimer(MainWindow, FrameTimer, framePeriodMs);
    }
    bool keepGoing = handleEvent(kind);
    syncDesktop();
    syncSongHistory();
    refreshHistoryWindow();
    syncSleepTimer();
    syncAccessibility();
    return keepGoing;
}

bool startUp() {
    // Upper-casing and number formatting must not depend on the listener's locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    bool haveDisplay = initToolkit();
    // The desktop's calls are to be answered from the moment the window shows: the bus
    // connects while the window is built.
    connectDesktopBus();
    resetPlayerState();
    // A close or Quit must end the program even while a handler waits on the network.
    forgetQuitRequest();
    setEventQueuedHook(noteQuitRequest);

    if (!loadAudioLibrary()) {
        failStartUp(u"BASS manquant",
                    fromUtf8(std::string("La bibliothèque '") + audioLibraryFileName +
                             "' est introuvable. Place-la à côté de l'exécutable ou dans un "
                             "chemin système."));
    }
    if (int code = openAudioOutput()) {
        failStartUp(u"Erreur", fromUtf8("BASS_Init a échoué (code " + std::to_string(code) + ")"));
    }
    player.serverBaseUrl = deriveServerBaseUrl(fromUtf8(stationSettings.streamUrl));
    loadFonts();
    player.defaultImage = decodeImage(kovelineArtwork, kovelineArtwork_size);
    setApplicationIcon(player.defaultImage);
    initLayout();
    rebuildCoverScaled();
    // The first frame is painted before the window maps (finding and loading the fonts is most
    // of it), so that the window shows it at once instead of staying blank meanwhile.
    if (haveDisplay) {
        fetchChannelView();
        prepareMainScreen(590 * canvasPixelsPerPoint, 220 * canvasPixelsPerPoint);
    }

    if (!haveDisplay) return false;
    // On the bus before the window shows and before the first poll, which may wait on the
    // status pages for its whole budget: the desktop's calls are answered meanwhile, and a Play
    // waits in the queue as a press on the button would.
    startDesktop();
    if (!openWindow(MainWindow, 590, 220, u"Koveline Player",
                    WindowCloseButton | WindowMinimiseButton | WindowCentred))
        return false;
    setWindowSizeLimits(MainWindow, 590, 220, 590, 220);
    buildMenuBar();
    addKeyboardShortcut(MainWindow, nextVisualizerKey, MenuNextVisualizer);
    createCanvas(MainCanvas, 0, 0, 590, 220);
    redrawMainScreen();
    pollNowPlaying();
    addWindowTimer(MainWindow, NowPlayingTimer, nowPlayingPeriodMs);
    addWindowTimer(MainWindow, FrameTimer, framePeriodMs);
    frameTimerAsleep = false;
    startSongHistory();
    titleSettleArmed = false;
    return true;
}

void runEventLoop() {
    while (dispatchEvent(waitWindowEvent())) {
    }
}

void runPlayer() {
    // A second launch brings the running player forward instead of playing the station twice.
    if (presentRunningPlayer()) endProgram();
    if (startUp()) runEventLoop();
    shutDown();
    endProgram();
}
