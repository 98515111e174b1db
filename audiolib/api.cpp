// The exported entry points: the handle table, the calling thread's error code, the bounded
// waits on the network threads, and the metadata heard in each stream.
#include "audiolib/analysis.h"
#include "audiolib/bass.h"
#include "audiolib/channel.h"
#include "audiolib/open_failure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

constexpr int64_t openWaitNs = 10500LL * 1000000; // the network thread's own limit is 10 s
constexpr int64_t freeWaitNs = 150LL * 1000000;   // leaves room within the 200 ms promise
constexpr size_t maximumUrlBytes = 4096;

thread_local int lastError = BASS_OK;

// The lock order is written down in channel.h: lifecycleMutex, then tableMutex, then the output
// lock. The table lock may be held while taking the output lock (the output thread never takes
// the table lock, so it cannot wait on us), never while waiting on a network thread.
std::mutex tableMutex;     // the handle table and the open flag
std::mutex lifecycleMutex; // held through the whole of BASS_Init and BASS_Free
// Never destroyed, like the output: network threads may outlive a program's static destructors
// when it exits without BASS_Free (a joinable thread destroyed would end the process).
std::map<uint32_t, std::shared_ptr<Channel>> &channels =
    *new std::map<uint32_t, std::shared_ptr<Channel>>;
uint32_t nextHandle = 0x10001;
bool initialised = false;
// Streams whose BASS_StreamCreateURL is still waiting for the first audio (table lock): not yet
// in the table, but BASS_Free must end their wait too.
std::vector<std::shared_ptr<Channel>> &creating = *new std::vector<std::shared_ptr<Channel>>;

// Ends a channel's network thread soon: its reads see abort, and its sleeps and the creator's
// wait on stateChanged wake up.
void signalAbort(Channel &ch) {
    ch.abort = true;
    std::lock_guard<std::mutex> lock(ch.stateMutex);
    ch.stateChanged.notify_all();
}

int fail(int code) {
    lastError = code;
    return 0;
}

int succeed() {
    lastError = BASS_OK;
    return 1;
}

// Looks a handle up; sets the error and returns null when there is none.
std::shared_ptr<Channel> findChannel(uint32_t handle) {
    std::lock_guard<std::mutex> lock(tableMutex);
    if (!initialised) {
        lastError = BASS_ERR_INIT;
        return nullptr;
    }
    auto it = channels.find(handle);
    if (it == channels.end()) {
        lastError = BASS_ERR_HANDLE;
        return nullptr;
    }
    return it->second;
}

// Waits for the network threads until deadline, then joins those that ended and detaches the
// rest (stuck in a host name lookup, which nothing can interrupt; each holds its own reference
// to its channel and ends when the lookup does).
void releaseWorkers(const std::vector<std::shared_ptr<Channel>> &list, int64_t deadline) {
    // Wakes a network thread sleeping between reads or attempts (it waits on stateChanged
    // under stateMutex, so the lock makes sure it sees abort or gets the signal).
    for (const std::shared_ptr<Channel> &ch : list)
        signalAbort(*ch);
    for (const std::shared_ptr<Channel> &ch : list) {
        std::unique_lock<std::mutex> lock(ch->stateMutex);
        int64_t left = std::max<int64_t>(0, deadline - steadyNanoseconds());
        bool done = ch->stateChanged.wait_for(lock, std::chrono::nanoseconds(left),
                                              [&] { return ch->workerDone; });
        lock.unlock();
        if (!ch->worker.joinable()) continue;
        if (done)
            ch->worker.join();
        else
            ch->worker.detach();
    }
}

bool validUrl(const char *url) {
    if (!url) return false;
    size_t length = strnlen(url, maximumUrlBytes + 1);
    if (length > maximumUrlBytes) return false;
    return strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0;
}

// Stop and Pause: under the output lock, so that the output thread's next pass already sees it
// and nothing more of the channel is heard; the history is cleared (what is heard of a stopped
// channel is silence) and the stream to the sound server closes when nothing else plays.
int halt(uint32_t handle, Playback playback) {
    std::lock_guard<std::mutex> lock(tableMutex);
    if (!initialised) return fail(BASS_ERR_INIT);
    auto it = channels.find(handle);
    if (it == channels.end()) return fail(BASS_ERR_HANDLE);
    Channel &ch = *it->second;
    outputLock();
    ch.playback = playback;
    ch.primed = false;
    std::fill(ch.heard.begin(), ch.heard.end(), 0.0f);
    outputUpdateStream(); // flushes what the server holds when nothing else plays
    outputRewrite();      // else mixes it again without this channel
    outputUnlock();
    return succeed();
}

} // namespace

void metaArrived(Channel &channel, uint64_t ringFrame, std::string text) {
    std::lock_guard<std::mutex> lock(channel.metaMutex);
    std::deque<QueuedMeta> &queue = channel.metaQueued;
    // Blocks that arrive while no audio reaches the ring (a stopped channel) all belong before
    // the same frame: only the last of them can ever be heard.
    if (!queue.empty() && !queue.back().onDevice && queue.back().frame == ringFrame)
        queue.pop_back();
    if (queue.size() >= metaQueueLimit) queue.pop_front();
    queue.push_back({ringFrame, false, std::move(text)});
}

uint64_t metaMixed(Channel &channel, uint64_t readFrom, size_t got, uint64_t position) {
    BASS_SyncProc sync = nullptr;
    void *user = nullptr;
    uint64_t next = noMetaDue;
    {
        std::lock_guard<std::mutex> lock(channel.metaMutex);
        std::deque<QueuedMeta> &queue = channel.metaQueued;
        if (queue.empty()) return noMetaDue;
        for (QueuedMeta &meta : queue) {
            if (meta.onDevice) continue;
            if (got == 0 || meta.frame >= readFrom + got) break;
            // Audio dropped before it was heard (a play that rejoined the live stream) takes
            // its block along to the first audio that is heard.
            meta.frame = position + (meta.frame > readFrom ? meta.frame - readFrom : 0);
            meta.onDevice = true;
        }
        if (!queue.front().onDevice) return noMetaDue;
        uint64_t heard = outputHeardFrame();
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

extern "C" {

int BASS_Init(int device, uint32_t, uint32_t, void *, void *) {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (initialised) return fail(BASS_ERR_ALREADY);
    }
    if (device != -1 && device != 1) return fail(BASS_ERR_DEVICE);
    static std::once_flag ffmpegReady;
    std::call_once(ffmpegReady, [] {
        keepFfmpegMessages();
        avformat_network_init();
    });
    if (int code = outputOpen()) return fail(code);
    std::lock_guard<std::mutex> lock(tableMutex);
    initialised = true;
    return succeed();
}

int BASS_Free(void) {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    std::vector<std::shared_ptr<Channel>> list;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (!initialised) return fail(BASS_ERR_INIT);
        initialised = false;
        for (auto &entry : channels)
            list.push_back(entry.second);
        channels.clear();
        // Creations in progress on other threads return at once; each releases its own thread.
        for (const std::shared_ptr<Channel> &ch : creating)
            signalAbort(*ch);
    }
    releaseWorkers(list, steadyNanoseconds() + freeWaitNs);
    outputClose();
    return succeed();
}

int BASS_ErrorGetCode(void) {
    return lastError;
}

uint32_t BASS_StreamCreateURL(const char *url, uint32_t offset, uint32_t, void *, void *) {
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (!initialised) return fail(BASS_ERR_INIT);
    }
    if (offset != 0) return fail(BASS_ERR_PARAM);
    if (!validUrl(url)) return fail(BASS_ERR_URL);
    std::shared_ptr<Channel> ch;
    try {
        ch = std::make_shared<Channel>();
        ch->url = url;
        ch->ring.samples.assign(ringFrames * 2, 0.0f);
    } catch (const std::bad_alloc &) {
        return fail(BASS_ERR_MEMORY);
    }
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (!initialised) return fail(BASS_ERR_INIT);
        creating.push_back(ch);
    }
    auto stopCreating = [&ch] {
        std::lock_guard<std::mutex> lock(tableMutex);
        std::erase(creating, ch);
    };
    if (int code = startNetworkThread(ch)) {
        stopCreating();
        return fail(code);
    }

    int result;
    {
        std::unique_lock<std::mutex> lock(ch->stateMutex);
        ch->stateChanged.wait_for(lock, std::chrono::nanoseconds(openWaitNs),
                                  [&] { return ch->openResult >= 0 || ch->abort.load(); });
        // Abandoned by BASS_Free: the output the stream would join is gone.
        result = ch->abort.load()     ? BASS_ERR_INIT
                 : ch->openResult < 0 ? BASS_ERR_TIMEOUT
                                      : ch->openResult;
    }
    stopCreating();
    if (result != 0) {
        releaseWorkers({ch}, steadyNanoseconds() + freeWaitNs);
        return fail(result);
    }
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        // BASS_Free from another thread meanwhile: the stream has no output to join.
        if (initialised) {
            ch->handle = nextHandle++;
            if (nextHandle == 0) nextHandle = 1;
            channels[ch->handle] = ch;
            outputAttach(ch);
        }
    }
    if (ch->handle == 0) {
        releaseWorkers({ch}, steadyNanoseconds() + freeWaitNs);
        return fail(BASS_ERR_INIT);
    }
    lastError = BASS_OK;
    return ch->handle;
}

int BASS_StreamFree(uint32_t handle) {
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (!initialised) return fail(BASS_ERR_INIT);
        auto it = channels.find(handle);
        if (it == channels.end()) return fail(BASS_ERR_HANDLE);
        ch = it->second;
        channels.erase(it);
        // Still under the table lock so that BASS_Free cannot close the output meanwhile.
        outputLock();
        ch->playback = PlaybackStopped;
        outputUnlock();
        outputDetach(ch.get());
    }
    releaseWorkers({ch}, steadyNanoseconds() + freeWaitNs);
    return succeed();
}

int BASS_ChannelPlay(uint32_t handle, int) {
    std::lock_guard<std::mutex> lock(tableMutex);
    if (!initialised) return fail(BASS_ERR_INIT);
    auto it = channels.find(handle);
    if (it == channels.end()) return fail(BASS_ERR_HANDLE);
    Channel &ch = *it->second;
    outputLock();
    if (ch.playback.load() != PlaybackPlaying) {
        // A first play keeps what was buffered since creation: it is the start of the stream.
        // Any later one (after Stop or Pause) rejoins the live stream; so does a first play of
        // a stream left unplayed until its buffer filled up, which is that far behind.
        if (ch.played.load() || ringFill(ch.ring) > ringFrames / 2) dropBuffered(ch);
        ch.played = true;
        ch.playback = PlaybackPlaying;
        primeIfReady(ch);
        outputUpdateStream();
    }
    outputUnlock();
    return succeed();
}

int BASS_ChannelStop(uint32_t handle) {
    return halt(handle, PlaybackStopped);
}

int BASS_ChannelPause(uint32_t handle) {
    return halt(handle, PlaybackPaused);
}

uint32_t BASS_ChannelIsActive(uint32_t handle) {
    std::shared_ptr<Channel> ch = findChannel(handle);
    if (!ch) return BASS_STATUS_STOPPED;
    lastError = BASS_OK;
    switch (ch->playback.load()) {
    case PlaybackPaused:
        return BASS_STATUS_PAUSED;
    case PlaybackPlaying:
        // Buffered audio still heard after a drop counts as playing: the reconnection shows
        // only once the buffer has run dry.
        return ch->primed.load() && !outputWasLost() ? BASS_STATUS_PLAYING : BASS_STATUS_STALLED;
    default:
        return BASS_STATUS_STOPPED;
    }
}

int BASS_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value) {
    std::lock_guard<std::mutex> lock(tableMutex);
    if (!initialised) return fail(BASS_ERR_INIT);
    auto it = channels.find(handle);
    if (it == channels.end()) return fail(BASS_ERR_HANDLE);
    Channel &ch = *it->second;
    if (attrib != BASS_ATTRIBUTE_VOLUME || std::isnan(value)) return fail(BASS_ERR_PARAM);
    float volume = std::clamp(value, 0.0f, 1.0f);
    if (volume != ch.targetVolume.load()) {
        // Heard within about 30 ms: what the server holds is mixed again at the new volume
        // (under the table lock, so that BASS_Free cannot close the output meanwhile).
        outputLock();
        ch.targetVolume = volume;
        outputRewrite();
        outputUnlock();
    }
    return succeed();
}

uint32_t BASS_ChannelGetData(uint32_t handle, void *buffer, uint32_t length) {
    std::shared_ptr<Channel> ch;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (!initialised) return fail(BASS_ERR_INIT), BASS_DATA_ERROR;
        auto it = channels.find(handle);
        if (it == channels.end()) return fail(BASS_ERR_HANDLE), BASS_DATA_ERROR;
        ch = it->second;
        if (!buffer || (length != BASS_REQUEST_SPECTRUM && length != BASS_REQUEST_WAVEFORM))
            return fail(BASS_ERR_PARAM), BASS_DATA_ERROR;
        // Copied under the table lock: BASS_Free cannot close the output meanwhile.
        float frames[analysisFrames];
        copyHeardFrames(*ch, frames);
        lastError = BASS_OK;
        if (length == BASS_REQUEST_WAVEFORM) {
            std::memcpy(buffer, frames, sizeof frames);
            return uint32_t(sizeof frames);
        }
        if (!computeSpectrum(frames, static_cast<float *>(buffer)))
            return fail(BASS_ERR_MEMORY), BASS_DATA_ERROR;
        return uint32_t(spectrumBins * sizeof(float));
    }
}

const char *BASS_ChannelGetTags(uint32_t handle, uint32_t tags) {
    // One copy per calling thread: it stays as it is while the output thread moves on.
    thread_local std::string copy;
    std::shared_ptr<Channel> ch = findChannel(handle);
    if (!ch) return nullptr;
    if (tags != BASS_TAG_META && tags != BASS_TAG_SERVED_URL) return fail(BASS_ERR_PARAM), nullptr;
    {
        std::lock_guard<std::mutex> lock(ch->metaMutex);
        const std::string &text = tags == BASS_TAG_META ? ch->metaHeard : ch->servedUrl;
        if (text.empty()) return fail(BASS_ERR_NOTAVAIL), nullptr;
        copy = text;
    }
    lastError = BASS_OK;
    return copy.c_str();
}

uint32_t BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, BASS_SyncProc proc,
                             void *user) {
    std::shared_ptr<Channel> ch = findChannel(handle);
    if (!ch) return 0;
    if (type != BASS_SYNC_META || param != 0) return fail(BASS_ERR_PARAM);
    std::lock_guard<std::mutex> lock(ch->metaMutex);
    ch->metaSync = proc;
    ch->metaSyncUser = user;
    lastError = BASS_OK;
    return 1;
}

} // extern "C"
