// The ring that carries a channel's decoded audio from its network thread to the output: one
// producer, one consumer, no lock. Internal to libbass.so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t ringFrames = 262144; // about 5.9 s of decoded audio at 44100 Hz

// Stereo float frames. The network thread writes, the output reads; the counters only grow, so
// fill = written - read without a lock. The consumer's side is whoever holds the output lock:
// the mix reads on the sound server's thread, and dropBuffered (mixer.cpp) moves the read
// counter from the api's thread (BASS_ChannelPlay) or the sound server's, always under that
// lock.
struct FrameRing {
    std::vector<float> samples;       // ringFrames x 2 interleaved, sized by the api at creation
    std::atomic<uint64_t> written{0}; // frames ever written (producer)
    std::atomic<uint64_t> read{0};    // frames ever read (consumer)
};

// Frames waiting to be read. Either side.
size_t ringFill(const FrameRing &ring);
// Copies up to count frames in (producer) or out (consumer); returns how many were copied.
size_t ringWrite(FrameRing &ring, const float *frames, size_t count);
size_t ringRead(FrameRing &ring, float *frames, size_t count);
