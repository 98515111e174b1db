// Test support: process and file helpers over POSIX.
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Starts programs with fork and execve, collects their exit status within a time bound, and gives
// tests polling waits and small file helpers. The three starters go through spawnWithFds, which
// makes each child the leader of its own process group; reapWithin and endProcess signal the
// negative pid to reach that whole group. An exit status can be collected just once, so a pid must
// not be used again after waitProcess, endProcess or a processExited that returned true.
extern char **environ;

namespace {

std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string &entry : extra) {
        // The name keeps its '=', so "PATH=/x" replaces "PATH=..." but leaves "PATHS=..." alone. A
        // bare "PATH=" is no longer than its name, so the old entry goes and none is added.
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        if (entry.size() > name.size()) env.push_back(entry);
    }
    return env;
}

// The pointers borrow the strings' own storage, so the vector must stay alive and unchanged until
// execve. The closing null is how execve finds the end.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// argv[0] as execve wants it: a path, looked up on PATH when it names no folder.
std::string programPath(const std::string &name, const std::vector<std::string> &env) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    // The child's merged environment decides, so a PATH passed as an extra entry also governs
    // where the program is found.
    for (const std::string &e : env)
        if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
    // For "/a:/b" the segments start at 0 and 3; the next start, 6, is past the size of 5 and ends
    // the loop.
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(at, end - at) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return name;
}

// Standard input from `inputFd`, output to `outputFd` and error to `errorFd`; -1 for
// /dev/null.
pid_t spawnWithFds(const std::vector<std::string> &argv, const std::vector<std::string> &extra,
                   int outputFd, int errorFd, int inputFd = -1) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extra);
    std::string program = programPath(args[0], env);
    std::vector<char *> argp = pointers(args), envp = pointers(env);
    pid_t parent = getpid();
    // Everything the child needs is made before the fork: after it, only calls that are safe
    // in the child of a threaded process.
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The group number becomes the child's pid, which is what every kill(-pid) here relies on.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127); // the parent died before the line above
    // The descriptors given were opened close-on-exec; their copies here are not.
    int null = open("/dev/null", O_RDWR);
    dup2(inputFd >= 0 ? inputFd : null, 0);
    dup2(outputFd >= 0 ? outputFd : null, 1);
    dup2(errorFd >= 0 ? errorFd : null, 2);
    execve(program.c_str(), argp.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stdio buffers inherited
    // from the test, which would otherwise run or be flushed twice.
    _exit(127);
}

} // namespace

pid_t spawnProcess(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                   const std::string &outputFile) {
    int fd = -1;
    if (!outputFile.empty())
        fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // One descriptor serves both streams, so output and errors share a file offset and do not
    // overwrite each other. With no file it is -1, meaning /dev/null.
    pid_t pid = spawnWithFds(argv, extraEnv, fd, fd);
    if (fd >= 0) close(fd);
    return pid;
}

namespace {

// waitProcess without the report: a process that has to be killed is not a wait given up.
int reapWithin(pid_t pid, int timeoutMs) {
    // Zero and negative pids mean groups or any child to waitpid and kill, so a failed start must
    // not get through.
    if (pid <= 0) return -1;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            // Reaches the child even if it has not yet entered its own group. The blocking waitpid
            // that follows then collects it, so no zombie remains.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Whatever it left running in its group goes with it.
    kill(-pid, SIGKILL);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A process ended by SIGTERM (15) gives 143, one ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

int waitProcess(pid_t pid, int timeoutMs) {
    return reapWithin(pid, timeoutMs);
}

int endProcess(pid_t pid, int timeoutMs) {
    if (pid <= 0) return -1;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    return reapWithin(pid, timeoutMs);
}

pid_t spawnReading(const std::vector<std::string> &argv, int *output, bool keepErrors, int *input) {
    // Without `input` the -1 values stay, which gives the child /dev/null and skips the closes
    // below.
    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    if (input && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    pid_t pid = spawnWithFds(argv, {}, out[1], keepErrors ? 2 : -1, in[0]);
    // The parent's copy of the writing end must go, or the reader would never see the end of the
    // output.
    close(out[1]);
    if (in[0] >= 0) close(in[0]);
    if (pid <= 0) {
        close(out[0]);
        if (in[1] >= 0) close(in[1]);
        return -1;
    }
    *output = out[0];
    if (input) *input = in[1];
    return pid;
}

bool processExited(pid_t pid, int *status) {
    int raw = 0;
    // A successful check also reaps the child, so later calls for the same pid return false; keep
    // the status from the first true.
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

std::string runCommand(const std::vector<std::string> &argv, int timeoutMs, int *status) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    // Both streams go to the one pipe, so the returned text includes standard error.
    pid_t pid = spawnWithFds(argv, {}, pipeFds[1], pipeFds[1]);
    close(pipeFds[1]);
    std::string out;
    if (pid > 0) {
        // Non-blocking reads let the loop check its deadline even while the command is silent; a
        // read with nothing to give sleeps 5 ms instead.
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
    // The command gets up to one more second to exit after its output ends or time runs out; then
    // its group is killed and the status is -1.
    int code = pid > 0 ? waitProcess(pid, 1000) : -1;
    if (status) *status = code;
    return out;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs, WaitSite where) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Tested before the deadline, so the condition is tried at least once, even with a timeout
        // of 0, and again after the last sleep.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            reportGivenUpWait("waitUntil", timeoutMs, where);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

bool staysAway(const std::function<bool()> &fault, int timeoutMs, const char *what, int stepMs,
               WaitSite where) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (fault()) {
            std::fprintf(stderr, "staysAway: %s, watching at %s:%u (%s)\n", what, where.file_name(),
                         unsigned(where.line()), where.function_name());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    // One last look catches a fault that appeared during the final sleep.
    return !fault();
}

void reportGivenUpWait(const char *kind, int timeoutMs, const WaitSite &where) {
    std::fprintf(stderr, "%s gave up after %d ms, waiting at %s:%u (%s)\n", kind, timeoutMs,
                 where.file_name(), unsigned(where.line()), where.function_name());
}

std::string makeTempDir() {
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
    // Failure gives an empty string.
    char pattern[] = "/tmp/koveline-test-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "";
}

void removeTree(const std::string &path) {
    // With an error code remove_all reports failure instead of throwing, so cleanup goes on.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string &path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void copyFile(const std::string &from, const std::string &to) {
    // Throws filesystem_error when the copy fails; without overwrite_existing a target that is
    // already there would be such a failure.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}
