// The output's own record (output.cpp) and the calls its parts make downwards: the sound-server
// stream (sound_stream.cpp) calls the mixer (mixer.cpp) and the play clock with the titles it
// makes current (play_clock.cpp); the mixer calls the play clock; the play clock calls only
// output.cpp. All run on the sound server's thread, or on an api thread, with the output lock
// held. Internal to libbass.so; the rest of the library sees channel.h only.
#pragma once

#include "sound_output/channel.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Frames mixed per pass of the write callback, and so the most in one block of the sound
// server's shared memory. PulseAudio caps a block at 64 KiB, about 8000 frames of float stereo:
// it hands out no more than that per pa_stream_begin_write whatever we ask, so each pass mixes
// at most one block.
inline constexpr size_t chunkFrames = 16384;
inline constexpr size_t frameBytes = 2 * sizeof(float);
// The buffer asked of the sound server (sound_stream.cpp says why this size). Until the server
// reports its timing, the play clock counts all of it as not heard yet.
inline constexpr int bufferMs = 400;

// Where the stream to the sound server stands. One value, read without the lock for
// outputWasLost; written with it.
enum OutputState : int {
    OutputClosed,  // no output: before BASS_Init succeeded, after BASS_Free
    OutputIdle,    // open, with no stream (none played for a while): the next play opens one
    OutputCorked,  // a stream, corked and flushed: nothing plays
    OutputDrained, // a stream, uncorked, that has played all we wrote (just opened, flushed or
                   // uncorked, or it ran dry): nothing of ours is heard
    OutputPlaying, // a stream, uncorked, with audio of ours not yet heard
    OutputLost,    // the sound server or our stream went away: reconnecting while a channel plays
};

// The stream's timers, owned together: each fires once on the sound server's thread.
struct StreamTimers {
    pa_time_event *closing = nullptr; // closes the corked stream a while after the last stop
    pa_time_event *retry = nullptr;   // a pending attempt to reach the sound server again
    pa_time_event *waiting = nullptr; // looks again for audio the server asked for and lacks
};

// The output. Every field but loop and state is guarded by the output lock; loop lives from
// outputOpen to outputClose.
struct Output {
    // Sound-server stream (sound_stream.cpp)
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context GUARDED_BY(outputMutex) = nullptr;
    pa_stream *stream GUARDED_BY(outputMutex) = nullptr; // while some channel plays, and a while
    std::atomic<OutputState> state{OutputClosed};
    StreamTimers timers GUARDED_BY(outputMutex);
    pa_usec_t retryUs GUARDED_BY(outputMutex) = 0;      // pause before the next attempt
    uint64_t rewriteFloor GUARDED_BY(outputMutex) = 0;  // device frame of the last flush or open
    uint64_t framesWritten GUARDED_BY(outputMutex) = 0; // device frames handed to the server
    // Mixer (mixer.cpp)
    std::vector<std::shared_ptr<Channel>> channels GUARDED_BY(outputMutex); // in the mix
    std::vector<float> scratch GUARDED_BY(outputMutex); // chunkFrames stereo frames of a channel
    // Play clock (play_clock.cpp)
    pa_time_event *titleDue GUARDED_BY(outputMutex) = nullptr; // a title's audio is heard then
};

// Never destroyed: a program that exits without BASS_Free still has the sound server's thread
// running in the mix while static destructors run.
extern Output &soundOutput;

// In a callback the sound server's thread runs: it holds the output lock.
void outputLockHeld() ASSERT_CAPABILITY(outputMutex);

// One-shot timers on the sound server's thread.
pa_time_event *startTimer(pa_usec_t us, pa_time_event_cb_t callback) REQUIRES(outputMutex);
void stopTimer(pa_time_event *&event) REQUIRES(outputMutex);

// Mixer.
// Whether some channel plays; and how many frames the playing, primed channels have ready.
bool somethingPlays() REQUIRES(outputMutex);
size_t framesReady() REQUIRES(outputMutex);
// Mixes frames of every channel into mix (zeroed first) at device frame position, ramping each
// channel's volume and keeping what it played for the spectrum and a later rewrite. Returns the
// device frame at which the next title placed on the device is heard, or noMetaDue.
uint64_t mixFrames(float *mix, size_t frames, uint64_t position) REQUIRES(outputMutex);
// Mixes again, into mix (zeroed first), device frames from `at` of a rewrite that starts at
// `from`: each channel's kept audio, without the channels that no longer play, at the volume it
// had up to rewriteGuardFrames after `from` and ramped towards its current one from there.
void remixFrames(float *mix, size_t frames, uint64_t at, uint64_t from) REQUIRES(outputMutex);
// Sets each channel's volume to the one it had just before device frame `from`.
void rewindVolumes(uint64_t from) REQUIRES(outputMutex);
// The server played everything we wrote: each playing channel keeps quiet until a whole
// pre-buffer is back (or, while reconnecting, whatever is left).
void unprimeAll() REQUIRES(outputMutex);
// Forgets every channel's buffered audio: the next sound is live.
void dropAllBuffered() REQUIRES(outputMutex);
// The mixer's part of outputPlay: the channel plays from now on, rejoining the live stream
// unless this is its first play.
void startMixing(Channel &channel) REQUIRES(outputMutex);
// The mixer's part of outputHalt: nothing more of the channel is mixed, and what is heard of
// it is silence.
void stopMixing(Channel &channel, Playback playback) REQUIRES(outputMutex);
// The mixer's part of outputDetach: the channel leaves the mix.
void leaveMix(const Channel *channel) REQUIRES(outputMutex);

// Play clock.
// Frames written to the server and not heard yet: what it holds plus the device's latency.
uint64_t framesNotHeard() REQUIRES(outputMutex);
// Lays the channel's titles whose audio the mix just read (`got` ring frames from `readFrom`,
// played from device frame `position`) on the device. Returns the device frame at which the
// first one on the device is heard, or noMetaDue.
inline constexpr uint64_t noMetaDue = UINT64_MAX;
uint64_t placeTitles(Channel &channel, uint64_t readFrom, size_t got, uint64_t position)
    REQUIRES(outputMutex);
// Arms the title timer for device frame `due` (or stops it with noMetaDue). The title becomes
// the channel's text, and its sync is called, from that timer: always on the sound server's
// thread, never inside a call into the library.
void scheduleTitle(uint64_t due) REQUIRES(outputMutex);
// The channel's audio after device frame `heard` is dropped (a stop, a pause): the titles laid
// on the device with it never become its text. They wait with the ring's unread audio instead,
// and only the last of them is made current, with the first audio a later play hears.
void takeBackUnheardTitles(Channel &channel, uint64_t heard) REQUIRES(outputMutex);
