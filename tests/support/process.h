// Test support: starting programs, reading their output, waiting for conditions with a bound.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Starts argv[0] (searched on PATH) with the current environment plus `extraEnv` entries
// ("NAME=value"; "NAME=" with nothing after removes NAME). Standard output and error go to
// `outputFile` when given, else to /dev/null. Returns the pid, or -1.
// The child leads a process group of its own (what it starts in turn is ended with it) and is
// sent SIGTERM when the thread that started it dies: a test killed for its time limit, or
// crashed, leaves no server behind.
pid_t spawnProcess(const std::vector<std::string> &argv,
                   const std::vector<std::string> &extraEnv = {},
                   const std::string &outputFile = "");
// As spawnProcess, with standard output on a pipe whose reading end goes to *output (the
// caller closes it), standard error kept (`keepErrors`) or dropped, and, when `input` is
// given, standard input on a pipe whose writing end goes to *input.
pid_t spawnReading(const std::vector<std::string> &argv, int *output, bool keepErrors = true,
                   int *input = nullptr);
// Exit status of the process (128 + signal when killed by one); -1 after `timeoutMs` without an
// exit, in which case its process group is killed.
int waitProcess(pid_t pid, int timeoutMs);
// Asks the process and its group to end (SIGTERM), waits up to `timeoutMs`, then kills them;
// returns the status as waitProcess gives it. Nothing, and -1, for a pid <= 0.
int endProcess(pid_t pid, int timeoutMs = 10000);
// True once the process has ended, with its status as waitProcess gives it; never waits.
bool processExited(pid_t pid, int *status);

// A spawned process owned by the scope that started it: ended (endProcess) when the guard
// goes, whether the test passed, failed or returned early from a failed assertion.
struct OwnedProcess {
    pid_t pid = -1;
    OwnedProcess() = default;
    explicit OwnedProcess(pid_t started) : pid(started) {}
    OwnedProcess(OwnedProcess &&other) noexcept : pid(std::exchange(other.pid, -1)) {}
    OwnedProcess &operator=(OwnedProcess &&other) noexcept {
        if (this != &other) {
            endProcess(pid);
            pid = std::exchange(other.pid, -1);
        }
        return *this;
    }
    ~OwnedProcess() { endProcess(pid); }
    // Ends it now (see endProcess); the guard then owns nothing.
    int end(int timeoutMs = 10000) { return endProcess(std::exchange(pid, -1), timeoutMs); }
    // Its exit status once it has ended by itself (within `timeoutMs`, else it is killed).
    int wait(int timeoutMs) { return waitProcess(std::exchange(pid, -1), timeoutMs); }
};

// Where a wait was called from, filled in at the call site by the compiler's builtins (Clang 14,
// which builds the thread-sanitizer and fuzz stages, has no WaitSite).
struct WaitSite {
    const char *fileName;
    unsigned lineNumber;
    const char *functionName;
    static WaitSite current(const char *file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                            const char *function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
    const char *file_name() const { return fileName; }
    unsigned line() const { return lineNumber; }
    const char *function_name() const { return functionName; }
};

// Runs a command to its end (at most `timeoutMs`) and returns its standard output.
std::string runCommand(const std::vector<std::string> &argv, int timeoutMs = 20000,
                       int *status = nullptr);
// Polls `condition` every `stepMs` until it holds or `timeoutMs` passes. Giving up, it prints
// where it waited (the caller's file and line) and for how long on standard error.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs = 20,
               WaitSite where = WaitSite::current());
// The bounded proof that something does not happen (a call back after a free, say): polls
// `fault` every `stepMs` for `timeoutMs`. True when it never held; when it does, prints `what`
// and where it watched on standard error and returns false at once.
bool staysAway(const std::function<bool()> &fault, int timeoutMs, const char *what, int stepMs = 5,
               WaitSite where = WaitSite::current());
// The line a wait prints when it gives up after `timeoutMs`.
void reportGivenUpWait(const char *kind, int timeoutMs, const WaitSite &where);
std::string makeTempDir();
void removeTree(const std::string &path);
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
void copyFile(const std::string &from, const std::string &to);
