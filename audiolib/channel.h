// The records the audio library's three sides share: a channel (one stream), the ring that
// carries its decoded audio from its network thread to the output thread, and the calls each
// side offers the others. Internal to libbass.so.
#pragma once

#include "audiolib/bass.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr int outputRate = 44100;                  // Hz, the only output rate
inline constexpr size_t ringFrames = 262144;              // about 5.9 s of decoded audio
inline constexpr size_t prebufferFrames = outputRate / 2; // audio held before sound starts
inline constexpr size_t heardFrames = 65536;              // mono history of what was played
inline constexpr size_t analysisFrames = 1024;            // frames behind spectrum/waveform
// Stereo history kept to rewrite what the sound server holds (0.74 s, more than its buffer).
inline constexpr size_t rewriteFrames = 32768;
inline constexpr float volumeStepPerFrame = 1.0f / 661.5f; // full swing in 15 ms

// Single-producer single-consumer ring of stereo float frames. The network thread writes, the
// output thread reads; the counters only grow, so fill = written - read without a lock. The
// consumer's side is whoever holds the output lock: dropBuffered also moves the read counter, from
// the api's thread (BASS_ChannelPlay) or the output thread, always under that lock.
struct FrameRing {
    std::vector<float> samples;       // ringFrames x 2 interleaved
    std::atomic<uint64_t> written{0}; // frames ever written (producer)
    std::atomic<uint64_t> read{0};    // frames ever read (consumer)
};
size_t ringFill(const FrameRing &ring);
// Copies up to count frames in or out; returns how many were copied.
size_t ringWrite(FrameRing &ring, const float *frames, size_t count);
size_t ringRead(FrameRing &ring, float *frames, size_t count);

// A metadata block waiting to be heard: first placed at the ring frame where the audio that
// followed it in the stream begins (network), then at the device frame where that audio is
// played (output).
struct QueuedMeta {
    uint64_t frame = 0;
    bool onDevice = false; // frame is a device frame
    std::string text;
};
inline constexpr size_t metaQueueLimit = 64; // a station cannot grow the queue without bound

// What the caller asked of a channel.
enum Playback : int { PlaybackStopped = 0, PlaybackPlaying = 1, PlaybackPaused = 3 };

// Locks, always taken in this order and never the other way round:
//   1. lifecycleMutex (api.cpp): the whole of BASS_Init and BASS_Free;
//   2. tableMutex (api.cpp): the handle table and the open flag;
//   3. the output lock (outputLock, the sound server thread's own lock): the mix, the output
//      stream, the histories and every field below marked "output lock".
// A channel's stateMutex and metaMutex are leaves: nothing else is taken while either is held.
// So is the analysis lock (analysis.cpp's transform), taken under the table lock once the output
// lock is let go (BASS_ChannelGetData). The output thread holds the output lock whenever it runs
// our callbacks and takes nothing else; the network threads take only their channel's
// stateMutex. So a thread holding the table lock may wait on the output lock (the output thread
// never waits for the table), and waits on a network thread
// (releaseWorkers) happen with neither held.
struct Channel {
    uint32_t handle = 0; // public handle, never 0 (api)
    std::string url;     // as given to BASS_StreamCreateURL (api, then read by network)
    FrameRing ring;      // decoded audio at 44100 Hz stereo (network -> output)

    // Network thread
    std::thread worker;                    // joined or detached by api
    std::atomic<bool> abort{false};        // set by api to end the network thread
    std::atomic<bool> reconnecting{false}; // between a lost connection and new audio (network)
    std::mutex stateMutex;                 // guards the two fields below
    // Signalled when either changes, and by api once it has set abort (the network thread
    // sleeps on it between reads and between attempts).
    std::condition_variable stateChanged;
    int openResult = -1;     // -1 pending, 0 first audio decoded, else error code
    bool workerDone = false; // the network thread has let go of every resource

    // Written by the api under the output lock; atomics so that the network thread and
    // BASS_ChannelIsActive may read them without it.
    std::atomic<int> playback{PlaybackStopped}; // Playback
    std::atomic<bool> played{false};            // BASS_ChannelPlay has been called once
    std::atomic<float> targetVolume{1.0f};      // 0..1 (api, under the output lock)
    // Output lock (output thread and api); atomic for BASS_ChannelIsActive.
    std::atomic<bool> primed{false}; // enough buffered; sound is coming out
    float volume = 1.0f;             // ramped towards targetVolume (output)
    std::vector<float> heard;        // heardFrames mono frames, indexed by device frame
    // What the channel put into the mix, so that audio the sound server holds but has not
    // played yet can be mixed again (a new volume, a channel stopped): rewriteFrames stereo
    // frames before the volume, and the volume each frame got, both indexed by device frame.
    std::vector<float> mixed;
    std::vector<float> gains;
    uint64_t attachedAt = 0; // device frame at which the channel joined the mix

    // Metadata carried in the stream, under metaMutex (network, output, api).
    std::mutex metaMutex;
    std::deque<QueuedMeta> metaQueued; // oldest first; ring frames, then device frames
    std::string metaHeard;             // the text heard now (output); empty before the first
    BASS_SyncProc metaSync = nullptr;  // called when metaHeard changes (api)
    std::string servedUrl; // the address whose body is playing, after redirects (network)
    void *metaSyncUser = nullptr;
};

// Output (output.cpp). All but outputLock/outputUnlock return a BASS_ERR code or 0.
int outputOpen();
void outputClose();
// The sound server went away (or its stream is not back yet): nothing is heard. Any thread.
bool outputWasLost();
void outputLock(); // the sound server thread's lock (third in the lock order above)
void outputUnlock();
void outputAttach(const std::shared_ptr<Channel> &channel);
void outputDetach(const Channel *channel);
// With the output lock held: uncorks (or opens, with a new connection to the sound server first
// when it went away) the stream to the sound server when some channel plays; when none does,
// corks it and closes it 5 s later, so that a stopped player leaves the sound server nothing to
// mix and has no timer of its own: no attempt to reach a lost server is made until something
// plays again.
void outputUpdateStream();
// With the lock held: the device frame the listener hears now, and the channel's priming rule.
uint64_t outputHeardFrame();
// With the lock held: the sound server has played everything written to it (it ran dry, or
// nothing was written since the stream opened or was flushed): nothing of ours is heard now.
bool outputIsDrained();
// With the lock held: mixes again, from a little after what is heard now, the audio the sound
// server holds but has not played, with each channel's current volume (reached by the usual
// ramp from the volume it had there) and without the channels that no longer play; the server
// replaces what it held by it. A volume change or a stop is then heard within about 30 ms
// instead of after the whole buffer.
void outputRewrite();
void primeIfReady(Channel &channel);
// With the lock held: forgets the channel's buffered audio (the consumer's side of the ring),
// so that the next sound is live: pre-buffering starts again.
void dropBuffered(Channel &channel);

// Metadata (api.cpp). From the network thread: a block accepted from the stream, heard once the
// ring frames from `ringFrame` on are. From the output thread with the lock held, after it read
// `got` frames from ring frame `readFrom` into device frames from `position`: places waiting
// blocks on the device and makes the one the listener hears now current, calling the channel's
// sync function when the text changes. Returns the device frame at which the next block placed
// on the device is heard, or noMetaDue; with got 0 it only makes the block heard now current.
void metaArrived(Channel &channel, uint64_t ringFrame, std::string text);
inline constexpr uint64_t noMetaDue = UINT64_MAX;
uint64_t metaMixed(Channel &channel, uint64_t readFrom, size_t got, uint64_t position);

// Network thread (network.cpp): starts channel->worker. Returns 0 or BASS_ERR_THREAD.
int startNetworkThread(const std::shared_ptr<Channel> &channel);
int64_t steadyNanoseconds();
