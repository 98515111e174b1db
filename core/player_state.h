// The one global state record of the player, its build-time station settings and the numbers
// of its windows, gadgets, timers and menu commands. Read and written on the UI thread only.
#pragma once

#include "audiolib/bass.h"
#include "core/screen_layout.h"

#include <cstdint>
#include <string>
#include <vector>

struct Image;

// The audio library's entry points, resolved by name at start-up. Their types come from the
// library's own header, so a change of signature there fails to compile here.
struct AudioEntryPoints {
    decltype(&BASS_Init) init = nullptr;
    decltype(&BASS_Free) free = nullptr;
    decltype(&BASS_ErrorGetCode) errorGetCode = nullptr;
    decltype(&BASS_StreamCreateURL) streamCreateUrl = nullptr;
    decltype(&BASS_StreamFree) streamFree = nullptr;
    decltype(&BASS_ChannelPlay) channelPlay = nullptr;
    decltype(&BASS_ChannelStop) channelStop = nullptr;
    decltype(&BASS_ChannelPause) channelPause = nullptr;
    decltype(&BASS_ChannelIsActive) channelIsActive = nullptr;
    decltype(&BASS_ChannelSetAttribute) channelSetAttribute = nullptr;
    decltype(&BASS_ChannelGetData) channelGetData = nullptr;
    // Optional: null when the library does not have them (the eleven above are enough).
    decltype(&BASS_ChannelGetTags) channelGetTags = nullptr;
    decltype(&BASS_ChannelSetSync) channelSetSync = nullptr;
};

// Sizes of the arrays the state holds.
constexpr size_t spectrumBinCount = 512;     // magnitudes of one BASS_REQUEST_SPECTRUM
constexpr size_t waveformSampleCount = 1024; // samples of one BASS_REQUEST_WAVEFORM
constexpr size_t peakLevelCount = 128;       // held peaks; the Bars visualizer uses the first 60

// The two questions asked of a channel status, side by side so that they stay one rule each.
// Live (the badge's LIVE, the spectrum fetched): BASS_STATUS_PLAYING or BASS_STATUS_PAUSED.
constexpr bool isLiveStatus(uint32_t status) {
    return status == BASS_STATUS_PLAYING || status == BASS_STATUS_PAUSED;
}
// Playing as the desktop is told (media widget, notifications, idle inhibitor): the listener's
// play is in effect, heard now or coming back (BASS_STATUS_STALLED: buffering, reconnecting).
constexpr bool isPlayingStatus(uint32_t status) {
    return status == BASS_STATUS_PLAYING || status == BASS_STATUS_STALLED;
}

struct PlayerState {
    // Audio library
    void *audioLibrary = nullptr; // dlopen handle; null when not loaded (audio_engine)
    AudioEntryPoints bass;        // resolved entry points; all set or all null (audio_engine)
    uint32_t streamHandle = 0;    // the station stream; 0 when none (audio_engine)
    float volume = 0.8f; // 0..1, slider position and stream volume (pointer: the knob; desktop:
                         // the desktop's volume request)

    // What a frame shows of the stream, fetched before each drawing (app/playback): drawing
    // reads these and never calls the library.
    uint32_t channelStatus = 0;  // BASS_STATUS_* of streamHandle (0 without a stream)
    std::vector<float> waveform; // waveformSampleCount samples, written in oscilloscope mode
    int32_t waveformBytes = 0;   // bytes the last waveform fetch wrote; 0 or less: none

    // Display
    Image *defaultImage = nullptr; // built-in artwork, null if it failed to decode (shell)
    int64_t visualizerMode = 1;    // VisualizerMode 0..5 (shell)
    std::vector<float> peakLevels; // peakLevelCount held peaks of the Bars visualizer (visualizers)
    float peakDecay = 0.02f;       // fall of a held peak per Bars frame (never changed)
    std::vector<float> fftBins;    // spectrumBinCount magnitudes, last fetched (audio_engine)
    float animPhase = 0.0f;        // 0..1, advanced by each frame tick (advanceAnimPhase)
    int draggingVolume = 0;        // 1 while the volume knob is dragged (pointer)
    // The control the keyboard is on (a MainScreenElement: play, stop or volume), and whether
    // the keyboard is in use: its focus ring is drawn from a key press on the canvas until the
    // next pointer press there (keyboard).
    int keyboardFocus = 0;
    bool keyboardInUse = false;
    FontSet fonts;       // the seven fonts (loadFonts)
    ScreenLayout layout; // the nine rectangles of the main screen (initLayout)

    // Now playing
    std::u16string nowPlaying; // "artist - title" last accepted; never cleared (poller)
    // scheme://host:port of the stream server: from the station's address (shell, once), then
    // from the host that served the stream, after redirects and playlists (poller)
    std::u16string serverBaseUrl;
    std::u16string coverQuery;    // the title whose cover is wanted (poller)
    int64_t lastCoverAttempt = 0; // clock reading of the last cover lookup, ms (poller)
    int64_t coverFailures = 0;    // failed lookups since the last success (cover lookup)
    int64_t pollFailures = 0;     // polls in a row whose status host did not answer (poller)
    int64_t nextPollAt = 0;       // clock reading before which polls are skipped, ms (poller)
    bool titleFromStream = false; // the last poll's status pages gave no title (poller)
    std::u16string heardTitle;    // latest title carried in the stream, not yet taken (poller)
    int64_t heardTitleAt = 0;     // clock reading when heardTitle was first noted, ms (poller)
    // While the status pages give the title of a stream that carries titles too, the stream
    // says when a song is heard (poller): the last title of this stream that held, how many
    // did (from the second on, its titles change with the songs), when a change no page title
    // has answered yet was heard (0: none), the page title that came before its song was heard
    // and waits for it, when it came, when the last poll at a change ran, and when nowPlaying
    // last changed (clock readings in ms).
    std::u16string streamSong;
    int64_t streamSongs = 0;
    int64_t songUnansweredAt = 0;
    std::u16string earlyPageTitle;
    int64_t earlyPageTitleAt = 0;
    int64_t songPollAt = 0;
    int64_t shownTitleAt = 0;
    Image *coverImage = nullptr;  // decoded cover at its own size (cover lookup)
    std::u16string coverTitle;    // the nowPlaying text coverImage was found for (cover lookup)
    std::u16string coverImageUrl; // where coverImage was downloaded from (cover lookup)
    std::u16string coverPageUrl;  // the song's page at that search service; or empty (cover lookup)
    Image *coverScaled = nullptr; // cover resized to the cover rectangle (rebuildCoverScaled)

    // Sleep timer (app/sleep_timer): armed from its menu, it fades the sound out and stops.
    int sleepChoice = 0;       // MenuSleep* item marked; 0 or MenuSleepOff when unarmed
    int64_t sleepEndsAt = 0;   // clock reading (ms) when the fade starts; 0: at a title change
    std::u16string sleepTitle; // nowPlaying when armed "À la fin du titre"
    int64_t fadeStartedAt = 0; // clock reading (ms) when the fade began; 0 when not fading
    int64_t fadeLengthMs = 0;  // 30 s, or 3 s at the end of a title
};

extern PlayerState player; // the one instance, defined in core/player_state.cpp

// Gives every field its start value and allocates the zero-filled float arrays.
void resetPlayerState();

// Stores the fixed rectangles in player.layout, then placeVolumeKnob.
void initLayout();
// volumeKnob.x and .y from player.volume.
void placeVolumeKnob();
// Replaces player.coverScaled by a copy of player.coverImage resized to player.layout.cover.
// Nothing happens without a cover image or before initLayout (an empty rectangle); a failed
// resize leaves coverScaled null. Blocks for the resize only (no I/O).
void rebuildCoverScaled();
// How many times rebuildCoverScaled has started replacing the scaled cover; never decreases.
uint64_t coverScaledGeneration();

// Build-time station settings (CMake cache variables KOVELINE_*), UTF-8. Defined by the
// generated station_settings.cpp (library koveline_settings), or by a test's own values.
struct StationSettings {
    const char *streamUrl;
    const char *siteUrl;
    const char *podcastUrl;
    const char *top30Url;
    const char *forumUrl;
    const char *siteAddressText;
    const char *rightsLine;
    const char *itunesSearchHost;
    const char *deezerSearchHost;
};
extern const StationSettings stationSettings;

enum VisualizerMode : int64_t {
    VisualizerLine = 0,
    VisualizerBars = 1,
    VisualizerMirrorBars = 2,
    VisualizerCircle = 3,
    VisualizerRays = 4,
    VisualizerOscilloscope = 5,
};
constexpr int64_t visualizerCount = 6; // modes 0 .. visualizerCount - 1

// Menu item ids; the six visualizer items are MenuVisualizerLine + the mode they choose.
enum MenuCommand : int {
    MenuQuit = 100,
    MenuSleepTimer = 101, // the submenu's own item (its label shows the time left)
    MenuSleepOff = 102,   // the radio items: off, in 15, 30, 60, 90, 120 minutes, end of title
    MenuSleep15 = 103,
    MenuSleep30 = 104,
    MenuSleep60 = 105,
    MenuSleep90 = 106,
    MenuSleep120 = 107,
    MenuSleepEndOfTitle = 108,
    MenuOpenSite = 110,
    MenuOpenPodcast = 111,
    MenuOpenTop30 = 112,
    MenuOpenForum = 113,
    MenuShowAbout = 120,
    MenuVisualizerLine = 200,
    MenuVisualizerBars = 201,
    MenuVisualizerMirrorBars = 202,
    MenuVisualizerCircle = 203,
    MenuVisualizerRays = 204,
    MenuVisualizerOscilloscope = 205,
    MenuNextVisualizer = 206,
    MenuShowHistory = 210,
};
static_assert(MenuVisualizerOscilloscope - MenuVisualizerLine == visualizerCount - 1);

enum WindowNumber : int { MainWindow = 0, AboutWindow = 2 };
enum GadgetNumber : int { MainMenuBar = 1, MainCanvas = 1, AboutCanvas = 20 };
enum TimerNumber : int { NowPlayingTimer = 10, FrameTimer = 11, SleepTimer = 12 };
// Timers that run only while something waits: a title to settle, a notification held back.
enum PaceTimerNumber : int { TitleSettleTimer = 21, NotificationTimer = 22 };

// Timer periods: the status pages are polled every 10 s, a frame is drawn every 80 ms.
constexpr int nowPlayingPeriodMs = 10000;
constexpr int framePeriodMs = 80;
