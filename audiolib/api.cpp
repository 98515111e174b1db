// The exported entry points: the handle table, the calling thread's error code and the bounded
// waits on the network threads.
#include "audiolib/analysis.h"
#include "audiolib/bass.h"
#include "audiolib/network.h"
#include "audiolib/open_failure.h"
#include "sound_output/channel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <type_traits>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

constexpr int64_t openWaitNs = 10500LL * 1000000; // the network thread's own limit is 10 s
constexpr int64_t freeWaitNs = 150LL * 1000000;   // leaves room within the 200 ms promise
constexpr size_t maximumUrlBytes = 4096;

thread_local int lastError = BASS_OK;

// The output calls a channel's sync procedure as its own TitleSync.
static_assert(std::is_same_v<BASS_SyncProc, TitleSync>);

// BASS_Init's error code for an output that would not open.
int openFailureCode(OutputFailure failure) {
    switch (failure) {
    case OutputFailure::None:
        return BASS_OK;
    case OutputFailure::Memory:
        return BASS_ERR_MEMORY;
    case OutputFailure::NoServer:
        return BASS_ERR_NO_SERVER;
    case OutputFailure::Refused:
        return BASS_ERR_OUTPUT;
    }
    return BASS_ERR_OUTPUT;
}

// The lock order is written down in sound_output/channel.h: lifecycleMutex, then tableMutex,
// then the output lock. The table lock may be held while taking the output lock (the output
// thread never takes the table lock, so it cannot wait on us), never while waiting on a network
// thread.
Mutex tableMutex;     // the handle table and the open flag
Mutex lifecycleMutex; // held through the whole of BASS_Init and BASS_Free
// Never destroyed, like the output: network threads may outlive a program's static destructors
// when it exits without BASS_Free (a joinable thread destroyed would end the process).
std::map<uint32_t, std::shared_ptr<Channel>> *const
    channels PT_GUARDED_BY(tableMutex) = new std::map<uint32_t, std::shared_ptr<Channel>>;
uint32_t nextHandle GUARDED_BY(tableMutex) = 0x10001;
bool initialised GUARDED_BY(tableMutex) = false;
// Streams whose BASS_StreamCreateURL is still waiting for the first audio: not yet in the
// table, but BASS_Free must end their wait too.
std::vector<std::shared_ptr<Channel>> *const
    creating PT_GUARDED_BY(tableMutex) = new std::vector<std::shared_ptr<Channel>>;

// Ends a channel's network thread soon: its reads see abort, and its sleeps and the creator's
// wait on stateChanged wake up.
void signalAbort(Channel &ch) {
    ch.abort = true;
    MutexLock lock(ch.stateMutex);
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

// A handle looked up in the table, which stays locked for the rest of the scope: BASS_Free
// cannot close the output, nor BASS_StreamFree free the channel, meanwhile. channel is null,
// with the calling thread's error set, when the output is not open or the handle unknown.
struct SCOPED_CAPABILITY TableEntry {
    MutexLock lock;
    Channel *channel = nullptr;
    explicit TableEntry(uint32_t handle) ACQUIRE(tableMutex) : lock(tableMutex) {
        auto it = channels->find(handle);
        if (!initialised)
            lastError = BASS_ERR_INIT;
        else if (it == channels->end())
            lastError = BASS_ERR_HANDLE;
        else
            channel = it->second.get();
    }
    ~TableEntry() RELEASE() {}
};

// Waits for the network threads until deadline, then joins those that ended and detaches the
// rest (stuck in a host name lookup, which nothing can interrupt; each holds its own reference
// to its channel and ends when the lookup does).
void releaseWorkers(const std::vector<std::shared_ptr<Channel>> &list, int64_t deadline) {
    // Wakes a network thread sleeping between reads or attempts (it waits on stateChanged
    // under stateMutex, so the lock makes sure it sees abort or gets the signal).
    for (const std::shared_ptr<Channel> &ch : list)
        signalAbort(*ch);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    for (const std::shared_ptr<Channel> &ch : list) {
        bool done;
        {
            MutexLock lock(ch->stateMutex);
            while (!ch->workerDone && waitUntil(ch->stateChanged, ch->stateMutex, until)) {
            }
            done = ch->workerDone;
        }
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
// and nothing more of the channel is heard.
int halt(uint32_t handle, Playback playback) {
    TableEntry entry(handle);
    if (!entry.channel) return 0;
    OutputLock lock;
    outputHalt(*entry.channel, playback);
    return succeed();
}

} // namespace

extern "C" {

int BASS_Init(int device, uint32_t, uint32_t, void *, void *) {
    MutexLock lifecycle(lifecycleMutex);
    {
        MutexLock lock(tableMutex);
        if (initialised) return fail(BASS_ERR_ALREADY);
    }
    if (device != -1 && device != 1) return fail(BASS_ERR_DEVICE);
    static std::once_flag ffmpegReady;
    std::call_once(ffmpegReady, [] {
        keepFfmpegMessages();
        avformat_network_init();
    });
    if (int code = openFailureCode(outputOpen())) return fail(code);
    MutexLock lock(tableMutex);
    initialised = true;
    return succeed();
}

int BASS_Free(void) {
    MutexLock lifecycle(lifecycleMutex);
    std::vector<std::shared_ptr<Channel>> list;
    {
        MutexLock lock(tableMutex);
        if (!initialised) return fail(BASS_ERR_INIT);
        initialised = false;
        for (auto &entry : *channels)
            list.push_back(entry.second);
        channels->clear();
        // Creations in progress on other threads return at once; each releases its own thread.
        for (const std::shared_ptr<Channel> &ch : *creating)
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
        MutexLock lock(tableMutex);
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
        MutexLock lock(tableMutex);
        if (!initialised) return fail(BASS_ERR_INIT);
        creating->push_back(ch);
    }
    auto stopCreating = [&ch] {
        MutexLock lock(tableMutex);
        std::erase(*creating, ch);
    };
    if (int code = startNetworkThread(ch)) {
        stopCreating();
        return fail(code);
    }

    int result;
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(openWaitNs);
        MutexLock lock(ch->stateMutex);
        while (ch->openResult < 0 && !ch->abort.load() &&
               waitUntil(ch->stateChanged, ch->stateMutex, until)) {
        }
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
        MutexLock lock(tableMutex);
        // BASS_Free from another thread meanwhile: the stream has no output to join.
        if (initialised) {
            ch->handle = nextHandle++;
            if (nextHandle == 0) nextHandle = 1;
            (*channels)[ch->handle] = ch;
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
        TableEntry entry(handle);
        if (!entry.channel) return 0;
        ch = channels->extract(handle).mapped();
        // Still under the table lock so that BASS_Free cannot close the output meanwhile.
        {
            OutputLock lock;
            ch->playback = PlaybackStopped;
        }
        outputDetach(ch.get());
    }
    releaseWorkers({ch}, steadyNanoseconds() + freeWaitNs);
    return succeed();
}

int BASS_ChannelPlay(uint32_t handle, int) {
    TableEntry entry(handle);
    if (!entry.channel) return 0;
    OutputLock lock;
    outputPlay(*entry.channel);
    return succeed();
}

int BASS_ChannelStop(uint32_t handle) {
    return halt(handle, PlaybackStopped);
}

int BASS_ChannelPause(uint32_t handle) {
    return halt(handle, PlaybackPaused);
}

uint32_t BASS_ChannelIsActive(uint32_t handle) {
    TableEntry entry(handle);
    if (!entry.channel) return BASS_STATUS_STOPPED;
    lastError = BASS_OK;
    switch (entry.channel->playback.load()) {
    case PlaybackPaused:
        return BASS_STATUS_PAUSED;
    case PlaybackPlaying:
        // Buffered audio still heard after a drop counts as playing: the reconnection shows
        // only once the buffer has run dry.
        return entry.channel->primed.load() && !outputWasLost() ? BASS_STATUS_PLAYING
                                                                : BASS_STATUS_STALLED;
    default:
        return BASS_STATUS_STOPPED;
    }
}

int BASS_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value) {
    TableEntry entry(handle);
    if (!entry.channel) return 0;
    if (attrib != BASS_ATTRIBUTE_VOLUME || std::isnan(value)) return fail(BASS_ERR_PARAM);
    float volume = std::clamp(value, 0.0f, 1.0f);
    if (volume != entry.channel->targetVolume.load()) {
        // Heard within about 30 ms: what the server holds is mixed again at the new volume.
        OutputLock lock;
        outputSetVolume(*entry.channel, volume);
    }
    return succeed();
}

uint32_t BASS_ChannelGetData(uint32_t handle, void *buffer, uint32_t length) {
    TableEntry entry(handle);
    if (!entry.channel) return BASS_DATA_ERROR;
    if (!buffer || (length != BASS_REQUEST_SPECTRUM && length != BASS_REQUEST_WAVEFORM))
        return fail(BASS_ERR_PARAM), BASS_DATA_ERROR;
    float frames[analysisFrames];
    copyHeardFrames(*entry.channel, frames);
    lastError = BASS_OK;
    if (length == BASS_REQUEST_WAVEFORM) {
        std::memcpy(buffer, frames, sizeof frames);
        return uint32_t(sizeof frames);
    }
    if (!computeSpectrum(frames, static_cast<float *>(buffer)))
        return fail(BASS_ERR_MEMORY), BASS_DATA_ERROR;
    return uint32_t(spectrumBins * sizeof(float));
}

const char *BASS_ChannelGetTags(uint32_t handle, uint32_t tags) {
    // One copy per calling thread: it stays as it is while the output thread moves on.
    thread_local std::string copy;
    TableEntry entry(handle);
    if (!entry.channel) return nullptr;
    if (tags != BASS_TAG_META && tags != BASS_TAG_SERVED_URL) return fail(BASS_ERR_PARAM), nullptr;
    {
        MutexLock lock(entry.channel->metaMutex);
        const std::string &text =
            tags == BASS_TAG_META ? entry.channel->metaHeard : entry.channel->servedUrl;
        if (text.empty()) return fail(BASS_ERR_NOTAVAIL), nullptr;
        copy = text;
    }
    lastError = BASS_OK;
    return copy.c_str();
}

uint32_t BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, BASS_SyncProc proc,
                             void *user) {
    TableEntry entry(handle);
    if (!entry.channel) return 0;
    if (type != BASS_SYNC_META || param != 0) return fail(BASS_ERR_PARAM);
    MutexLock lock(entry.channel->metaMutex);
    entry.channel->metaSync = proc;
    entry.channel->metaSyncUser = user;
    lastError = BASS_OK;
    return 1;
}

} // extern "C"
