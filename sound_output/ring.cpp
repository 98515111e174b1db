// The ring that carries decoded audio from a network thread to the output.
#include "sound_output/ring.h"

#include <algorithm>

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
