// Small system services: clock, local time, random numbers, file size, opening a URL.
#pragma once

#include <cstdint>
#include <string>

// Milliseconds since an arbitrary start (the steady clock); never goes backwards. Any thread.
int64_t elapsedMilliseconds();
// Local date and time as whole seconds since 1970: epoch seconds plus the time zone's offset.
int64_t localDateSeconds();
// A uniform pseudo-random integer from 0 to `max` inclusive; 0 when max <= 0.
int64_t randomInteger(int64_t max);
// Size of the file in bytes; -1 when it does not exist, -2 when it is a directory.
int64_t fileSize(const std::string &path);
// Shows a URL in the default browser, started detached with the URL as its only argument
// (never through a shell). The outcome is ignored.
void openUrlInBrowser(const std::string &url);
