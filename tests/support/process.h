// Test support: starting programs, reading their output, waiting for conditions with a bound.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts argv[0] (searched on PATH) with the current environment plus `extraEnv` entries
// ("NAME=value"; "NAME=" with nothing after removes NAME). Standard output and error go to
// `outputFile` when given, else to /dev/null. Returns the pid, or -1.
pid_t spawnProcess(const std::vector<std::string> &argv,
                   const std::vector<std::string> &extraEnv = {},
                   const std::string &outputFile = "");
// Exit status of the process (128 + signal when killed by one); -1 after `timeoutMs` without an
// exit, in which case the process is killed.
int waitProcess(pid_t pid, int timeoutMs);
// Runs a command to its end (at most `timeoutMs`) and returns its standard output.
std::string runCommand(const std::vector<std::string> &argv, int timeoutMs = 20000,
                       int *status = nullptr);
// Polls `condition` every `stepMs` until it holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs = 20);
std::string makeTempDir();
void removeTree(const std::string &path);
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
void copyFile(const std::string &from, const std::string &to);
