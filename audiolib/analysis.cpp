// The spectrum and waveform taps: reading the played history at the heard position, and a
// Hann-windowed real FFT (libavutil's av_tx) scaled so that a full-scale sine reads 0.5.
#include "audiolib/analysis.h"
#include "sound_output/channel.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// One transform for the whole process, built on first use; its buffers are reused under the
// mutex because an av_tx context must not run twice at once.
struct Transform {
    std::mutex mutex;
    AVTXContext *context = nullptr;
    av_tx_fn run = nullptr;
    float *input = nullptr;           // analysisFrames windowed samples
    AVComplexFloat *output = nullptr; // analysisFrames / 2 + 1 bins
    float window[analysisFrames];
    bool failed = false;
};

Transform transform;

bool setUpTransform() {
    if (transform.context) return true;
    if (transform.failed) return false;
    float scale = 1.0f;
    transform.input = static_cast<float *>(av_malloc(analysisFrames * sizeof(float)));
    transform.output =
        static_cast<AVComplexFloat *>(av_malloc((analysisFrames / 2 + 1) * sizeof(AVComplexFloat)));
    if (!transform.input || !transform.output ||
        av_tx_init(&transform.context, &transform.run, AV_TX_FLOAT_RDFT, 0, analysisFrames, &scale,
                   0) < 0) {
        av_freep(&transform.input);
        av_freep(&transform.output);
        transform.context = nullptr;
        transform.failed = true;
        return false;
    }
    for (size_t i = 0; i < analysisFrames; i++)
        transform.window[i] =
            float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / analysisFrames));
    return true;
}

} // namespace

void copyHeardFrames(Channel &channel, float *frames) {
    outputLock();
    uint64_t end = outputHeardFrame();
    // A channel waiting for audio while the server has played out all it had is heard as
    // silence, not as the last frames it played before it ran dry.
    const bool quiet = outputIsDrained() && !channel.primed.load();
    for (size_t i = 0; i < analysisFrames; i++) {
        uint64_t at = end - analysisFrames + i; // may wrap below 0: then it is before attachedAt
        bool played = !quiet && end >= analysisFrames - i && at >= channel.attachedAt;
        frames[i] = played ? channel.heard[at % heardFrames] : 0.0f;
    }
    outputUnlock();
}

bool computeSpectrum(const float *frames, float *out) {
    std::lock_guard<std::mutex> lock(transform.mutex);
    if (!setUpTransform()) return false;
    for (size_t i = 0; i < analysisFrames; i++)
        transform.input[i] = frames[i] * transform.window[i];
    transform.run(transform.context, transform.output, transform.input, sizeof(float));
    for (size_t k = 0; k < spectrumBins; k++) {
        double re = transform.output[k].re, im = transform.output[k].im;
        out[k] = float(std::sqrt(re * re + im * im) * 2.0 / analysisFrames);
    }
    return true;
}
