// The output's mix: the channels in it, each one's audio at its volume (ramped so that no
// change clicks), the history of what each played for the spectrum and for mixing again what
// the sound server holds, and the priming rule that holds a channel quiet until it has enough.
#include "sound_output/output.h"

#include <algorithm>
#include <cstring>

namespace {

// A rewrite repeats the old mix for its first rewriteGuardFrames before the new volume's ramp
// starts: a server that takes the rewrite late (a loaded machine) switches to it where both are
// still the same, never in the middle of a ramp, so that no step is heard.
constexpr uint64_t rewriteGuardFrames = uint64_t(outputRate) * 20 / 1000;

// One frame's step of the channel's volume towards target: the whole swing takes 15 ms.
void rampVolume(Channel &ch, float target) REQUIRES(outputMutex) {
    if (ch.volume < target)
        ch.volume = std::min(target, ch.volume + volumeStepPerFrame);
    else if (ch.volume > target)
        ch.volume = std::max(target, ch.volume - volumeStepPerFrame);
}

// Mixes frames of the channel at device frame position: its ring's audio while it plays and is
// primed (what the ring lacks is silence), ramped towards its volume, and keeps what it played
// for the spectrum and for a later rewrite. Returns the device frame at which its next title
// placed on the device is heard, or noMetaDue.
uint64_t mixChannel(Channel &ch, float *mix, size_t frames, uint64_t position)
    REQUIRES(outputMutex) {
    size_t got = 0;
    const uint64_t readFrom = ch.ring.read.load(std::memory_order_relaxed);
    if (ch.playback.load() == PlaybackPlaying && ch.primed.load())
        got = ringRead(ch.ring, soundOutput.scratch.data(), frames);
    const uint64_t titleDue = placeTitles(ch, readFrom, got, position);
    const float target = ch.targetVolume.load();
    for (size_t i = 0; i < frames; i++) {
        float left = i < got ? soundOutput.scratch[2 * i] : 0.0f;
        float right = i < got ? soundOutput.scratch[2 * i + 1] : 0.0f;
        // The history is what was played before the volume: the analysis ignores the volume.
        ch.heard[(position + i) % heardFrames] = (left + right) * 0.5f;
        size_t slot = size_t((position + i) % rewriteFrames);
        ch.mixed[2 * slot] = left;
        ch.mixed[2 * slot + 1] = right;
        rampVolume(ch, target);
        ch.gains[slot] = ch.volume;
        mix[2 * i] += left * ch.volume;
        mix[2 * i + 1] += right * ch.volume;
    }
    return titleDue;
}

void primeIfReady(Channel &ch) REQUIRES(outputMutex) {
    if (ch.primed.load()) return;
    size_t fill = ringFill(ch.ring);
    // While reconnecting no more is coming soon: play out what is left.
    if (fill >= prebufferFrames || (fill > 0 && ch.reconnecting.load())) ch.primed = true;
}

// Forgets the channel's buffered audio (the consumer's side of the ring), so that the next
// sound is live: pre-buffering starts again.
void dropBuffered(Channel &ch) REQUIRES(outputMutex) {
    ch.ring.read.store(ch.ring.written.load(std::memory_order_acquire), std::memory_order_release);
    ch.primed = false;
}

} // namespace

bool somethingPlays() {
    return std::any_of(soundOutput.channels.begin(), soundOutput.channels.end(),
                       [](const auto &ch) { return ch->playback.load() == PlaybackPlaying; });
}

size_t framesReady() {
    size_t available = 0;
    for (const std::shared_ptr<Channel> &ch : soundOutput.channels) {
        if (ch->playback.load() != PlaybackPlaying) continue;
        primeIfReady(*ch);
        if (ch->primed.load()) available = std::max(available, ringFill(ch->ring));
    }
    return available;
}

uint64_t mixFrames(float *mix, size_t frames, uint64_t position) {
    std::memset(mix, 0, frames * frameBytes);
    uint64_t titleDue = noMetaDue;
    for (const std::shared_ptr<Channel> &ch : soundOutput.channels)
        titleDue = std::min(titleDue, mixChannel(*ch, mix, frames, position));
    return titleDue;
}

void rewindVolumes(uint64_t from) {
    for (const std::shared_ptr<Channel> &ch : soundOutput.channels)
        ch->volume = ch->gains[(from - 1) % rewriteFrames];
}

void remixFrames(float *mix, size_t frames, uint64_t at, uint64_t from) {
    std::memset(mix, 0, frames * frameBytes);
    for (const std::shared_ptr<Channel> &ch : soundOutput.channels) {
        const bool playing = ch->playback.load() == PlaybackPlaying;
        const float target = ch->targetVolume.load();
        for (size_t i = 0; i < frames; i++) {
            size_t slot = size_t((at + i) % rewriteFrames);
            // A channel that no longer plays is gone from what the server holds, for good.
            if (!playing) ch->mixed[2 * slot] = ch->mixed[2 * slot + 1] = 0.0f;
            if (at + i < from + rewriteGuardFrames)
                ch->volume = ch->gains[slot];
            else
                rampVolume(*ch, target);
            ch->gains[slot] = ch->volume;
            mix[2 * i] += ch->mixed[2 * slot] * ch->volume;
            mix[2 * i + 1] += ch->mixed[2 * slot + 1] * ch->volume;
        }
    }
}

void unprimeAll() {
    for (const std::shared_ptr<Channel> &ch : soundOutput.channels)
        ch->primed = false;
}

void dropAllBuffered() {
    for (const std::shared_ptr<Channel> &ch : soundOutput.channels)
        dropBuffered(*ch);
}

void outputAttach(const std::shared_ptr<Channel> &channel) {
    OutputLock lock;
    channel->heard.assign(heardFrames, 0.0f);
    channel->mixed.assign(rewriteFrames * 2, 0.0f);
    channel->gains.assign(rewriteFrames, channel->volume);
    channel->attachedAt = soundOutput.framesWritten;
    soundOutput.channels.push_back(channel);
}

void leaveMix(const Channel *channel) {
    std::erase_if(soundOutput.channels,
                  [&](const std::shared_ptr<Channel> &c) { return c.get() == channel; });
}

void startMixing(Channel &ch) {
    // A first play keeps what was buffered since creation: it is the start of the stream. Any
    // later one (after Stop or Pause) rejoins the live stream; so does a first play of a stream
    // left unplayed until its buffer filled up, which is that far behind.
    if (ch.played.load() || ringFill(ch.ring) > ringFrames / 2) dropBuffered(ch);
    ch.played = true;
    ch.playback = PlaybackPlaying;
    primeIfReady(ch);
}

void stopMixing(Channel &ch, Playback playback) {
    ch.playback = playback;
    ch.primed = false;
    // What is heard of a stopped channel is silence.
    std::fill(ch.heard.begin(), ch.heard.end(), 0.0f);
}
