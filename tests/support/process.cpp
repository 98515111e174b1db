// Test support: process and file helpers over POSIX.
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string &entry : extra) {
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        if (entry.size() > name.size()) env.push_back(entry);
    }
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawnWithOutput(const std::vector<std::string> &argv, const std::vector<std::string> &extra,
                      int outputFd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extra);
    std::vector<char *> argp = pointers(args), envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

pid_t spawnProcess(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                   const std::string &outputFile) {
    int fd = -1;
    if (!outputFile.empty()) fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = spawnWithOutput(argv, extraEnv, fd);
    if (fd >= 0) close(fd);
    return pid;
}

int waitProcess(pid_t pid, int timeoutMs) {
    int status = 0;
    bool exited = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs, 10);
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string runCommand(const std::vector<std::string> &argv, int timeoutMs, int *status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t pid = spawnWithOutput(argv, {}, pipeFds[1]);
    close(pipeFds[1]);
    std::string out;
    if (pid > 0) {
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, size_t(n));
            } else if (n == 0) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    close(pipeFds[0]);
    int code = pid > 0 ? waitProcess(pid, 1000) : -1;
    if (status) *status = code;
    return out;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

std::string makeTempDir() {
    char pattern[] = "/tmp/koveline-test-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "";
}

void removeTree(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void copyFile(const std::string &from, const std::string &to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}
