// The one global state record of the player, its build-time station settings and the numbers
// of its windows, gadgets, timers and menu commands. Read and written on the UI thread only.
#pragma once

#include "display/layout.h"

#include <cstdint>
#include <string>
#include <vector>

struct Image;

// The audio library's entry points, resolved by name at start-up (C calling convention).
using BassInitFn = int (*)(int device, uint32_t freq, uint32_t flags, void *win, void *clsid);
using BassFreeFn = int (*)();
using BassErrorGetCodeFn = int (*)();
using BassStreamCreateUrlFn = uint32_t (*)(const char *url, uint32_t offset, uint32_t flags,
                                           void *downloadProc, void *user);
using BassStreamFreeFn = int (*)(uint32_t handle);
using BassChannelPlayFn = int (*)(uint32_t handle, int restart);
using BassChannelStopFn = int (*)(uint32_t handle);
using BassChannelPauseFn = int (*)(uint32_t handle);
using BassChannelIsActiveFn = uint32_t (*)(uint32_t handle);
using BassChannelSetAttributeFn = int (*)(uint32_t handle, uint32_t attrib, float value);
using BassChannelGetDataFn = uint32_t (*)(uint32_t handle, void *buffer, uint32_t length);

struct AudioEntryPoints {
    BassInitFn init = nullptr;
    BassFreeFn free = nullptr;
    BassErrorGetCodeFn errorGetCode = nullptr;
    BassStreamCreateUrlFn streamCreateUrl = nullptr;
    BassStreamFreeFn streamFree = nullptr;
    BassChannelPlayFn channelPlay = nullptr;
    BassChannelStopFn channelStop = nullptr;
    BassChannelPauseFn channelPause = nullptr;
    BassChannelIsActiveFn channelIsActive = nullptr;
    BassChannelSetAttributeFn channelSetAttribute = nullptr;
    BassChannelGetDataFn channelGetData = nullptr;
};

struct PlayerState {
    // Audio library
    void *audioLibrary = nullptr; // dlopen handle; null when not loaded (audio_engine)
    AudioEntryPoints bass;        // resolved entry points; all set or all null (audio_engine)
    uint32_t streamHandle = 0;    // the station stream; 0 when none (audio_engine)
    float volume = 0.8f;          // 0..1, slider position and stream volume (pointer)

    // Display
    Image *defaultImage = nullptr; // built-in artwork, null if it failed to decode (shell)
    int64_t visualizerMode = 1;    // VisualizerMode 0..5 (shell)
    std::vector<float> peakLevels; // 128 held peaks of the Bars visualizer (visualizers)
    float peakDecay = 0.02f;       // fall of a held peak per Bars frame (never changed)
    std::vector<float> fftBins;    // 512 spectrum magnitudes, last fetched (audio_engine)
    float animPhase = 0.0f;        // 0..1, advanced by each frame tick (shell)
    int draggingVolume = 0;        // 1 while the volume knob is dragged (pointer)
    FontSet fonts;                 // the seven fonts (layout)
    ScreenLayout layout;           // the nine rectangles of the main screen (layout)

    // Now playing
    std::u16string nowPlaying;    // "artist - title" last accepted; never cleared (poller)
    std::u16string serverBaseUrl; // scheme://host:port of the stream server (shell, once)
    std::u16string coverQuery;    // the title whose cover is wanted (poller)
    int64_t lastCoverAttempt = 0; // clock reading of the last cover lookup, ms (poller)
    int64_t coverFailures = 0;    // failed lookups since the last success (cover lookup)
    int64_t pollFailures = 0;     // polls in a row whose status host did not answer (poller)
    int64_t nextPollAt = 0;       // clock reading before which polls are skipped, ms (poller)
    Image *coverImage = nullptr;  // decoded cover at its own size (cover lookup)
    Image *coverScaled = nullptr; // cover resized to the cover rectangle (layout, cover lookup)
};

extern PlayerState player; // the one instance

// Gives every field its start value and allocates the two zero-filled float arrays.
void resetPlayerState();

// Build-time station settings (CMake cache variables KOVELINE_*), UTF-8.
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

enum MenuCommand : int {
    MenuQuit = 100,
    MenuOpenSite = 110,
    MenuOpenPodcast = 111,
    MenuOpenTop30 = 112,
    MenuOpenForum = 113,
    MenuShowAbout = 120,
    MenuVisualizerLine = 200,
    MenuVisualizerOscilloscope = 205,
    MenuNextVisualizer = 206,
};

enum WindowNumber : int { MainWindow = 0, AboutWindow = 2 };
enum GadgetNumber : int { MainMenuBar = 1, MainCanvas = 1, AboutCanvas = 20 };
enum TimerNumber : int { NowPlayingTimer = 10, FrameTimer = 11 };
