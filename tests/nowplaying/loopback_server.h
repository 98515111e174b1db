// Test helpers: start a loopback HTTP or HTTPS server (test_server.py) in a temporary folder,
// set its routes, read its request log.
#pragma once

#include "support/process.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct LoopbackServer {
    pid_t pid = 0;
    std::string folder; // temporary folder with routes.tsv, requests.log, port and bodies
    int port = 0;
    std::string origin;                        // "http://127.0.0.1:port" or "https://..."
    std::map<std::string, std::string> routes; // path -> routes.tsv line
};

struct Route {
    std::string kind = "body"; // body, nolength, silent, trickle, close, redirect, agent
    int status = 200;
};

// Starts a server; with a non-empty certFolder it speaks HTTPS with the test certificates kept
// there (made on first use; ca.pem is the test CA). Launch several, then await each, so that
// they start side by side. Both fail the calling test on error.
void launchLoopbackServer(LoopbackServer &server, const std::string &certFolder = "");
void awaitLoopbackServer(LoopbackServer &server);
// Stops the server and removes its folder.
void stopLoopbackServer(LoopbackServer &server);
// Adds or replaces the route for `path` ("/7.html", "/stats?json=1" or a bare path that any
// query matches).
void setRoute(LoopbackServer &server, const std::string &path, const std::string &body,
              Route route = {});
void clearRoutes(LoopbackServer &server);
// The requests received since the last call (path and query, in order).
std::vector<std::string> takeRequests(LoopbackServer &server);

// Waits until `pid` writes its port to `portFile`; 0 when it ended or took over a minute.
int waitForPortFile(const std::string &portFile, pid_t pid);
