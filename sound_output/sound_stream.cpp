// The output's stream to the sound server: one float32 stereo 44100 Hz stream to the default
// PulseAudio (or PipeWire) sink, its connection and its state (corked, playing, lost), kept
// only while something plays, and the write callback that asks the mixer for what it wants.
// The top of the output: the calls the rest of the library makes on it come here, and it calls
// the mixer and the play clock, never the other way round.
#include "sound_output/output.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Uncorks (or opens, with a new connection to the sound server first when it went away) the
// stream when some channel plays; when none does, corks and flushes it, and closes it 5 s later,
// so that a stopped player leaves the sound server nothing to mix and has no timer of its own:
// no attempt to reach a lost server is made until something plays again.
void outputUpdateStream() REQUIRES(outputMutex);
// Mixes again, from a little after what is heard now, the audio the sound server holds but has
// not played, with each channel's current volume (reached by the usual ramp from the volume it
// had there) and without the channels that no longer play; the server replaces what it held by
// it. A volume change or a stop is then heard within about 30 ms instead of after the buffer.
void outputRewrite() REQUIRES(outputMutex);

// The buffer asked of the sound server, sized for a radio player: what the server holds
// (device latency included), the least it asks for at a time, and how much it waits for before
// it starts. Nothing the listener does waits for this buffer: the first sound starts as soon as
// it is written (the server starts after 10 ms), a stop flushes it, a volume change and a stop
// beside another stream rewrite it (outputRewrite), and the spectrum is taken at the server's
// play clock. docs/performance.md has what it costs and saves. (bufferMs is in output.h: the play
// clock counts it as not heard until the server reports its timing.)
constexpr int minRequestMs = 140;
constexpr int serverPrebufferMs = 10;
// While the server wants audio that no channel has yet (pre-buffering, a reconnection, a ring
// that the network thread is about to fill) the output looks again this often; it writes no
// silence meanwhile, so that the first sound is not queued behind any.
constexpr pa_usec_t waitForAudioUs = 20000;
// A rewrite begins this far after what the device has already taken (the mixer repeats the old
// mix for its first rewriteGuardFrames).
constexpr uint64_t rewriteLeadFrames = uint64_t(outputRate) * 5 / 1000;
constexpr auto connectLimit = std::chrono::seconds(5);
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

bool isOpen() {
    return soundOutput.state.load() != OutputClosed;
}

bool streamReady() REQUIRES(outputMutex) {
    return soundOutput.stream && pa_stream_get_state(soundOutput.stream) == PA_STREAM_READY;
}

void waitedForAudio(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *);

// Called by the server thread with the lock held whenever the server wants more audio (and by
// the waiting timer): writes as much of the request as the playing channels have audio for.
// Nothing is written while none has any: the server then plays out what it holds and waits,
// and the first audio that comes is heard at once instead of after queued silence.
void writeRequested(pa_stream *stream, size_t bytes, void *) {
    outputLockHeld();
    if (stream != soundOutput.stream) return;
    const bool playing = somethingPlays();
    size_t available = framesReady();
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
        titleDue = mixFrames(static_cast<float *>(data), frames, soundOutput.framesWritten);
        wrote = true;
        if (pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            scheduleTitle(titleDue);
            return;
        }
        soundOutput.framesWritten += frames;
        if (soundOutput.state.load() == OutputDrained) soundOutput.state = OutputPlaying;
        bytes -= std::min(bytes, frames * frameBytes);
        available -= frames;
    }
    if (wrote) scheduleTitle(titleDue);
    if (playing && bytes >= frameBytes && !soundOutput.timers.waiting)
        soundOutput.timers.waiting = startTimer(waitForAudioUs, waitedForAudio);
}

// Writes what the server asked for and has not had yet, as far as there is audio.
void writeWanted() REQUIRES(outputMutex) {
    if (!streamReady() || soundOutput.state.load() == OutputCorked) return;
    size_t writable = pa_stream_writable_size(soundOutput.stream);
    if (writable != size_t(-1)) writeRequested(soundOutput.stream, writable, nullptr);
}

// The waiting timer: the rest of the server's request.
void waitedForAudio(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    outputLockHeld();
    stopTimer(soundOutput.timers.waiting);
    writeWanted();
}

// The server played everything we wrote.
void underflowed(pa_stream *stream, void *) {
    outputLockHeld();
    if (stream != soundOutput.stream) return;
    if (soundOutput.state.load() == OutputPlaying) soundOutput.state = OutputDrained;
    unprimeAll();
}

void closeStream() REQUIRES(outputMutex) {
    if (!soundOutput.stream) return;
    stopTimer(soundOutput.timers.closing); // nothing left to close
    stopTimer(soundOutput.timers.waiting);
    pa_stream_set_state_callback(soundOutput.stream, nullptr, nullptr);
    pa_stream_set_write_callback(soundOutput.stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(soundOutput.stream, nullptr, nullptr);
    pa_stream_disconnect(soundOutput.stream);
    pa_stream_unref(soundOutput.stream);
    soundOutput.stream = nullptr;
    if (soundOutput.state.load() != OutputLost && isOpen()) soundOutput.state = OutputIdle;
}

void stopTimers() REQUIRES(outputMutex) {
    stopTimer(soundOutput.timers.retry);
    stopTimer(soundOutput.timers.closing);
    stopTimer(soundOutput.timers.waiting);
}

void retryNow(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *);

// Tries to reach the sound server again after the current pause, unless an attempt is already
// pending or nothing plays (then the next BASS_ChannelPlay tries at once).
void scheduleRetry() REQUIRES(outputMutex) {
    if (soundOutput.timers.retry || !soundOutput.loop || !somethingPlays()) return;
    soundOutput.timers.retry = startTimer(soundOutput.retryUs, retryNow);
    soundOutput.retryUs = std::min(soundOutput.retryUs * 2, lastRetryUs);
}

// The sound server, or our stream, went away.
void lost() REQUIRES(outputMutex) {
    soundOutput.state = OutputLost;
    closeStream();
    scheduleRetry();
}

// The stream changed state. Once the output is open, a stream that fails (the sound server
// went away, or dropped us) is closed and, while something plays, tried again; one that becomes
// ready after such a loss starts its channels afresh from live audio, not from what piled up
// meanwhile.
void streamStateChanged(pa_stream *stream, void *) {
    outputLockHeld();
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (isOpen() && stream == soundOutput.stream) {
        if (state == PA_STREAM_READY) {
            // Only an uncorked stream is opened after a loss.
            if (soundOutput.state.load() == OutputLost) {
                soundOutput.state = OutputDrained;
                dropAllBuffered();
            }
            soundOutput.retryUs = firstRetryUs;
            outputUpdateStream(); // corks it if nothing plays any more
        } else if (!PA_STREAM_IS_GOOD(state)) {
            lost();
        }
    }
    pa_threaded_mainloop_signal(soundOutput.loop, 0);
}

// Opens the playback stream on the ready context, corked (nothing to play yet) or not. False
// when it cannot even start.
bool openStream(bool corked) REQUIRES(outputMutex) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(outputRate), 2};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(bufferMs) * 1000, &spec));
    attr.prebuf = uint32_t(pa_usec_to_bytes(pa_usec_t(serverPrebufferMs) * 1000, &spec));
    attr.minreq = uint32_t(pa_usec_to_bytes(pa_usec_t(minRequestMs) * 1000, &spec));
    attr.fragsize = uint32_t(-1);
    soundOutput.stream = pa_stream_new(soundOutput.context, "Koveline stream", &spec, nullptr);
    if (!soundOutput.stream) return false;
    // Lost stays lost until the new stream is ready; the stream BASS_Init opens is announced
    // once the output is open.
    const OutputState was = soundOutput.state.load();
    if (was != OutputLost && was != OutputClosed)
        soundOutput.state = corked ? OutputCorked : OutputDrained;
    soundOutput.rewriteFloor = soundOutput.framesWritten;
    pa_stream_set_state_callback(soundOutput.stream, streamStateChanged, nullptr);
    pa_stream_set_write_callback(soundOutput.stream, writeRequested, nullptr);
    pa_stream_set_underflow_callback(soundOutput.stream, underflowed, nullptr);
    // The play clock may go back: a stream opened corked comes out of the cork with its
    // interpolated clock at the time it has been open, seconds ahead of what it played; held
    // monotonic, everything written would count as heard until real time caught up. Not held,
    // the first timing report puts it right, a few tens of milliseconds after play.
    int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC |
                PA_STREAM_AUTO_TIMING_UPDATE | (corked ? PA_STREAM_START_CORKED : 0);
    if (pa_stream_connect_playback(soundOutput.stream, nullptr, &attr, pa_stream_flags_t(flags),
                                   nullptr, nullptr) < 0) {
        closeStream();
        return false;
    }
    return true;
}

void contextStateChanged(pa_context *context, void *) {
    outputLockHeld();
    pa_context_state_t state = pa_context_get_state(context);
    if (isOpen() && context == soundOutput.context) {
        if (state == PA_CONTEXT_READY) {
            soundOutput.retryUs = firstRetryUs;
            outputUpdateStream();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            lost();
        }
    }
    pa_threaded_mainloop_signal(soundOutput.loop, 0);
}

void dropContext() REQUIRES(outputMutex) {
    if (!soundOutput.context) return;
    pa_context_set_state_callback(soundOutput.context, nullptr, nullptr);
    pa_context_disconnect(soundOutput.context);
    pa_context_unref(soundOutput.context);
    soundOutput.context = nullptr;
}

// Connects a new context to the sound server (dropping a dead one); its state callback carries
// on.
bool connectContext() REQUIRES(outputMutex) {
    dropContext();
    soundOutput.context =
        pa_context_new(pa_threaded_mainloop_get_api(soundOutput.loop), "Koveline");
    if (!soundOutput.context) return false;
    pa_context_set_state_callback(soundOutput.context, contextStateChanged, nullptr);
    // No autospawn: without a running server the answer is a quick, clear failure.
    return pa_context_connect(soundOutput.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

// The retry timer: a new connection to the sound server when the old one is gone, else a new
// stream, if one is still wanted.
void retryNow(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    outputLockHeld();
    stopTimer(soundOutput.timers.retry);
    outputUpdateStream();
}

// The closing timer: nothing has played for closeAfterUs; the sound server is left with nothing
// of ours to mix or keep time for.
void closeNow(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    outputLockHeld();
    stopTimer(soundOutput.timers.closing);
    if (!somethingPlays()) closeStream();
}

// Drops what the server holds and starts its play clock afresh from what we write next.
void flush() REQUIRES(outputMutex) {
    if (pa_operation *op = pa_stream_flush(soundOutput.stream, nullptr, nullptr))
        pa_operation_unref(op);
    soundOutput.rewriteFloor = soundOutput.framesWritten;
}

void cork(bool corked) REQUIRES(outputMutex) {
    if (pa_operation *op = pa_stream_cork(soundOutput.stream, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    soundOutput.state = corked ? OutputCorked : OutputDrained;
}

// Where the connection to the sound server stands, and where the stream BASS_Init opens on it:
// 1 ready, -1 failed, 0 still on its way.
int contextProgress() REQUIRES(outputMutex) {
    pa_context_state_t state = pa_context_get_state(soundOutput.context);
    return state == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
}

int streamProgress() REQUIRES(outputMutex) {
    pa_stream_state_t state = pa_stream_get_state(soundOutput.stream);
    return state == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(state) ? 0 : -1;
}

// Polls the context's (or the stream's) progress until it settles or `end` passes, with the
// lock held between looks; true when ready.
bool waitFor(std::chrono::steady_clock::time_point end, bool stream) EXCLUDES(outputMutex) {
    for (;;) {
        int progress;
        {
            OutputLock lock;
            progress = stream ? streamProgress() : contextProgress();
        }
        if (progress > 0) return true;
        if (progress < 0 || std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Stops the sound server's thread and lets go of everything; the lock is no more after it.
void releaseOutput() NO_THREAD_SAFETY_ANALYSIS {
    if (soundOutput.loop) {
        pa_threaded_mainloop_stop(soundOutput.loop);
        stopTimers();
        stopTimer(soundOutput.titleDue);
    }
    closeStream();
    dropContext();
    if (soundOutput.loop) pa_threaded_mainloop_free(soundOutput.loop);
    soundOutput.loop = nullptr;
    soundOutput.channels.clear();
    soundOutput.framesWritten = 0;
}

void outputUpdateStream() {
    if (!isOpen()) return;
    const bool ready = streamReady();
    if (!somethingPlays()) {
        // Nothing to retry for: the next play tries at once.
        stopTimer(soundOutput.timers.retry);
        if (soundOutput.stream && !ready) closeStream();
        if (!soundOutput.stream) return;
        if (soundOutput.state.load() != OutputCorked) {
            // What the server still holds of the stopped channel goes (up to the whole buffer).
            flush();
            cork(true);
        }
        if (!soundOutput.timers.closing)
            soundOutput.timers.closing = startTimer(closeAfterUs, closeNow);
        return;
    }
    stopTimer(soundOutput.timers.closing);
    if (ready && soundOutput.state.load() == OutputCorked) {
        // Nothing is written while corked; the flush makes sure the first sound queues behind
        // nothing.
        flush();
        cork(false);
    }
    // The server asked for its buffer long ago, when nothing played: write it now.
    if (ready) writeWanted();
    if (soundOutput.stream || soundOutput.timers.retry) return;
    if (!soundOutput.context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(soundOutput.context))) {
        soundOutput.state = OutputLost;
        if (!connectContext()) scheduleRetry();
        return;
    }
    if (pa_context_get_state(soundOutput.context) != PA_CONTEXT_READY)
        return; // its callback carries on
    if (!openStream(false)) {
        soundOutput.state = OutputLost;
        scheduleRetry();
    }
}

void outputRewrite() {
    if (soundOutput.state.load() != OutputPlaying || !streamReady()) return;
    const uint64_t end = soundOutput.framesWritten;
    // From a little after what is heard now; never before what the server holds, nor before
    // the history (the volume of the frame before the first one rewritten is needed too).
    // The device's own latency is what the server has already mixed for it (a null sink, and
    // devices that cannot rewind, keep it): the rewrite starts after that.
    uint64_t device = 0;
    if (const pa_timing_info *timing = pa_stream_get_timing_info(soundOutput.stream))
        device = timing->sink_usec * outputRate / 1000000;
    uint64_t from = end - framesNotHeard() + device + rewriteLeadFrames;
    from = std::max(from, soundOutput.rewriteFloor);
    if (end >= rewriteFrames) from = std::max(from, end - rewriteFrames + 1);
    if (from == 0) from = 1;
    if (from >= end) return;
    rewindVolumes(from);
    // Written over what the server holds: a seek back from its write index, then on from there.
    int64_t offset = -int64_t((end - from) * frameBytes);
    uint64_t at = from;
    while (at < end) {
        size_t size = size_t(std::min<uint64_t>(end - at, chunkFrames)) * frameBytes;
        void *data = nullptr;
        if (pa_stream_begin_write(soundOutput.stream, &data, &size) < 0 || !data) break;
        size_t frames = std::min<size_t>(size / frameBytes, size_t(end - at));
        if (frames == 0) {
            pa_stream_cancel_write(soundOutput.stream);
            break;
        }
        remixFrames(static_cast<float *>(data), frames, at, from);
        if (pa_stream_write(soundOutput.stream, data, frames * frameBytes, nullptr, offset,
                            PA_SEEK_RELATIVE) < 0)
            break;
        offset = 0;
        at += frames;
    }
    // Cut short (the server refused a write): the server's write index is where we stopped.
    if (at > from) soundOutput.framesWritten = at;
}

} // namespace

OutputFailure outputOpen() {
    // One limit for the context and the stream together: BASS_Init promises 5 s in all.
    const auto end = std::chrono::steady_clock::now() + connectLimit;
    soundOutput.loop = pa_threaded_mainloop_new();
    if (!soundOutput.loop) return OutputFailure::Memory;
    OutputFailure failure = OutputFailure::None;
    {
        OutputLock lock;
        soundOutput.scratch.assign(chunkFrames * 2, 0.0f);
        soundOutput.retryUs = firstRetryUs;
        if (!connectContext())
            failure = soundOutput.context ? OutputFailure::NoServer : OutputFailure::Memory;
    }
    if (failure == OutputFailure::None && pa_threaded_mainloop_start(soundOutput.loop) < 0)
        failure = OutputFailure::NoServer;
    if (failure == OutputFailure::None && !waitFor(end, false)) failure = OutputFailure::NoServer;
    if (failure == OutputFailure::None) {
        // The stream is opened and waited for here to learn that the server accepts it; it
        // stays corked until a channel plays, and is closed if none does within closeAfterUs.
        OutputLock lock;
        if (!openStream(true)) failure = OutputFailure::Refused;
    }
    if (failure == OutputFailure::None && !waitFor(end, true)) failure = OutputFailure::Refused;
    if (failure != OutputFailure::None) {
        releaseOutput();
        return failure;
    }
    OutputLock lock;
    soundOutput.state = OutputCorked;
    outputUpdateStream();
    return OutputFailure::None;
}

void outputClose() {
    soundOutput.state = OutputClosed;
    releaseOutput();
}

bool outputWasLost() {
    return soundOutput.state.load() == OutputLost;
}

bool outputIsDrained() {
    return soundOutput.state.load() != OutputPlaying;
}

void outputDetach(const Channel *channel) {
    OutputLock lock;
    leaveMix(channel);
    outputUpdateStream();
}

void outputPlay(Channel &ch) {
    if (ch.playback.load() == PlaybackPlaying) return;
    startMixing(ch);
    outputUpdateStream();
}

void outputHalt(Channel &ch, Playback playback) {
    // What the listener hears now is the last of the channel: the titles laid with audio after
    // it go with that audio.
    takeBackUnheardTitles(ch, outputHeardFrame());
    stopMixing(ch, playback);
    outputUpdateStream(); // flushes what the server holds when nothing else plays
    outputRewrite();      // else mixes it again without this channel
}

void outputSetVolume(Channel &ch, float volume) {
    ch.targetVolume = volume;
    outputRewrite();
}
