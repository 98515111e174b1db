// Cost of a main-screen frame (1180 x 440) per visualizer, whole or damage-only, with a long
// title, a cover and a live stream. The frame timer fires every 80 ms; the goal is under 2 % of it
// (1.6 ms). The audio library is replaced by two small stand-ins (status and waveform) for this
// program only.
#include "base/image.h"
#include "core/player_state.h"
#include "display/layout.h"
#include "display/main_screen.h"
#include "drawing/draw.h"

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

// A tick while playing: a new spectrum and pulse, so the visualizer panel and the badge are
// painted again on the kept backdrop, and nothing else.
void drawPlayingTick(benchmark::State &state) {
    prepare();
    player.visualizerMode = state.range(0);
    drawMainScreen();
    int tick = 0;
    for (auto _ : state) {
        player.animPhase = float(std::fmod(double(player.animPhase) + 0.06, 1.0));
        ++tick;
        for (int i = 0; i < 512; ++i)
            player.fftBins[size_t(i)] =
                float(0.5 * std::exp(-i / 80.0) + 0.02 * (1 + std::sin(i + tick)));
        drawMainScreen();
    }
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

} // namespace

BENCHMARK_MAIN();
