// A stand-in for the audio library, for tests only: it plays nothing and records every call
// with its arguments, one line each, in the file named by KOVELINE_STUB_LOG. Its results are
// steered by environment variables (read at each call) so the same file serves tests that run
// it inside the test process and tests that run the real player executable.
//   KOVELINE_STUB_INIT_ERROR=N    BASS_Init fails and BASS_ErrorGetCode returns N
//   KOVELINE_STUB_STREAM_ERROR=N  BASS_StreamCreateURL fails with code N
//   KOVELINE_STUB_STATUS=N        what BASS_ChannelIsActive returns for a live handle (default 1)
//   KOVELINE_STUB_GETDATA=N       what BASS_ChannelGetData returns (default: bytes written)
//   KOVELINE_STUB_PLAY_ERROR=N    BASS_ChannelPlay fails with code N
//   KOVELINE_STUB_CREATE_MS=N     BASS_StreamCreateURL takes N ms, as a slow connection does
//   KOVELINE_STUB_CREATE_UNTIL=F  BASS_StreamCreateURL creates F.waiting, then takes until F
//                                 exists (at most 60 s): a connection as slow as the test needs
// Built once complete and once without BASS_ChannelPause (STUB_WITHOUT_PAUSE).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int BASS_Init(int, uint32_t, uint32_t, void *, void *);
EXPORT int BASS_Free();
EXPORT int BASS_ErrorGetCode();
EXPORT uint32_t BASS_StreamCreateURL(const char *, uint32_t, uint32_t, void *, void *);
EXPORT int BASS_StreamFree(uint32_t);
EXPORT int BASS_ChannelPlay(uint32_t, int);
EXPORT int BASS_ChannelStop(uint32_t);
EXPORT int BASS_ChannelPause(uint32_t);
EXPORT uint32_t BASS_ChannelIsActive(uint32_t);
EXPORT int BASS_ChannelSetAttribute(uint32_t, uint32_t, float);
EXPORT uint32_t BASS_ChannelGetData(uint32_t, void *, uint32_t);

namespace {

int lastError = 0;
uint32_t nextHandle = 0x1000;
uint32_t liveHandle = 0; // the one stream this stand-in keeps

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record(const char *format, ...) {
    const char *path = std::getenv("KOVELINE_STUB_LOG");
    if (!path) return;
    FILE *log = std::fopen(path, "a");
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fclose(log);
}

bool envNumber(const char *name, long *value) {
    const char *text = std::getenv(name);
    if (!text || !*text) return false;
    *value = std::strtol(text, nullptr, 10);
    return true;
}

} // namespace

EXPORT int BASS_Init(int device, uint32_t freq, uint32_t flags, void *win, void *clsid) {
    record("BASS_Init %d %u %u %s %s", device, freq, flags, win ? "win" : "null",
           clsid ? "clsid" : "null");
    long code = 0;
    if (envNumber("KOVELINE_STUB_INIT_ERROR", &code)) {
        lastError = int(code);
        return 0;
    }
    lastError = 0;
    return 1;
}

EXPORT int BASS_Free() {
    record("BASS_Free");
    return 1;
}

EXPORT int BASS_ErrorGetCode() {
    record("BASS_ErrorGetCode");
    return lastError;
}

EXPORT uint32_t BASS_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags, void *proc,
                                     void *user) {
    record("BASS_StreamCreateURL %s %u %u %s %s", url, offset, flags, proc ? "proc" : "null",
           user ? "user" : "null");
    long code = 0, waitMs = 0;
    if (envNumber("KOVELINE_STUB_CREATE_MS", &waitMs) && waitMs > 0) {
        timespec wait = {waitMs / 1000, (waitMs % 1000) * 1000000};
        nanosleep(&wait, nullptr);
    }
    if (const char *until = getenv("KOVELINE_STUB_CREATE_UNTIL")) {
        std::string waiting = std::string(until) + ".waiting";
        if (FILE *file = fopen(waiting.c_str(), "w")) fclose(file);
        timespec step = {0, 20 * 1000000};
        for (int i = 0; i < 3000 && access(until, F_OK) != 0; ++i)
            nanosleep(&step, nullptr);
    }
    if (envNumber("KOVELINE_STUB_STREAM_ERROR", &code)) {
        lastError = int(code);
        return 0;
    }
    lastError = 0;
    liveHandle = nextHandle++;
    return liveHandle;
}

EXPORT int BASS_StreamFree(uint32_t handle) {
    record("BASS_StreamFree %u", handle);
    if (handle == liveHandle) liveHandle = 0;
    return 1;
}

EXPORT int BASS_ChannelPlay(uint32_t handle, int restart) {
    record("BASS_ChannelPlay %u %d", handle, restart);
    long code = 0;
    if (envNumber("KOVELINE_STUB_PLAY_ERROR", &code)) {
        lastError = int(code);
        return 0;
    }
    return 1;
}

EXPORT int BASS_ChannelStop(uint32_t handle) {
    record("BASS_ChannelStop %u", handle);
    return 1;
}

#ifndef STUB_WITHOUT_PAUSE
EXPORT int BASS_ChannelPause(uint32_t handle) {
    record("BASS_ChannelPause %u", handle);
    return 1;
}
#endif

EXPORT uint32_t BASS_ChannelIsActive(uint32_t handle) {
    // Not recorded: the main screen asks on every frame.
    long status = 1;
    envNumber("KOVELINE_STUB_STATUS", &status);
    return handle != 0 && handle == liveHandle ? uint32_t(status) : 0;
}

EXPORT int BASS_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value) {
    record("BASS_ChannelSetAttribute %u %u %.6f", handle, attrib, double(value));
    return 1;
}

EXPORT uint32_t BASS_ChannelGetData(uint32_t handle, void *buffer, uint32_t length) {
    record("BASS_ChannelGetData %u 0x%08X", handle, length);
    long forced = 0;
    if (envNumber("KOVELINE_STUB_GETDATA", &forced)) return uint32_t(forced);
    auto *floats = static_cast<float *>(buffer);
    if (length == 0x80000400u) {
        for (int i = 0; i < 512; ++i)
            floats[i] = 0.5f;
        return 2048;
    }
    if (length == (4096u | 0x40000000u)) {
        for (int i = 0; i < 1024; ++i)
            floats[i] = (i % 2) ? 0.25f : -0.25f;
        return 4096;
    }
    lastError = 1;
    return 0xFFFFFFFFu;
}
