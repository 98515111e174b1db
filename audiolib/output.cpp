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

// Frames mixed per pass of the write callback, and so the most in one block of the sound
// server's shared memory, which PulseAudio caps at 64 KiB (about 8000 frames). Each block
// written costs a message back once the server has played it: at 4096 frames a request of the
// 400 ms buffer took two blocks, and their releases woke the sound thread and the server twice
// as often (the sound thread 25 times a second, now 14; the server 57, now 40).
constexpr size_t chunkFrames = 16384;
constexpr size_t frameBytes = 2 * sizeof(float);
// The buffer asked of the sound server, sized for a radio player: what the server holds
// (device latency included), the least it asks for at a time, and how much it waits for before
// it starts. The server then asks for audio about 7 times a second instead of 40 (a 100 ms
// buffer left it about 25 ms of device latency), and its wake-ups for us fell from about 170 a
// second to 70 on a PulseAudio null sink. Nothing the listener does waits for this buffer: the
// first sound starts as soon as it is written (the server starts after 10 ms), a stop flushes
// it, a volume change and a stop beside another stream rewrite it (outputRewrite), and the
// spectrum is taken at the server's play clock.
constexpr int bufferMs = 400;
constexpr int minRequestMs = 140;
constexpr int serverPrebufferMs = 10;
// While the server wants audio that no channel has yet (pre-buffering, a reconnection, a ring
// that the network thread is about to fill) the output looks again this often; it writes no
// silence meanwhile, so that the first sound is not queued behind any.
constexpr pa_usec_t waitForAudioUs = 20000;
// The least wait before a title due to be heard is looked at again: the play clock is
// interpolated, and a timer that fires a little early must not spin.
constexpr pa_usec_t titleRecheckUs = 2000;
// A rewrite begins this far after what the device has already taken, and repeats the old mix
// for its first rewriteGuardFrames before the new volume's ramp starts: a server that takes
// the rewrite late (a loaded machine) switches to it where both are still the same, never in
// the middle of a ramp, so that no step is heard.
constexpr uint64_t rewriteLeadFrames = uint64_t(outputRate) * 5 / 1000;
constexpr uint64_t rewriteGuardFrames = uint64_t(outputRate) * 20 / 1000;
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
    pa_stream *stream = nullptr;       // open while some channel plays, and closeAfterUs after
    bool corked = false;               // the stream is corked: nothing plays
    pa_time_event *closing = nullptr;  // closes the corked stream closeAfterUs after the last stop
    pa_time_event *retry = nullptr;    // a pending attempt to reach the sound server again
    pa_time_event *waiting = nullptr;  // looks again for audio the server asked for and lacks
    pa_time_event *titleDue = nullptr; // makes a title current when its audio is heard
    bool drained = true;               // the server played all we wrote (underflow, flush, open)
    uint64_t rewriteFloor = 0;         // device frame of the last flush or open: held from there
    pa_usec_t retryUs = firstRetryUs;  // pause before the next such attempt
    std::vector<std::shared_ptr<Channel>> channels; // channels in the mix
    uint64_t framesWritten = 0;                     // device frames handed to the server
    std::vector<float> scratch;                     // chunkFrames stereo frames of one channel
};

// Never destroyed: a program that exits without BASS_Free still has the sound server's thread
// running in the mix while static destructors run.
Output &out = *new Output;
std::atomic<bool> isOpen{false};
std::atomic<bool> outputLost{false};

// Mixes frames of the channel at device frame position: its ring's audio while it plays and is
// primed (what the ring lacks is silence), ramped towards its volume, and keeps what it played
// for the spectrum and for a later rewrite. Returns the device frame at which its next title
// placed on the device is heard, or noMetaDue.
uint64_t mixChannel(Channel &ch, float *mix, size_t frames, uint64_t position) {
    size_t got = 0;
    const uint64_t readFrom = ch.ring.read.load(std::memory_order_relaxed);
    if (ch.playback.load() == PlaybackPlaying && ch.primed.load())
        got = ringRead(ch.ring, out.scratch.data(), frames);
    const uint64_t titleDue = metaMixed(ch, readFrom, got, position);
    const float target = ch.targetVolume.load();
    for (size_t i = 0; i < frames; i++) {
        float left = i < got ? out.scratch[2 * i] : 0.0f;
        float right = i < got ? out.scratch[2 * i + 1] : 0.0f;
        // The history is what was played before the volume: the analysis ignores the volume.
        ch.heard[(position + i) % heardFrames] = (left + right) * 0.5f;
        size_t slot = size_t((position + i) % rewriteFrames);
        ch.mixed[2 * slot] = left;
        ch.mixed[2 * slot + 1] = right;
        if (ch.volume < target)
            ch.volume = std::min(target, ch.volume + volumeStepPerFrame);
        else if (ch.volume > target)
            ch.volume = std::max(target, ch.volume - volumeStepPerFrame);
        ch.gains[slot] = ch.volume;
        mix[2 * i] += left * ch.volume;
        mix[2 * i + 1] += right * ch.volume;
    }
    return titleDue;
}

void stopTimer(pa_time_event *&event);
pa_time_event *startTimer(pa_usec_t us, pa_time_event_cb_t callback);
void waitedForAudio(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *);
void scheduleTitle(uint64_t due);

// Called by the server thread with the lock held whenever the server wants more audio (and by
// the waiting timer): writes as much of the request as the playing channels have audio for.
// Nothing is written while none has any: the server then plays out what it holds and waits,
// and the first audio that comes is heard at once instead of after queued silence.
void writeRequested(pa_stream *stream, size_t bytes, void *) {
    if (stream != out.stream) return;
    bool playing = false;
    size_t available = 0;
    for (const std::shared_ptr<Channel> &ch : out.channels) {
        if (ch->playback.load() != PlaybackPlaying) continue;
        playing = true;
        primeIfReady(*ch);
        if (ch->primed.load()) available = std::max(available, ringFill(ch->ring));
    }
    uint64_t titleDue = noMetaDue;
    bool wrote = false;
    while (bytes >= frameBytes && available > 0) {
        size_t size = std::min(bytes, std::min(available, chunkFrames) * frameBytes);
        void *data = nullptr;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
        size_t frames = std::min({size / frameBytes, chunkFrames, available});
        if (frames == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        float *mix = static_cast<float *>(data);
        std::memset(mix, 0, frames * frameBytes);
        titleDue = noMetaDue;
        for (const std::shared_ptr<Channel> &ch : out.channels)
            titleDue = std::min(titleDue, mixChannel(*ch, mix, frames, out.framesWritten));
        wrote = true;
        if (pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            scheduleTitle(titleDue);
            return;
        }
        out.framesWritten += frames;
        out.drained = false;
        bytes -= std::min(bytes, frames * frameBytes);
        available -= frames;
    }
    if (wrote) scheduleTitle(titleDue);
    if (playing && bytes >= frameBytes && !out.waiting)
        out.waiting = startTimer(waitForAudioUs, waitedForAudio);
}

// Lock held: writes what the server asked for and has not had yet, as far as there is audio.
void writeWanted() {
    if (!out.stream || out.corked || pa_stream_get_state(out.stream) != PA_STREAM_READY) return;
    size_t writable = pa_stream_writable_size(out.stream);
    if (writable != size_t(-1)) writeRequested(out.stream, writable, nullptr);
}

// The waiting timer, on the server thread with the lock held: the rest of the server's request.
void waitedForAudio(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    stopTimer(out.waiting);
    writeWanted();
}

// The title timer, on the server thread with the lock held: makes current the titles whose
// audio is heard now, and waits for the next one.
void titleHeard(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    stopTimer(out.titleDue);
    uint64_t due = noMetaDue;
    for (const std::shared_ptr<Channel> &ch : out.channels)
        due = std::min(due, metaMixed(*ch, 0, 0, 0));
    scheduleTitle(due);
}

// Lock held: a title placed on the device becomes current when its audio is heard, not at the
// next write, which may come a whole minimum request (140 ms) later.
void scheduleTitle(uint64_t due) {
    stopTimer(out.titleDue);
    if (due == noMetaDue) return;
    uint64_t heard = outputHeardFrame();
    pa_usec_t us = due > heard ? pa_usec_t((due - heard) * 1000000 / outputRate) : 0;
    out.titleDue = startTimer(std::max(us, titleRecheckUs), titleHeard);
}

// The server played everything we wrote: each playing channel has run dry and keeps quiet
// until a whole pre-buffer is back (or, while reconnecting, whatever is left), instead of
// stuttering on every packet that comes in.
void underflowed(pa_stream *stream, void *) {
    if (stream != out.stream) return;
    out.drained = true;
    for (const std::shared_ptr<Channel> &ch : out.channels)
        ch->primed = false;
}

void closeStream() {
    if (!out.stream) return;
    stopTimer(out.closing); // nothing left to close
    stopTimer(out.waiting);
    pa_stream_set_state_callback(out.stream, nullptr, nullptr);
    pa_stream_set_write_callback(out.stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(out.stream, nullptr, nullptr);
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
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMs) * 1000, &spec));
    attr.prebuf = uint32_t(pa_usec_to_bytes(pa_usec_t(serverPrebufferMs) * 1000, &spec));
    attr.minreq = uint32_t(pa_usec_to_bytes(pa_usec_t(minRequestMs) * 1000, &spec));
    attr.fragsize = uint32_t(-1);
    out.stream = pa_stream_new(out.context, "Koveline stream", &spec, nullptr);
    if (!out.stream) return false;
    out.corked = corked;
    out.drained = true;
    out.rewriteFloor = out.framesWritten;
    pa_stream_set_state_callback(out.stream, streamStateChanged, nullptr);
    pa_stream_set_write_callback(out.stream, writeRequested, nullptr);
    pa_stream_set_underflow_callback(out.stream, underflowed, nullptr);
    // The play clock may go back. A stream opened corked at start-up, with nothing written,
    // comes out of the cork with its interpolated clock at the time it has been open (seconds
    // ahead of what it played); held monotonic, the clock stayed there until real time caught
    // up, so for the first second or two of the first station everything written counted as
    // heard and the spectrum ran 200-300 ms ahead of the sound. Not held, the first timing
    // report puts it right, a few tens of milliseconds after play.
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC |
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
        stopTimer(out.waiting);
        stopTimer(out.titleDue);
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
    channel->mixed.assign(rewriteFrames * 2, 0.0f);
    channel->gains.assign(rewriteFrames, channel->volume);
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
            // What the server still holds of the stopped channel goes (up to the whole buffer).
            if (pa_operation *op = pa_stream_flush(out.stream, nullptr, nullptr))
                pa_operation_unref(op);
            out.drained = true;
            out.rewriteFloor = out.framesWritten;
            if (pa_operation *op = pa_stream_cork(out.stream, 1, nullptr, nullptr))
                pa_operation_unref(op);
            out.corked = true;
        }
        if (!out.closing) out.closing = startTimer(closeAfterUs, closeNow);
        return;
    }
    stopTimer(out.closing);
    if (ready && out.corked) {
        // Nothing is written while corked; the flush makes sure the first sound queues behind
        // nothing.
        if (pa_operation *op = pa_stream_flush(out.stream, nullptr, nullptr))
            pa_operation_unref(op);
        out.drained = true;
        out.rewriteFloor = out.framesWritten;
        if (pa_operation *op = pa_stream_cork(out.stream, 0, nullptr, nullptr))
            pa_operation_unref(op);
        out.corked = false;
    }
    // The server asked for its buffer long ago, when nothing played: write it now.
    if (ready) writeWanted();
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

namespace {

// Lock held: how many frames written to the server are not heard yet: what it holds plus the
// device's latency (interpolated between the server's timing reports).
uint64_t framesNotHeard() {
    if (!out.stream || out.corked || out.drained) return 0;
    // Until a report has come (a new or just flushed stream), assume the whole buffer plus the
    // sink's last known latency.
    pa_usec_t latency = pa_usec_t(bufferMs) * 1000;
    if (const pa_timing_info *timing = pa_stream_get_timing_info(out.stream))
        latency += timing->sink_usec;
    int negative = 0;
    if (pa_stream_get_latency(out.stream, &latency, &negative) == 0 && negative) latency = 0;
    return std::min<uint64_t>(out.framesWritten, latency * outputRate / 1000000);
}

} // namespace

uint64_t outputHeardFrame() {
    // The stream's latency is how far behind the last frame written the listener is now; it
    // stays right across flushes, corks and new streams, which restart the stream's own play
    // clock. With no stream playing, or one that ran dry, everything written has been heard.
    uint64_t oldest = out.framesWritten > heardFrames - analysisFrames - chunkFrames
                          ? out.framesWritten - (heardFrames - analysisFrames - chunkFrames)
                          : 0;
    uint64_t heard = out.framesWritten - framesNotHeard();
    // The history only reaches so far back.
    return std::max(heard, oldest);
}

bool outputIsDrained() {
    return out.drained;
}

void outputRewrite() {
    if (!out.stream || out.corked || out.drained ||
        pa_stream_get_state(out.stream) != PA_STREAM_READY)
        return;
    const uint64_t end = out.framesWritten;
    // From a little after what is heard now; never before what the server holds, nor before
    // the history (the volume of the frame before the first one rewritten is needed too).
    // The device's own latency is what the server has already mixed for it (a null sink, and
    // devices that cannot rewind, keep it): the rewrite starts after that.
    uint64_t device = 0;
    if (const pa_timing_info *timing = pa_stream_get_timing_info(out.stream))
        device = timing->sink_usec * outputRate / 1000000;
    uint64_t from = end - framesNotHeard() + device + rewriteLeadFrames;
    from = std::max(from, out.rewriteFloor);
    if (end >= rewriteFrames) from = std::max(from, end - rewriteFrames + 1);
    if (from == 0) from = 1;
    if (from >= end) return;
    for (const std::shared_ptr<Channel> &ch : out.channels)
        ch->volume = ch->gains[(from - 1) % rewriteFrames];
    // Written over what the server holds: a seek back from its write index, then on from there.
    int64_t offset = -int64_t((end - from) * frameBytes);
    uint64_t at = from;
    while (at < end) {
        size_t size = size_t(std::min<uint64_t>(end - at, chunkFrames)) * frameBytes;
        void *data = nullptr;
        if (pa_stream_begin_write(out.stream, &data, &size) < 0 || !data) break;
        size_t frames = std::min<size_t>(size / frameBytes, size_t(end - at));
        if (frames == 0) {
            pa_stream_cancel_write(out.stream);
            break;
        }
        float *mix = static_cast<float *>(data);
        std::memset(mix, 0, frames * frameBytes);
        for (const std::shared_ptr<Channel> &ch : out.channels) {
            const bool playing = ch->playback.load() == PlaybackPlaying;
            const float target = ch->targetVolume.load();
            for (size_t i = 0; i < frames; i++) {
                size_t slot = size_t((at + i) % rewriteFrames);
                // A channel that no longer plays is gone from what the server holds, for good.
                if (!playing) ch->mixed[2 * slot] = ch->mixed[2 * slot + 1] = 0.0f;
                if (at + i < from + rewriteGuardFrames)
                    ch->volume = ch->gains[slot];
                else if (ch->volume < target)
                    ch->volume = std::min(target, ch->volume + volumeStepPerFrame);
                else if (ch->volume > target)
                    ch->volume = std::max(target, ch->volume - volumeStepPerFrame);
                ch->gains[slot] = ch->volume;
                mix[2 * i] += ch->mixed[2 * slot] * ch->volume;
                mix[2 * i + 1] += ch->mixed[2 * slot + 1] * ch->volume;
            }
        }
        if (pa_stream_write(out.stream, data, frames * frameBytes, nullptr, offset,
                            PA_SEEK_RELATIVE) < 0)
            break;
        offset = 0;
        at += frames;
    }
    // Cut short (the server refused a write): the server's write index is where we stopped.
    if (at > from) out.framesWritten = at;
}
