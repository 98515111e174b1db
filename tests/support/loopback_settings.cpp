// The loopback station settings shared by the tests; see loopback_settings.h.
#include "support/loopback_settings.h"

#include "core/player_state.h"

#include <cstdio>

namespace {

// Holds the station settings in writable buffers behind a constant stationSettings, so tests can
// redirect the stream and the search hosts at run time. The setters overwrite the buffers in place
// without a lock; the other settings stay fixed.
char streamUrlBuffer[256] = "http://127.0.0.1:1/;stream/1";
char itunesHostBuffer[64] = "127.0.0.1:1";
char deezerHostBuffer[64] = "127.0.0.1:1";

} // namespace

const StationSettings stationSettings = {
    streamUrlBuffer,
    "http://127.0.0.1:1/",
    "http://127.0.0.1:1/podcast/",
    "http://127.0.0.1:1/top30.htm",
    "http://127.0.0.1:1/forum/",
    "www.koveline.example",
    "© 2026 Koveline. Tous droits réservés.",
    itunesHostBuffer,
    deezerHostBuffer,
};

void setLoopbackStreamUrl(const std::string &url) {
    // Text beyond 255 bytes is cut to fit, and the buffer still ends in a zero byte.
    std::snprintf(streamUrlBuffer, sizeof streamUrlBuffer, "%s", url.c_str());
}

void setLoopbackStationPort(int port) {
    setLoopbackStreamUrl("http://127.0.0.1:" + std::to_string(port) + "/;stream/1");
}

void setLoopbackSearchHosts(const std::string &itunesHost, const std::string &deezerHost) {
    std::snprintf(itunesHostBuffer, sizeof itunesHostBuffer, "%s", itunesHost.c_str());
    std::snprintf(deezerHostBuffer, sizeof deezerHostBuffer, "%s", deezerHost.c_str());
}
