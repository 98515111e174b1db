// Cost of a main-screen frame (1180 x 440) per visualizer, whole or damage-only, with a long
// title, a cover and a live stream, and of a playing frame presented in a window as the player
// shows it (presentPlayingTick: needs a display, e.g. under scripts/with-test-env). The frame
// timer fires every 80 ms; the goal is under 2 % of it (1.6 ms). The audio library is replaced
// by two small stand-ins (status and waveform) for this program only. Instructions per frame,
// which a busy machine does not change: bench/display/instructions.sh.
#include "base/image.h"
#include "core/player_state.h"
#include "display/layout.h"
#include "display/main_screen.h"
#include "drawing/draw.h"
#include "toolkit/toolkit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

extern const uint8_t kovelineArtwork[];
extern const size_t kovelineArtwork_size;

// The benchmark opens no stream and polls nothing; these settings only satisfy the linker.
const StationSettings stationSettings = {
    "http://127.0.0.1:1/;stream/1", "", "", "", "", "", "", "127.0.0.1:1", "127.0.0.1:1"};

namespace {

uint32_t liveStatus(uint32_t) {
    return 1;
}

uint32_t sineWaveform(uint32_t, void *buffer, uint32_t) {
    auto *samples = static_cast<float *>(buffer);
    for (int i = 0; i < 1024; ++i)
        samples[i] = float(0.6 * std::sin(i * 0.07));
    return 4096;
}

void prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    resetPlayerState();
    player.bass.channelIsActive = liveStatus;
    player.bass.channelGetData = sineWaveform;
    player.streamHandle = 1;
    // Drawing reads the stream as the frame tick fetched it.
    player.channelStatus = 1;
    player.waveform.assign(1024, 0.0f);
    player.waveformBytes = int32_t(sineWaveform(1, player.waveform.data(), 0));
    loadFonts();
    initLayout();
    createCanvasSurface(MainCanvas, 1180, 440);
    player.coverImage = decodeImage(kovelineArtwork, kovelineArtwork_size);
    rebuildCoverScaled();
    std::u16string title;
    while (title.size() < 300)
        title += u"Une très longue chanson d'été sur la Loire ";
    player.nowPlaying = u"Les Rivières du Nord - " + title;
    for (int i = 0; i < 512; ++i)
        player.fftBins[size_t(i)] = float(0.5 * std::exp(-i / 80.0) + 0.02 * (1 + std::sin(i)));
}

// Every piece of the frame painted, as before damage-only frames.
void drawFrame(benchmark::State &state) {
    prepare();
    player.visualizerMode = state.range(0);
    for (auto _ : state) {
        player.animPhase = float(std::fmod(double(player.animPhase) + 0.06, 1.0));
        drawMainScreenWhole(MainCanvas);
    }
}
BENCHMARK(drawFrame)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

} // namespace

// One playing frame, offscreen or presented in a window: functions of their own so that
// bench/display/instructions.sh can count the instructions of these calls alone.
static int drawnFrames = 0, presentedFrames = 0; // told apart so the two are not merged
[[gnu::noinline]] static bool drawnFrame() {
    ++drawnFrames;
    return drawMainScreen();
}
[[gnu::noinline]] static bool presentedFrame() {
    ++presentedFrames;
    return drawMainScreen();
}

namespace {

// Ticks while playing: a new spectrum and pulse, so the visualizer panel and the badge are
// painted again on the kept backdrop, and nothing else.
void playTicks(benchmark::State &state, bool presented) {
    player.visualizerMode = state.range(0);
    int tick = 0;
    auto nextTick = [&tick] {
        player.animPhase = float(std::fmod(double(player.animPhase) + 0.06, 1.0));
        ++tick;
        for (int i = 0; i < 512; ++i)
            player.fftBins[size_t(i)] =
                float(0.5 * std::exp(-i / 80.0) + 0.02 * (1 + std::sin(i + tick)));
    };
    // A whole frame, then the first tick after it, which presents the whole window: neither is
    // a playing tick.
    drawMainScreen();
    nextTick();
    drawMainScreen();
    for (auto _ : state) {
        nextTick();
        benchmark::DoNotOptimize(presented ? presentedFrame() : drawnFrame());
    }
}

void drawPlayingTick(benchmark::State &state) {
    prepare();
    playTicks(state, false);
}
BENCHMARK(drawPlayingTick)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The fallback when no scaled cover exists: the original is resampled on every frame.
void drawFrameStretchedCover(benchmark::State &state) {
    prepare();
    Image *scaled = player.coverScaled;
    player.coverScaled = nullptr;
    player.visualizerMode = 1;
    for (auto _ : state)
        drawMainScreenWhole(MainCanvas);
    player.coverScaled = scaled;
}
BENCHMARK(drawFrameStretchedCover)->Unit(benchmark::kMicrosecond);

// fitText on a 5,000-character title, first time (nothing remembered yet) for each new text.
void fitHugeTitle(benchmark::State &state) {
    prepare();
    selectFont(player.fonts.titleFont);
    std::u16string huge(5000, u'W');
    char16_t n = 0;
    for (auto _ : state) {
        huge[0] = u'A' + (n++ % 26); // a new text each time
        benchmark::DoNotOptimize(fitText(huge, 640));
    }
}
BENCHMARK(fitHugeTitle)->Unit(benchmark::kMicrosecond);

// The main canvas shown in a window of the player's size, on the screen: its frames are then
// presented as the player's are (on X11 at 1x, the half-size pixels that changed, copied into
// the window). False without a display.
bool showMainCanvas() {
    static int shown = -1;
    if (shown >= 0) return shown == 1;
    shown = 0;
    if (!initToolkit() || !openWindow(MainWindow, 590, 220, u"display_bench", 0) ||
        !createCanvas(MainCanvas, 0, 0, 590, 220))
        return false;
    // The window is on the screen once the toolkit has run for a moment.
    constexpr int mappedTimer = 1;
    addWindowTimer(MainWindow, mappedTimer, 300);
    while (waitWindowEvent() != EventTimer) {
    }
    removeWindowTimer(MainWindow, mappedTimer);
    shown = 1;
    return true;
}

// drawPlayingTick with the frames presented in a window.
void presentPlayingTick(benchmark::State &state) {
    prepare();
    if (!showMainCanvas()) {
        state.SkipWithError("no display: run under scripts/with-test-env");
        return;
    }
    playTicks(state, true);
}
BENCHMARK(presentPlayingTick)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
