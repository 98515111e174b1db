// The player itself (start-up, event loop, shutdown, exit) with the station's stream URL taken
// from its first argument, for the end-to-end tests that watch a whole process against a
// loopback station whose port is known only at run time. Everything else is the product's.
#include "app/shell.h"
#include "core/player_state.h"

#include <cstdio>

namespace {

char streamUrlBuffer[256] = "";

} // namespace

// The covers' search hosts refuse at once, as in the other end-to-end tests.
const StationSettings stationSettings = {
    streamUrlBuffer,
    "http://127.0.0.1:1/",
    "http://127.0.0.1:1/podcast/",
    "http://127.0.0.1:1/top30.htm",
    "http://127.0.0.1:1/forum/",
    "koveline.example",
    "© Koveline",
    "127.0.0.1:1",
    "127.0.0.1:1",
};

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STREAM_URL\n", argv[0]);
        return 2;
    }
    std::snprintf(streamUrlBuffer, sizeof streamUrlBuffer, "%s", argv[1]);
    runPlayer();
}
