// Test support: loopback stations, ready before use and owned by the test.
#include "support/station.h"

#include <gtest/gtest.h>

#include <filesystem>

// Launches a Python station script as a child process and learns which port it serves on. The two
// sides meet in a port file: startStation clears it, spawns the script with its path, and
// waitForPort polls until the file has content or the process exits. Port 0 stands for every
// failure; the test is then failed with the station's log and the process is ended.
const char *const stationMusicCache = KOVELINE_STATION_MUSIC_CACHE;

int waitForPort(const std::string &portFile, pid_t pid, int timeoutMs) {
    int status = 0;
    bool ended = false;
    bool written = waitUntil(
        [&] {
            if (!readFile(portFile).empty()) return true;
            ended = processExited(pid, &status);
            return ended;
        },
        timeoutMs, 20);
    if (!written || ended) {
        std::fprintf(stderr, "no port in %s: %s\n", portFile.c_str(),
                     ended ? ("the process ended, status " + std::to_string(status)).c_str()
                           : "it took too long");
        return 0;
    }
    return std::atoi(readFile(portFile).c_str());
}

StationProcess startStation(const std::string &script, const std::vector<std::string> &args,
                            const std::string &folder, int timeoutMs) {
    std::string portFile = folder + "/station.port";
    // A port file left by an earlier start in this folder would be taken at once for this
    // station's.
    std::filesystem::remove(portFile);
    std::vector<std::string> argv = {"python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--port-file", portFile, "--cache", stationMusicCache});
    StationProcess station;
    station.log = folder + "/station.log";
    station.process = OwnedProcess(spawnProcess(argv, {}, station.log));
    station.port = waitForPort(portFile, station.process.pid, timeoutMs);
    if (station.port == 0) {
        ADD_FAILURE() << script << " did not say it serves within " << timeoutMs
                      << " ms; its log:\n"
                      << readFile(station.log);
        station.process.end();
    }
    return station;
}
