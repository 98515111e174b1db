// The station settings the tests link in place of the build's own (core/station_settings.cpp.in):
// every address on 127.0.0.1, port 1 where nothing listens, so that a request a test did not
// aim at a server of its own is refused at once. The stream URL and the two search hosts are set
// at run time to the loopback servers a test starts.
#pragma once

#include <string>

// stationSettings.streamUrl becomes `url` (at most 255 bytes). UI thread, while no worker of the
// player reads the settings.
void setLoopbackStreamUrl(const std::string &url);
// The stream of a station stand-in (the demo station, the fault station) on `port`:
// "http://127.0.0.1:<port>/;stream/1".
void setLoopbackStationPort(int port);
// stationSettings.itunesSearchHost and deezerSearchHost ("host:port", at most 63 bytes each).
void setLoopbackSearchHosts(const std::string &itunesHost, const std::string &deezerHost);
