// Benchmark driver: plays one stream through libbass.so for a number of seconds, so that its
// CPU use and start-up time can be measured from outside. Prints one "key value" line per
// figure on standard output.
// Usage: audio_play_stream URL SECONDS
//            [spectrum | idle IDLE_SECONDS | stop STOPPED_SECONDS | again STOPPED_SECONDS]
//   with "spectrum", also prints "spectrum <ms> <peak bin>" every 5 ms (for the lag benchmark);
//   with "idle", waits IDLE_SECONDS after BASS_Init (output open, nothing playing) before
//   creating the stream, and prints "play_wall_ms" just before BASS_ChannelPlay and
//   "tone_ms <ms>" once the spectrum (the library's heard clock) shows a tone;
//   with "stop", stops the stream after SECONDS and keeps the output open, nothing playing,
//   for STOPPED_SECONDS more (printing "stopped_wall_ms" when it stops);
//   with "again", stops the stream after SECONDS ("stopped_wall_ms"), waits STOPPED_SECONDS
//   and plays it again ("replay_wall_ms" just before BASS_ChannelPlay) for 3 s more;
//   with "volume", sets the volume to 0.25 after SECONDS ("volume_wall_ms" just before
//   BASS_ChannelSetAttribute) and plays 2 s more.
#include "audiolib/bass.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

static double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double wallMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL SECONDS [spectrum]\n", argv[0]);
        return 2;
    }
    double seconds = std::atof(argv[2]);
    bool spectrum = argc > 3 && std::strcmp(argv[3], "spectrum") == 0;
    double idle = argc > 4 && std::strcmp(argv[3], "idle") == 0 ? std::atof(argv[4]) : -1;
    double stopped = argc > 4 && std::strcmp(argv[3], "stop") == 0 ? std::atof(argv[4]) : -1;
    double again = argc > 4 && std::strcmp(argv[3], "again") == 0 ? std::atof(argv[4]) : -1;
    bool volume = argc > 3 && std::strcmp(argv[3], "volume") == 0;
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        std::printf("error init %d\n", BASS_ErrorGetCode());
        return 1;
    }
    if (idle > 0) std::this_thread::sleep_for(std::chrono::duration<double>(idle));
    auto start = std::chrono::steady_clock::now();
    std::printf("create_wall_ms %.1f\n", wallMs());
    uint32_t handle = BASS_StreamCreateURL(argv[1], 0, 0, nullptr, nullptr);
    if (!handle) {
        std::printf("error create %d\n", BASS_ErrorGetCode());
        BASS_Free();
        return 1;
    }
    std::printf("create_seconds %.3f\n", secondsSince(start));
    std::printf("play_wall_ms %.1f\n", wallMs());
    std::fflush(stdout);
    auto played = std::chrono::steady_clock::now();
    BASS_ChannelPlay(handle, 0);
    bool playing = false, toned = idle < 0;
    float bins[512];
    while (secondsSince(start) < seconds) {
        if (!playing && BASS_ChannelIsActive(handle) == 1) {
            playing = true;
            std::printf("playing_seconds %.3f\n", secondsSince(start));
        }
        if (!toned) {
            BASS_ChannelGetData(handle, bins, 0x80000400u);
            for (int k = 1; k < 512 && !toned; k++)
                if (bins[k] > 0.3f) {
                    toned = true;
                    std::printf("tone_ms %.1f\n", secondsSince(played) * 1000);
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (spectrum) {
            BASS_ChannelGetData(handle, bins, 0x80000400u);
            int peak = 0;
            for (int k = 1; k < 512; k++)
                if (bins[k] > bins[peak]) peak = k;
            std::printf("spectrum %.1f %d %.3f\n", wallMs(), peak, bins[peak]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::printf("status %u\n", BASS_ChannelIsActive(handle));
    if (volume) {
        std::printf("volume_wall_ms %.1f\n", wallMs());
        std::fflush(stdout);
        BASS_ChannelSetAttribute(handle, BASS_ATTRIBUTE_VOLUME, 0.25f);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    if (stopped > 0) {
        BASS_ChannelStop(handle);
        std::printf("stopped_wall_ms %.1f\n", wallMs());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(stopped));
    }
    if (again > 0) {
        BASS_ChannelStop(handle);
        std::printf("stopped_wall_ms %.1f\n", wallMs());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(again));
        std::printf("replay_wall_ms %.1f\n", wallMs());
        std::fflush(stdout);
        BASS_ChannelPlay(handle, 0);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    auto freeStart = std::chrono::steady_clock::now();
    BASS_StreamFree(handle);
    std::printf("free_ms %.2f\n", secondsSince(freeStart) * 1000);
    BASS_Free();
    return 0;
}
