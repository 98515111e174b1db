// The audio output: one float32 stereo 44100 Hz stream to the default PulseAudio (or PipeWire)
// sink, fed from the sound server's own thread, which mixes the playing channels, ramps their
// volume and keeps a mono history of what each one played for the spectrum and waveform.
#include "audiolib/bass.h"
#include "audiolib/channel.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr size_t chunkFrames = 4096; // frames mixed per pass of the write callback
constexpr int targetLatencyMs = 100;
constexpr int64_t connectLimitNs = 5000LL * 1000000;
// Pauses between attempts to reach a sound server that went away: short, because the listener
// expects the sound back within a few seconds of it returning, and a refused local connection
// costs nothing.
constexpr pa_usec_t firstRetryUs = 250000;
constexpr pa_usec_t lastRetryUs = 2000000;
// How long the stream stays, corked, after the last channel stopped (or after BASS_Init) before
// it is closed. A sink that has had no stream for a while may render in long blocks (a
// PulseAudio null sink without suspend-on-idle: 2 s) and a new stream then waits up to one
// block for its first sound, where an uncorked one is heard at once; so a stop followed by a
// quick play keeps the quick start, and a stopped player costs nothing after this.
constexpr pa_usec_t closeAfterUs = 5000000;

// The output device. Every field is guarded by the main loop's lock (the output lock), except
// loop itself, which lives from outputOpen to outputClose.
struct Output {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;      // open while some channel plays, and closeAfterUs after
    bool corked = false;              // the stream is corked: nothing plays
    pa_time_event *closing = nullptr; // closes the corked stream closeAfterUs after the last stop
    pa_time_event *retry = nullptr;   // a pending attempt to reach the sound server again
    pa_usec_t retryUs = firstRetryUs; // pause before the next such attempt
    std::vector<std::shared_ptr<Channel>> channels; // channels in the mix
    uint64_t framesWritten = 0;                     // device frames handed to the server
    std::vector<float> scratch;                     // chunkFrames stereo frames of one channel
};

// Never destroyed: a program that exits without BASS_Free still has the sound server's thread
// running in the mix while static destructors run.
Output &out = *new Output;
std::atomic<bool> isOpen{false};
std::atomic<bool> outputLost{false};

void mixChannel(Channel &ch, float *mix, size_t frames, uint64_t position) {
    size_t got = 0;
    const uint64_t readFrom = ch.ring.read.load(std::memory_order_relaxed);
    if (ch.playback.load() == PlaybackPlaying) {
        primeIfReady(ch);
        if (ch.primed.load()) {
            got = ringRead(ch.ring, out.scratch.data(), frames);
            // Ran dry: keep quiet until a full pre-buffer is back, instead of stuttering.
            if (got < frames) ch.primed = false;
        }
    }
    metaMixed(ch, readFrom, got, position);
    const float target = ch.targetVolume.load();
    for (size_t i = 0; i < frames; i++) {
        float left = i < got ? out.scratch[2 * i] : 0.0f;
        float right = i < got ? out.scratch[2 * i + 1] : 0.0f;
        // The history is what was played before the volume: the analysis ignores the volume.
        ch.heard[(position + i) % heardFrames] = (left + right) * 0.5f;
        if (ch.volume < target)
            ch.volume = std::min(target, ch.volume + volumeStepPerFrame);
        else if (ch.volume > target)
            ch.volume = std::max(target, ch.volume - volumeStepPerFrame);
        mix[2 * i] += left * ch.volume;
        mix[2 * i + 1] += right * ch.volume;
    }
}

// Called by the server thread with the lock held whenever the server wants more audio; writes
// until the whole request is met, so the server never plays a hole we left.
void writeRequested(pa_stream *stream, size_t bytes, void *) {
    if (stream != out.stream) return;
    while (bytes >= 2 * sizeof(float)) {
        size_t size = std::min(bytes, chunkFrames * 2 * sizeof(float));
        void *data = nullptr;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
        size_t frames = std::min(size / (2 * sizeof(float)), chunkFrames);
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        float *mix = static_cast<float *>(data);
        std::memset(mix, 0, frames * 2 * sizeof(float));
        for (const std::shared_ptr<Channel> &ch : out.channels)
            mixChannel(*ch, mix, frames, out.framesWritten);
        if (pa_stream_write(stream, data, frames * 2 * sizeof(float), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            return;
        out.framesWritten += frames;
        bytes -= std::min(bytes, frames * 2 * sizeof(float));
    }
}

void stopTimer(pa_time_event *&event);

void closeStream() {
    if (!out.stream) return;
    stopTimer(out.closing); // nothing left to close
    pa_stream_set_state_callback(out.stream, nullptr, nullptr);
    pa_stream_set_write_callback(out.stream, nullptr, nullptr);
    pa_stream_disconnect(out.stream);
    pa_stream_unref(out.stream);
    out.stream = nullptr;
}

void retryNow(pa_mainloop_api *api, pa_time_event *event, const struct timeval *, void *);

// Lock held: whether some channel is playing, i.e. whether the stream to the sound server is
// wanted uncorked.
bool somethingPlays() {
    return std::any_of(out.channels.begin(), out.channels.end(),
                       [](const auto &ch) { return ch->playback.load() == PlaybackPlaying; });
}

// Lock held: a one-shot timer on the server thread.
pa_time_event *startTimer(pa_usec_t us, pa_time_event_cb_t callback) {
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), us);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(out.loop);
    return api->time_new(api, &when, callback, nullptr);
}

void stopTimer(pa_time_event *&event) {
    if (!event) return;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(out.loop);
    api->time_free(event);
    event = nullptr;
}

// Lock held: tries to reach the sound server again after the current pause, unless an attempt
// is already pending or nothing plays (then the next BASS_ChannelPlay tries at once).
void scheduleRetry() {
    if (out.retry || !out.loop || !somethingPlays()) return;
    out.retry = startTimer(out.retryUs, retryNow);
    out.retryUs = std::min(out.retryUs * 2, lastRetryUs);
}

// The stream changed state. Once the output is open, a stream that fails (the sound server
// went away, or dropped us) is closed and, while something plays, tried again; one that becomes
// ready after such a loss starts its channels afresh from live audio, not from what piled up
// meanwhile.
void streamStateChanged(pa_stream *stream, void *) {
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (isOpen.load() && stream == out.stream) {
        if (state == PA_STREAM_READY) {
            if (outputLost.exchange(false))
                for (const std::shared_ptr<Channel> &ch : out.channels)
                    dropBuffered(*ch);
            out.retryUs = firstRetryUs;
            outputUpdateStream(); // corks it if nothing plays any more
        } else if (!PA_STREAM_IS_GOOD(state)) {
            outputLost = true;
            closeStream();
            scheduleRetry();
        }
    }
    pa_threaded_mainloop_signal(out.loop, 0);
}

// Lock held: opens the playback stream on the ready context, corked (nothing to play yet) or
// not. False when it cannot even start.
bool openStream(bool corked) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(outputRate), 2};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(targetLatencyMs * 1000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    out.stream = pa_stream_new(out.context, "Koveline stream", &spec, nullptr);
    if (!out.stream) return false;
    out.corked = corked;
    pa_stream_set_state_callback(out.stream, streamStateChanged, nullptr);
    pa_stream_set_write_callback(out.stream, writeRequested, nullptr);
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                PA_STREAM_AUTO_TIMING_UPDATE | (corked ? PA_STREAM_START_CORKED : 0);
    if (pa_stream_connect_playback(out.stream, nullptr, &attr, pa_stream_flags_t(flags), nullptr,
                                   nullptr) < 0) {
        closeStream();
        return false;
    }
    return true;
}

void contextStateChanged(pa_context *context, void *) {
    pa_context_state_t state = pa_context_get_state(context);
    if (isOpen.load() && context == out.context) {
        if (state == PA_CONTEXT_READY) {
            out.retryUs = firstRetryUs;
            outputUpdateStream();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            outputLost = true;
            closeStream();
            scheduleRetry();
        }
    }
    pa_threaded_mainloop_signal(out.loop, 0);
}

void dropContext();

// Lock held: connects a new context to the sound server (dropping a dead one); its state
// callback carries on.
bool connectContext() {
    dropContext();
    out.context = pa_context_new(pa_threaded_mainloop_get_api(out.loop), "Koveline");
    if (!out.context) return false;
    pa_context_set_state_callback(out.context, contextStateChanged, nullptr);
    // No autospawn: without a running server the answer is a quick, clear failure.
    return pa_context_connect(out.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

void dropContext() {
    if (!out.context) return;
    pa_context_set_state_callback(out.context, nullptr, nullptr);
    pa_context_disconnect(out.context);
    pa_context_unref(out.context);
    out.context = nullptr;
}

// The retry timer, on the server thread with the lock held: a new connection to the sound
// server when the old one is gone, else a new stream, if one is still wanted.
void retryNow(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    stopTimer(out.retry);
    outputUpdateStream();
}

// The closing timer, on the server thread with the lock held: nothing has played for
// closeAfterUs; the sound server is left with nothing of ours to mix or keep time for.
void closeNow(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    stopTimer(out.closing);
    if (!somethingPlays()) closeStream();
}

// Polls a state until it settles or `end` (steady ns) passes, with the lock held between
// looks; true when ready.
template <typename Ready, typename Failed> bool waitFor(int64_t end, Ready ready, Failed failed) {
    for (;;) {
        pa_threaded_mainloop_lock(out.loop);
        bool isReady = ready(), hasFailed = failed();
        pa_threaded_mainloop_unlock(out.loop);
        if (isReady) return true;
        if (hasFailed || steadyNanoseconds() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void releaseOutput() {
    if (out.loop) {
        pa_threaded_mainloop_stop(out.loop);
        stopTimer(out.retry);
        stopTimer(out.closing);
    }
    closeStream();
    dropContext();
    if (out.loop) pa_threaded_mainloop_free(out.loop);
    out.loop = nullptr;
    out.channels.clear();
    out.framesWritten = 0;
    out.retryUs = firstRetryUs;
}

} // namespace

size_t ringFill(const FrameRing &ring) {
    return size_t(ring.written.load(std::memory_order_acquire) -
                  ring.read.load(std::memory_order_acquire));
}

size_t ringWrite(FrameRing &ring, const float *frames, size_t count) {
    uint64_t w = ring.written.load(std::memory_order_relaxed);
    uint64_t r = ring.read.load(std::memory_order_acquire);
    count = std::min(count, ringFrames - size_t(w - r));
    for (size_t i = 0; i < count; i++) {
        size_t at = size_t((w + i) % ringFrames) * 2;
        ring.samples[at] = frames[2 * i];
        ring.samples[at + 1] = frames[2 * i + 1];
    }
    ring.written.store(w + count, std::memory_order_release);
    return count;
}

size_t ringRead(FrameRing &ring, float *frames, size_t count) {
    uint64_t r = ring.read.load(std::memory_order_relaxed);
    uint64_t w = ring.written.load(std::memory_order_acquire);
    count = std::min(count, size_t(w - r));
    for (size_t i = 0; i < count; i++) {
        size_t at = size_t((r + i) % ringFrames) * 2;
        frames[2 * i] = ring.samples[at];
        frames[2 * i + 1] = ring.samples[at + 1];
    }
    ring.read.store(r + count, std::memory_order_release);
    return count;
}

void primeIfReady(Channel &ch) {
    if (ch.primed.load()) return;
    size_t fill = ringFill(ch.ring);
    // While reconnecting no more is coming soon: play out what is left.
    if (fill >= prebufferFrames || (fill > 0 && ch.reconnecting.load())) ch.primed = true;
}

int outputOpen() {
    // One limit for the context and the stream together: BASS_Init promises 5 s in all.
    const int64_t end = steadyNanoseconds() + connectLimitNs;
    out.scratch.assign(chunkFrames * 2, 0.0f);
    out.loop = pa_threaded_mainloop_new();
    if (!out.loop) return BASS_ERR_MEMORY;
    if (!connectContext() || pa_threaded_mainloop_start(out.loop) < 0) {
        int code = out.context ? BASS_ERR_NO_SERVER : BASS_ERR_MEMORY;
        releaseOutput();
        return code;
    }
    bool ready = waitFor(
        end, [] { return pa_context_get_state(out.context) == PA_CONTEXT_READY; },
        [] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(out.context)); });
    if (!ready) {
        releaseOutput();
        return BASS_ERR_NO_SERVER;
    }
    // The stream is opened and waited for here to learn that the server accepts it; it stays
    // corked until a channel plays, and is closed if none does within closeAfterUs.
    pa_threaded_mainloop_lock(out.loop);
    bool started = openStream(true);
    pa_threaded_mainloop_unlock(out.loop);
    ready = started && waitFor(
                           end, [] { return pa_stream_get_state(out.stream) == PA_STREAM_READY; },
                           [] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(out.stream)); });
    if (!ready) {
        releaseOutput();
        return BASS_ERR_OUTPUT;
    }
    pa_threaded_mainloop_lock(out.loop);
    outputLost = false;
    isOpen = true;
    outputUpdateStream();
    pa_threaded_mainloop_unlock(out.loop);
    return 0;
}

void outputClose() {
    isOpen = false;
    releaseOutput();
}

bool outputWasLost() {
    return outputLost.load();
}

void outputLock() {
    pa_threaded_mainloop_lock(out.loop);
}
void outputUnlock() {
    pa_threaded_mainloop_unlock(out.loop);
}

void outputAttach(const std::shared_ptr<Channel> &channel) {
    outputLock();
    channel->heard.assign(heardFrames, 0.0f);
    channel->attachedAt = out.framesWritten;
    out.channels.push_back(channel);
    outputUnlock();
}

void outputDetach(const Channel *channel) {
    outputLock();
    std::erase_if(out.channels,
                  [&](const std::shared_ptr<Channel> &c) { return c.get() == channel; });
    outputUpdateStream();
    outputUnlock();
}

void outputUpdateStream() {
    if (!isOpen.load()) return;
    const bool ready = out.stream && pa_stream_get_state(out.stream) == PA_STREAM_READY;
    if (!somethingPlays()) {
        // Nothing to retry for: the next play tries at once.
        stopTimer(out.retry);
        if (out.stream && !ready) closeStream();
        if (!out.stream) return;
        if (!out.corked) {
            // What the server still holds of the stopped channel goes (about 100 ms).
            if (pa_operation *op = pa_stream_flush(out.stream, nullptr, nullptr))
                pa_operation_unref(op);
            if (pa_operation *op = pa_stream_cork(out.stream, 1, nullptr, nullptr))
                pa_operation_unref(op);
            out.corked = true;
        }
        if (!out.closing) out.closing = startTimer(closeAfterUs, closeNow);
        return;
    }
    stopTimer(out.closing);
    if (ready && out.corked) {
        // The silence written while corked goes, so the first sound does not queue behind it.
        if (pa_operation *op = pa_stream_flush(out.stream, nullptr, nullptr))
            pa_operation_unref(op);
        if (pa_operation *op = pa_stream_cork(out.stream, 0, nullptr, nullptr))
            pa_operation_unref(op);
        out.corked = false;
    }
    if (out.stream || out.retry) return;
    if (!out.context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(out.context))) {
        outputLost = true;
        if (!connectContext()) scheduleRetry();
        return;
    }
    if (pa_context_get_state(out.context) != PA_CONTEXT_READY) return; // its callback carries on
    if (!openStream(false)) {
        outputLost = true;
        scheduleRetry();
    }
}

void dropBuffered(Channel &channel) {
    channel.ring.read.store(channel.ring.written.load(std::memory_order_acquire),
                            std::memory_order_release);
    channel.primed = false;
}

uint64_t outputHeardFrame() {
    // The stream's latency (interpolated between the server's timing reports) is how far
    // behind the last frame written the listener is now; it stays right across flushes, corks
    // and new streams, which restart the stream's own play clock. Until a report has come (a
    // new or just flushed stream), assume what we asked for plus the sink's last known latency.
    uint64_t oldest = out.framesWritten > heardFrames - analysisFrames - chunkFrames
                          ? out.framesWritten - (heardFrames - analysisFrames - chunkFrames)
                          : 0;
    // With no stream playing everything written has been heard.
    uint64_t heard = out.framesWritten;
    if (out.stream && !out.corked) {
        pa_usec_t latency = pa_usec_t(targetLatencyMs) * 1000;
        if (const pa_timing_info *timing = pa_stream_get_timing_info(out.stream))
            latency += timing->sink_usec;
        int negative = 0;
        if (pa_stream_get_latency(out.stream, &latency, &negative) == 0 && negative) latency = 0;
        heard -= std::min<uint64_t>(out.framesWritten, latency * outputRate / 1000000);
    }
    // The history only reaches so far back.
    return std::max(heard, oldest);
}
