// Test support: loopback stations (tools/demo_station.py and the scripts built on it) started
// by a test, ready before it uses them and ended with it.
#pragma once

#include "support/process.h"

#include <string>
#include <vector>

// The folder where the stations keep the music they make (once for every test of this build).
extern const char *const stationMusicCache;

// A station process: `port` is 0 when it did not start.
struct StationProcess {
    OwnedProcess process;
    int port = 0;
    std::string log; // its standard output and error
};

// Starts `python3 script args... --port-file F --cache C` with its output in `folder`/station.log
// and returns once it says it serves (its port file: written once the first audio can be sent,
// which the first start of a build waits for while the music is made). Fails the calling test,
// with the station's log, when it ends or has not said so within `timeoutMs`.
StationProcess startStation(const std::string &script, const std::vector<std::string> &args,
                            const std::string &folder, int timeoutMs = 120000);
// Waits until process `pid` has written a port number to `portFile`; 0 when it ended first or
// `timeoutMs` passed (then it says so on standard error).
int waitForPort(const std::string &portFile, pid_t pid, int timeoutMs);
