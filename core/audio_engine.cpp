// The binding to the audio library: finding and binding it, the single stream, volume and the
// two data fetches. Every call passes exactly the arguments the library's contract names.
#include "core/audio_engine.h"

#include "base/dynlib.h"
#include "base/system.h"
#include "base/text.h"
#include "base/ui_thread.h"
#include "core/player_state.h"

namespace {

template <typename Fn> bool bindSymbol(Fn &slot, const char *name) {
    slot = reinterpret_cast<Fn>(librarySymbol(player.audioLibrary, name));
    return slot != nullptr;
}

// Called by the library on its own thread when the audio after a new title is heard: the one
// call for any thread hands it to the UI thread's queue.
void onStreamTitleHeard(uint32_t, uint32_t, uint32_t, void *) {
    postProgramEvent({.kind = EventStreamTitle});
}

} // namespace

std::string audioLibraryPath() {
    std::string path = executablePath();
    std::string::size_type slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    path += audioLibraryFileName;
    // Only a missing, empty or directory file beside the program falls back to the search path;
    // a present but broken library fails the load instead of being silently replaced.
    if (fileSize(path) <= 0) path = audioLibraryFileName;
    return path;
}

bool loadAudioLibrary() {
    player.audioLibrary = openLibrary(audioLibraryPath());
    if (!player.audioLibrary) return false;
    AudioEntryPoints &b = player.bass;
    // Every slot is looked up, in this order, even after one fails.
    bool all = bindSymbol(b.init, "BASS_Init");
    all = bindSymbol(b.free, "BASS_Free") && all;
    all = bindSymbol(b.errorGetCode, "BASS_ErrorGetCode") && all;
    all = bindSymbol(b.streamCreateUrl, "BASS_StreamCreateURL") && all;
    all = bindSymbol(b.streamFree, "BASS_StreamFree") && all;
    all = bindSymbol(b.channelPlay, "BASS_ChannelPlay") && all;
    all = bindSymbol(b.channelStop, "BASS_ChannelStop") && all;
    all = bindSymbol(b.channelPause, "BASS_ChannelPause") && all;
    all = bindSymbol(b.channelIsActive, "BASS_ChannelIsActive") && all;
    all = bindSymbol(b.channelSetAttribute, "BASS_ChannelSetAttribute") && all;
    all = bindSymbol(b.channelGetData, "BASS_ChannelGetData") && all;
    if (all) {
        // Both or neither: a title that cannot be announced when heard is not used at all.
        if (!bindSymbol(b.channelGetTags, "BASS_ChannelGetTags") ||
            !bindSymbol(b.channelSetSync, "BASS_ChannelSetSync")) {
            b.channelGetTags = nullptr;
            b.channelSetSync = nullptr;
        }
        return true;
    }
    closeLibrary(player.audioLibrary);
    player.audioLibrary = nullptr;
    player.bass = AudioEntryPoints{};
    return false;
}

bool ensureStream(int &failureCode) {
    if (player.streamHandle != 0) return true;
    std::string url = toLatin1(fromUtf8(stationSettings.streamUrl));
    // Connecting may take the library up to 10.65 s: it runs on a worker while the window stays
    // alive. The error code belongs to the calling thread, so the worker asks for it too.
    auto create = player.bass.streamCreateUrl;
    auto errorCode = player.bass.errorGetCode;
    uint32_t handle = 0;
    int error = 0;
    // A close or Quit meanwhile abandons the creation: BASS_Free ends a creation in progress
    // (within 200 ms), and the program is shutting down anyway, so nothing is said about it.
    auto freeLibrary = player.bass.free;
    bool waited = waitOnWorker(
        [&url, create, errorCode, &handle, &error] {
            handle = create(url.c_str(), 0, 0, nullptr, nullptr);
            if (handle == 0) error = errorCode();
        },
        [freeLibrary] { freeLibrary(); });
    // Abandoned, a stream the library still made (it finished before it saw BASS_Free) is
    // released with the rest at shutdown.
    player.streamHandle = handle;
    if (!waited) return true;
    if (handle != 0) {
        player.bass.channelSetAttribute(handle, BASS_ATTRIBUTE_VOLUME, player.volume);
        if (player.bass.channelSetSync)
            player.bass.channelSetSync(handle, BASS_SYNC_META, 0, onStreamTitleHeard, nullptr);
        return true;
    }
    failureCode = error;
    return false;
}

int openAudioOutput() {
    if (player.bass.init(-1, 44100, 0, nullptr, nullptr)) return 0;
    return player.bass.errorGetCode();
}

void closeAudio() {
    if (!player.audioLibrary) return;
    stopPlayback();
    player.bass.free();
    closeLibrary(player.audioLibrary);
    player.audioLibrary = nullptr;
}

bool playStream() {
    return player.bass.channelPlay(player.streamHandle, 0) != 0;
}

uint32_t streamStatus() {
    // Handle 0 is asked too: the library answers stopped for it, as for any unknown handle.
    if (!player.bass.channelIsActive) return BASS_STATUS_STOPPED;
    return player.bass.channelIsActive(player.streamHandle);
}

void stopPlayback() {
    if (player.streamHandle == 0) return;
    player.bass.channelStop(player.streamHandle);
    player.bass.streamFree(player.streamHandle);
    player.streamHandle = 0;
}

void applyVolume() {
    if (player.streamHandle != 0)
        player.bass.channelSetAttribute(player.streamHandle, BASS_ATTRIBUTE_VOLUME, player.volume);
}

void fetchSpectrum() {
    if (player.streamHandle == 0) return;
    if (!isLiveStatus(streamStatus())) return;
    player.bass.channelGetData(player.streamHandle, player.fftBins.data(), BASS_REQUEST_SPECTRUM);
}

int32_t fetchWaveform(float *buffer) {
    if (player.streamHandle == 0) return 0;
    return int32_t(player.bass.channelGetData(player.streamHandle, buffer, BASS_REQUEST_WAVEFORM));
}

bool streamIsLive() {
    return isLiveStatus(streamStatus());
}

void fetchChannelView() {
    player.channelStatus = streamStatus();
    if (player.visualizerMode != VisualizerOscilloscope) return;
    // The library writes a whole waveform: the buffer must hold one whatever came before.
    if (player.waveform.size() < waveformSampleCount)
        player.waveform.assign(waveformSampleCount, 0.0f);
    player.waveformBytes = fetchWaveform(player.waveform.data());
}

std::string fetchStreamTags() {
    if (player.streamHandle == 0 || !player.bass.channelGetTags) return {};
    const char *tags = player.bass.channelGetTags(player.streamHandle, BASS_TAG_META);
    return tags ? std::string(tags) : std::string();
}
