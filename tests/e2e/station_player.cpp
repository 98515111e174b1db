// The player itself (start-up, event loop, shutdown, exit) with the station's stream URL taken
// from its first argument, for the end-to-end tests that watch a whole process against a
// loopback station whose port is known only at run time. Everything else is the product's,
// with the tests' loopback settings (the covers' search hosts refuse at once).
#include "app/shell.h"
#include "support/loopback_settings.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STREAM_URL\n", argv[0]);
        return 2;
    }
    setLoopbackStreamUrl(argv[1]);
    runPlayer();
}
