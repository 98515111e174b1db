// The output's play clock: which device frame the listener hears now (from the stream's latency),
// and the titles carried in the stream, laid on the device with their audio and made the
// channel's text, with its sync called, by the title timer once that audio is heard. It reads
// the output's record and calls nothing above it.
#include "sound_output/output.h"

#include <algorithm>

namespace {

// The least wait before a title due to be heard is looked at again: the play clock is
// interpolated, and a timer that fires a little early must not spin.
constexpr pa_usec_t titleRecheckUs = 2000;

// Makes the last of the channel's titles whose audio is heard now its text, calling its sync
// when the text changes. Returns the device frame at which its next title is heard, or
// noMetaDue. The title timer's work: on the sound server's thread only, so that the sync never
// runs inside a call into the library.
uint64_t makeHeardTitleCurrent(Channel &channel, uint64_t heard) REQUIRES(outputMutex) {
    TitleSync sync = nullptr;
    void *user = nullptr;
    uint64_t next = noMetaDue;
    {
        MutexLock lock(channel.metaMutex);
        std::deque<QueuedMeta> &queue = channel.metaQueued;
        bool reached = false;
        std::string text;
        while (!queue.empty() && queue.front().onDevice && queue.front().frame <= heard) {
            text = std::move(queue.front().text);
            reached = true;
            queue.pop_front();
        }
        if (!queue.empty() && queue.front().onDevice) next = queue.front().frame;
        if (!reached || text == channel.metaHeard) return next;
        channel.metaHeard = std::move(text);
        sync = channel.metaSync;
        user = channel.metaSyncUser;
    }
    if (sync) sync(1, channel.handle, 0, user);
    return next;
}

// The title timer: makes current the titles whose audio is heard now, and waits for the next.
void titleHeard(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    outputLockHeld();
    stopTimer(soundOutput.titleDue);
    const uint64_t heard = outputHeardFrame();
    uint64_t due = noMetaDue;
    for (const std::shared_ptr<Channel> &ch : soundOutput.channels)
        due = std::min(due, makeHeardTitleCurrent(*ch, heard));
    scheduleTitle(due);
}

} // namespace

uint64_t framesNotHeard() {
    if (!soundOutput.stream || soundOutput.state.load() != OutputPlaying) return 0;
    // Until a report has come (a new or just flushed stream), assume the whole buffer plus the
    // sink's last known latency.
    pa_usec_t latency = pa_usec_t(bufferMs) * 1000;
    if (const pa_timing_info *timing = pa_stream_get_timing_info(soundOutput.stream))
        latency += timing->sink_usec;
    int negative = 0;
    if (pa_stream_get_latency(soundOutput.stream, &latency, &negative) == 0 && negative)
        latency = 0;
    return std::min<uint64_t>(soundOutput.framesWritten, latency * outputRate / 1000000);
}

uint64_t outputHeardFrame() {
    // The stream's latency is how far behind the last frame written the listener is now; it
    // stays right across flushes, corks and new streams, which restart the stream's own play
    // clock. With no stream playing, or one that ran dry, everything written has been heard.
    uint64_t oldest = soundOutput.framesWritten > heardFrames - analysisFrames - chunkFrames
                          ? soundOutput.framesWritten - (heardFrames - analysisFrames - chunkFrames)
                          : 0;
    uint64_t heard = soundOutput.framesWritten - framesNotHeard();
    // The history only reaches so far back.
    return std::max(heard, oldest);
}

void metaArrived(Channel &channel, uint64_t ringFrame, std::string text) {
    MutexLock lock(channel.metaMutex);
    std::deque<QueuedMeta> &queue = channel.metaQueued;
    // Blocks that arrive while no audio reaches the ring (a stopped channel) all belong before
    // the same frame: only the last of them can ever be heard.
    if (!queue.empty() && !queue.back().onDevice && queue.back().frame == ringFrame)
        queue.pop_back();
    if (queue.size() >= metaQueueLimit) queue.pop_front();
    queue.push_back({ringFrame, false, std::move(text)});
}

uint64_t placeTitles(Channel &channel, uint64_t readFrom, size_t got, uint64_t position) {
    MutexLock lock(channel.metaMutex);
    std::deque<QueuedMeta> &queue = channel.metaQueued;
    for (QueuedMeta &meta : queue) {
        if (meta.onDevice) continue;
        if (got == 0 || meta.frame >= readFrom + got) break;
        // Audio dropped before it was heard (a play that rejoined the live stream) takes its
        // block along to the first audio that is heard.
        meta.frame = position + (meta.frame > readFrom ? meta.frame - readFrom : 0);
        meta.onDevice = true;
    }
    return !queue.empty() && queue.front().onDevice ? queue.front().frame : noMetaDue;
}

void scheduleTitle(uint64_t due) {
    stopTimer(soundOutput.titleDue);
    if (due == noMetaDue) return;
    uint64_t heard = outputHeardFrame();
    pa_usec_t us = due > heard ? pa_usec_t((due - heard) * 1000000 / outputRate) : 0;
    soundOutput.titleDue = startTimer(std::max(us, titleRecheckUs), titleHeard);
}

void takeBackUnheardTitles(Channel &channel, uint64_t heard) {
    MutexLock lock(channel.metaMutex);
    // Their audio was read from the ring and will not be heard: they wait in the ring again,
    // before its unread audio, so that the next play, which rejoins the live stream, takes the
    // last of them along to the first audio heard.
    const uint64_t readAt = channel.ring.read.load(std::memory_order_acquire);
    for (QueuedMeta &meta : channel.metaQueued)
        if (meta.onDevice && meta.frame > heard) {
            meta.onDevice = false;
            meta.frame = readAt;
        }
}
