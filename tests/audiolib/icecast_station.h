// Debian's icecast2 on loopback with ffmpeg as its source (a 440 Hz MP3 tone on /live.mp3), for
// the tests of what a station's address may lead to: ready before use, ended by stopIcecast.
#pragma once

#include <string>
#include <sys/types.h>

struct IcecastStation {
    std::string dir;   // scratch folder: configuration and logs
    int port = 0;      // its port, kept across a restart
    pid_t server = -1; // icecast2
    pid_t source = -1; // ffmpeg feeding /live.mp3
};

// Starts icecast2 (on a free port the first time, on the same one after stopIcecast(.., true))
// and its source, and waits (at most 20 s each) until the mount plays. False, with the reason on
// stderr, when it did not come up; what did start is left for stopIcecast.
bool startIcecast(IcecastStation &station);
// Ends the source and the server; keepFolder keeps the folder and port for a restart.
void stopIcecast(IcecastStation &station, bool keepFolder = false);
std::string icecastMount(const IcecastStation &station);
