// icecast2 fed by ffmpeg on loopback; see icecast_station.h.
#include "tests/audiolib/icecast_station.h"

#include "support/process.h"
#include "tests/audiolib/nginx_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

std::string configuration(const IcecastStation &station) {
    // Started as root (CI), icecast2 goes on only once told which user to become.
    std::string owner = getuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group>"
                                        "</changeowner>"
                                      : "";
    std::string port = std::to_string(station.port);
    return "<icecast><location>loopback</location><admin>test@localhost</admin><limits>"
           "<clients>20</clients><sources>2</sources><burst-size>65535</burst-size>"
           "<source-timeout>10</source-timeout></limits><authentication><source-password>"
           "sourcepw</source-password><admin-user>admin</admin-user><admin-password>adminpw"
           "</admin-password></authentication><hostname>127.0.0.1</hostname><listen-socket>"
           "<port>" +
           port +
           "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
           "<paths><basedir>/usr/share/icecast2</basedir><logdir>" +
           station.dir +
           "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>"
           "/usr/share/icecast2/admin</adminroot></paths><logging><accesslog>access.log"
           "</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
           "<security><chroot>0</chroot>" +
           owner + "</security></icecast>";
}

// The mount answers 200 (icecast2 answers 404 until the source has connected).
bool mountPlays(const IcecastStation &station) {
    return loopbackGet(station.port, "/live.mp3").rfind("HTTP/1.0 200", 0) == 0;
}

} // namespace

std::string icecastMount(const IcecastStation &station) {
    return "http://127.0.0.1:" + std::to_string(station.port) + "/live.mp3";
}

bool startIcecast(IcecastStation &station) {
    if (station.dir.empty()) {
        station.dir = makeTempDir();
        chmod(station.dir.c_str(), 0777); // it writes its logs as the user it becomes
        station.port = unusedPort();
    }
    writeFile(station.dir + "/icecast.xml", configuration(station));
    station.server = spawnProcess({"icecast2", "-c", station.dir + "/icecast.xml"}, {},
                                  station.dir + "/out.log");
    std::vector<std::string> source = ffmpegTone(440);
    for (const char *option : {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg"})
        source.push_back(option);
    source.push_back("icecast://source:sourcepw@127.0.0.1:" + std::to_string(station.port) +
                     "/live.mp3");
    station.source = spawnProcess(source, {}, station.dir + "/source.log");
    if (station.server <= 0 || station.source <= 0) return false;
    if (waitUntil([&] { return mountPlays(station); }, 20000, 100)) return true;
    std::fprintf(stderr, "icecast2's /live.mp3 did not play within 20 s: %s%s\n",
                 readFile(station.dir + "/error.log").c_str(),
                 readFile(station.dir + "/source.log").c_str());
    return false;
}

void stopIcecast(IcecastStation &station, bool keepFolder) {
    for (pid_t *pid : {&station.source, &station.server}) {
        if (*pid > 0) {
            kill(*pid, SIGTERM);
            waitProcess(*pid, 5000);
        }
        *pid = -1;
    }
    if (!keepFolder && !station.dir.empty()) {
        removeTree(station.dir);
        station.dir.clear();
    }
}
