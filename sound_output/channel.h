// The records the audio library's three sides share: a channel (one stream), the ring that
// carries its decoded audio from its network thread to the output thread, and the calls the
// output offers the other two (the api and the network threads, in audiolib/). It sits with the
// output, at the bottom, and knows nothing of the sides above it. Internal to libbass.so.
#pragma once

#include "sound_output/ring.h"
#include "sound_output/thread_safety.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

inline constexpr int outputRate = 44100;                  // Hz, the only output rate
inline constexpr size_t prebufferFrames = outputRate / 2; // audio held before sound starts
inline constexpr size_t heardFrames = 65536;              // mono history of what was played
inline constexpr size_t analysisFrames = 1024;            // frames behind spectrum/waveform
// Stereo history kept to rewrite what the sound server holds (0.74 s, more than its buffer).
inline constexpr size_t rewriteFrames = 32768;
inline constexpr float volumeStepPerFrame = 1.0f / 661.5f; // full swing in 15 ms

// A metadata block waiting to be heard: first placed at the ring frame where the audio that
// followed it in the stream begins (network), then at the device frame where that audio is
// played (output).
struct QueuedMeta {
    uint64_t frame = 0;
    bool onDevice = false; // frame is a device frame
    std::string text;
};
inline constexpr size_t metaQueueLimit = 64; // a station cannot grow the queue without bound

// Called on the sound server's thread when a channel's heard title changes: the signature of the
// library's sync procedure (api.cpp checks that the two stay the same).
using TitleSync = void (*)(uint32_t sync, uint32_t channel, uint32_t data, void *user);

// What the caller asked of a channel.
enum Playback : int { PlaybackStopped = 0, PlaybackPlaying = 1, PlaybackPaused = 3 };

// The output lock: the sound server thread's own (PulseAudio's threaded main loop lock), held by
// that thread whenever it runs the output's callbacks. Known to the compiler by this name.
struct CAPABILITY("mutex") OutputLockName {};
extern OutputLockName outputMutex;

// Locks, always taken in this order and never the other way round:
//   1. lifecycleMutex (audiolib/api.cpp): the whole of BASS_Init and BASS_Free;
//   2. tableMutex (audiolib/api.cpp): the handle table and the open flag;
//   3. the output lock (outputMutex): the mix, the output stream, the histories and every
//      field below guarded by it.
// A channel's stateMutex and metaMutex are leaves: nothing else is taken while either is held.
// So is the analysis lock (analysis.cpp's transform), taken under the table lock once the output
// lock is let go (BASS_ChannelGetData). The sound server thread holds the output lock whenever
// it runs the output's callbacks and takes nothing else but a channel's metaMutex, when it
// places the metadata it mixed and makes the one heard now current; the network threads take
// their channel's stateMutex and metaMutex. So a thread holding the table lock may wait on the
// output lock (the sound server thread never waits for the table), and waits on a network
// thread (releaseWorkers) happen with neither held.
struct Channel {
    uint32_t handle = 0; // public handle, never 0 (api)
    std::string url;     // as given to BASS_StreamCreateURL (api, then read by network)
    FrameRing ring;      // decoded audio at 44100 Hz stereo (network -> output)

    // Network thread
    std::thread worker;                    // joined or detached by api
    std::atomic<bool> abort{false};        // set by api to end the network thread
    std::atomic<bool> reconnecting{false}; // between a lost connection and new audio (network)
    Mutex stateMutex;                      // guards the two fields below
    // Signalled when either changes, and by api once it has set abort (the network thread
    // sleeps on it between reads and between attempts).
    std::condition_variable stateChanged;
    int openResult GUARDED_BY(stateMutex) = -1;     // -1 pending, 0 first audio decoded, else error
    bool workerDone GUARDED_BY(stateMutex) = false; // the network thread let go of everything

    // Written by the api under the output lock; atomics so that the network thread and
    // BASS_ChannelIsActive may read them without it.
    std::atomic<int> playback{PlaybackStopped}; // Playback
    std::atomic<bool> played{false};            // BASS_ChannelPlay has been called once
    std::atomic<float> targetVolume{1.0f};      // 0..1 (api, under the output lock)
    // Output lock (output thread and api); atomic for BASS_ChannelIsActive.
    std::atomic<bool> primed{false};                  // enough buffered; sound is coming out
    float volume GUARDED_BY(outputMutex) = 1.0f;      // ramped towards targetVolume (output)
    std::vector<float> heard GUARDED_BY(outputMutex); // heardFrames mono, by device frame
    // What the channel put into the mix, so that audio the sound server holds but has not
    // played yet can be mixed again (a new volume, a channel stopped): rewriteFrames stereo
    // frames before the volume, and the volume each frame got, both indexed by device frame.
    std::vector<float> mixed GUARDED_BY(outputMutex);
    std::vector<float> gains GUARDED_BY(outputMutex);
    uint64_t attachedAt GUARDED_BY(outputMutex) = 0; // device frame at which it joined the mix

    // Metadata carried in the stream, under metaMutex (network, output, api).
    Mutex metaMutex;
    // Oldest first: the blocks placed on the device (device frames), then those still waiting
    // in the ring (ring frames).
    std::deque<QueuedMeta> metaQueued GUARDED_BY(metaMutex);
    std::string metaHeard GUARDED_BY(metaMutex); // the text heard now (output); empty at first
    TitleSync metaSync GUARDED_BY(metaMutex) = nullptr; // called when metaHeard changes (api)
    void *metaSyncUser GUARDED_BY(metaMutex) = nullptr;
    // The address whose body is playing, after redirects and playlists (network).
    std::string servedUrl GUARDED_BY(metaMutex);
};

// Output (sound_stream.cpp; its record and lock in output.cpp; mixer.cpp, play_clock.cpp).
// Why BASS_Init cannot open the output; the api turns it into its error code.
enum class OutputFailure { None, Memory, NoServer, Refused };
OutputFailure outputOpen() EXCLUDES(outputMutex);
void outputClose() EXCLUDES(outputMutex);
// The sound server went away (or its stream is not back yet): nothing is heard. Any thread.
bool outputWasLost();
void outputLock() ACQUIRE(outputMutex);
void outputUnlock() RELEASE(outputMutex);
// Holds the output lock for the rest of the scope.
struct SCOPED_CAPABILITY OutputLock {
    OutputLock() ACQUIRE(outputMutex) { outputLock(); }
    ~OutputLock() RELEASE() { outputUnlock(); }
    OutputLock(const OutputLock &) = delete;
    OutputLock &operator=(const OutputLock &) = delete;
};
void outputAttach(const std::shared_ptr<Channel> &channel) EXCLUDES(outputMutex);
void outputDetach(const Channel *channel) EXCLUDES(outputMutex);
// BASS_ChannelPlay's work: the channel plays from now on (rejoining the live stream unless this
// is its first play) and the stream to the sound server is uncorked, or opened, for it.
void outputPlay(Channel &channel) REQUIRES(outputMutex);
// BASS_ChannelStop's and BASS_ChannelPause's: nothing more of the channel is mixed, what the
// sound server holds of it is dropped (flushed when nothing else plays, else mixed again
// without it), and so are the titles placed with that audio, which will never be heard.
void outputHalt(Channel &channel, Playback playback) REQUIRES(outputMutex);
// BASS_ChannelSetAttribute's: the channel's volume, heard within about 30 ms (what the sound
// server holds is mixed again at it).
void outputSetVolume(Channel &channel, float volume) REQUIRES(outputMutex);
// The device frame the listener hears now.
uint64_t outputHeardFrame() REQUIRES(outputMutex);
// The sound server has played everything written to it (it ran dry, or nothing was written
// since the stream opened or was flushed): nothing of ours is heard now.
bool outputIsDrained() REQUIRES(outputMutex);

// Metadata (play_clock.cpp). From the network thread: a block accepted from the stream, heard
// once the ring frames from `ringFrame` on are. The output makes it the channel's text, and
// calls the channel's sync function, on the sound server's thread once its audio is heard.
void metaArrived(Channel &channel, uint64_t ringFrame, std::string text) EXCLUDES(outputMutex);
