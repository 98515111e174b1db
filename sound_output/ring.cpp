// The ring that carries decoded audio from a network thread to the output.
#include "sound_output/ring.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t frameSize = 2 * sizeof(float);

// Where a ring frame sits in the samples, and how many frames of count fit before the ring's
// end: a copy is at most two spans, each one memcpy, instead of a division per frame.
size_t spanStart(uint64_t frame) {
    return size_t(frame % ringFrames);
}
size_t firstSpan(size_t start, size_t count) {
    return std::min(count, ringFrames - start);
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
    size_t start = spanStart(w), first = firstSpan(start, count);
    if (first > 0) std::memcpy(ring.samples.data() + start * 2, frames, first * frameSize);
    if (count > first)
        std::memcpy(ring.samples.data(), frames + first * 2, (count - first) * frameSize);
    ring.written.store(w + count, std::memory_order_release);
    return count;
}

size_t ringRead(FrameRing &ring, float *frames, size_t count) {
    uint64_t r = ring.read.load(std::memory_order_relaxed);
    uint64_t w = ring.written.load(std::memory_order_acquire);
    count = std::min(count, size_t(w - r));
    size_t start = spanStart(r), first = firstSpan(start, count);
    if (first > 0) std::memcpy(frames, ring.samples.data() + start * 2, first * frameSize);
    if (count > first)
        std::memcpy(frames + first * 2, ring.samples.data(), (count - first) * frameSize);
    ring.read.store(r + count, std::memory_order_release);
    return count;
}
