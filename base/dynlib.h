// Dynamic loading of shared libraries, and the path of the running executable.
#pragma once

#include <string>

// Opens a library by path (UTF-8) with lazy binding and global symbols; null on failure.
void *openLibrary(const std::string &path);
// The address of an exported symbol; null when the loader reports an error.
void *librarySymbol(void *library, const char *name);
void closeLibrary(void *library);
// The executable's full path as the loader reports it (/proc/self/exe), else the path the
// process was started by, else empty.
std::string executablePath();
// argv[0], kept by main for executablePath's fallback.
void rememberStartPath(const char *argv0);
