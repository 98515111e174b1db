// The app's screen-test fixture: the audio stand-ins, small functions that take the place of
// the audio library in these tests only (the station settings are the shared loopback ones, where
// a poll started by a press on play fails at once).
#include "fake_audio.h"

#include <cstring>

FakeAudio fakeAudio;

namespace {

int fakeInit(int, uint32_t, uint32_t, void *, void *) {
    return 1;
}
int fakeFree() {
    return 1;
}
int fakeErrorGetCode() {
    return 0;
}
uint32_t fakeStreamCreateUrl(const char *, uint32_t, uint32_t, void *, void *) {
    ++fakeAudio.creates;
    return fakeAudio.nextHandle;
}
int fakeStreamFree(uint32_t) {
    ++fakeAudio.frees;
    return 1;
}
int fakeChannelPlay(uint32_t, int) {
    ++fakeAudio.plays;
    return 1;
}
int fakeChannelStop(uint32_t) {
    ++fakeAudio.stops;
    return 1;
}
int fakeChannelPause(uint32_t) {
    return 1;
}
uint32_t fakeChannelIsActive(uint32_t handle) {
    return handle == 0 ? 0 : fakeAudio.status;
}
int fakeChannelSetAttribute(uint32_t, uint32_t, float value) {
    ++fakeAudio.volumeSets;
    fakeAudio.lastVolume = value;
    return 1;
}
uint32_t fakeChannelGetData(uint32_t handle, void *buffer, uint32_t length) {
    if (handle == 0) return uint32_t(-1);
    if (length == BASS_REQUEST_WAVEFORM) {
        std::memcpy(buffer, fakeAudio.waveform, sizeof fakeAudio.waveform);
        return uint32_t(fakeAudio.waveformBytes);
    }
    return uint32_t(-1);
}

} // namespace

void bindFakeAudio() {
    AudioEntryPoints &b = player.bass;
    b.init = fakeInit;
    b.free = fakeFree;
    b.errorGetCode = fakeErrorGetCode;
    b.streamCreateUrl = fakeStreamCreateUrl;
    b.streamFree = fakeStreamFree;
    b.channelPlay = fakeChannelPlay;
    b.channelStop = fakeChannelStop;
    b.channelPause = fakeChannelPause;
    b.channelIsActive = fakeChannelIsActive;
    b.channelSetAttribute = fakeChannelSetAttribute;
    b.channelGetData = fakeChannelGetData;
}

void AppScreenTest::SetUp() {
    DisplayTest::SetUp();
    fakeAudio = FakeAudio{};
    bindFakeAudio();
}
