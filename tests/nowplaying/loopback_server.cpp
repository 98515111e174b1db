// Test helpers for the loopback servers.
#include "loopback_server.h"

#include "core/player_state.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Writes beside the target and then renames, which replaces the target in one step, so a reader
// sees the old content or the new, never a half.
void writeFileAtomically(const std::string &path, const std::string &content) {
    std::string temporary = path + ".tmp";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename.
    std::ofstream(temporary, std::ios::binary) << content;
    std::filesystem::rename(temporary, path);
}

void writeRoutes(LoopbackServer &server) {
    std::string table;
    for (const auto &[path, line] : server.routes)
        table += line + "\n";
    writeFileAtomically(server.folder + "/routes.tsv", table);
}

} // namespace

int waitForPortFile(const std::string &portFile, pid_t pid) {
    // Certificates and audio take a moment to make; a slow machine gets a minute.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(portFile)) {
        if (std::chrono::steady_clock::now() > deadline) return 0;
        // With WNOHANG, waitpid gives 0 while the child still runs; any other answer ends the wait
        // early instead of using up the minute.
        if (waitpid(pid, nullptr, WNOHANG) != 0) return 0; // it ended
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read as soon as the file exists, so the process must put it in place complete: stoi throws
    // on empty text.
    return std::stoi(readFile(portFile));
}

void launchLoopbackServer(LoopbackServer &server, const std::string &certFolder) {
    server.folder = makeTempDir();
    ASSERT_FALSE(server.folder.empty());
    std::vector<std::string> args = {"python3", KOVELINE_TEST_SOURCE_DIR "/test_server.py", "--dir",
                                     server.folder};
    if (!certFolder.empty()) {
        args.push_back("--tls");
        args.push_back(certFolder);
    }
    server.pid = spawnProcess(args);
    ASSERT_GT(server.pid, 0);
    // Only the scheme for now; awaitLoopbackServer appends the address once the port is known, so
    // it must run once per launch.
    server.origin = certFolder.empty() ? "http" : "https";
}

void awaitLoopbackServer(LoopbackServer &server) {
    server.port = waitForPortFile(server.folder + "/port", server.pid);
    ASSERT_GT(server.port, 0) << "test server did not start";
    server.origin += "://127.0.0.1:" + std::to_string(server.port);
}

// Waiting for the process to end comes before removing the folder it works in. The cleared fields
// make a second call do nothing.
void stopLoopbackServer(LoopbackServer &server) {
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
        server.pid = 0;
    }
    if (!server.folder.empty()) std::filesystem::remove_all(server.folder);
    server.folder.clear();
    server.routes.clear();
}

void setRoute(LoopbackServer &server, const std::string &path, const std::string &body,
              Route route) {
    std::string bodyFile = "body" + std::to_string(server.routes.size()) + "-" +
                           std::to_string(std::hash<std::string>{}(path));
    // The body goes first, so the table never names a file that is not there yet.
    writeFileAtomically(server.folder + "/" + bodyFile, body);
    // Four tab-separated fields, such as /7.html, body, 200 and the body file's name.
    server.routes[path] =
        path + "\t" + route.kind + "\t" + std::to_string(route.status) + "\t" + bodyFile;
    writeRoutes(server);
}

void clearRoutes(LoopbackServer &server) {
    server.routes.clear();
    writeRoutes(server);
}

std::vector<std::string> takeRequests(LoopbackServer &server) {
    std::string logPath = server.folder + "/requests.log";
    std::string content = readFile(logPath);
    // Emptied after reading, so the next call returns only later requests.
    std::ofstream(logPath, std::ios::trunc);
    std::vector<std::string> requests;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);)
        requests.push_back(line);
    return requests;
}
