// Dynamic loading through dlfcn, and the executable's own path.
#include "base/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {
std::string startPath; // argv[0], the fallback when /proc cannot tell
}

void *openLibrary(const std::string &path) {
    return dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
}

void *librarySymbol(void *library, const char *name) {
    if (!library) return nullptr;
    dlerror();
    void *address = dlsym(library, name);
    return dlerror() ? nullptr : address;
}

void closeLibrary(void *library) {
    if (library) dlclose(library);
}

void rememberStartPath(const char *argv0) {
    startPath = argv0 ? argv0 : "";
}

std::string executablePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, size_t(n));
    return startPath;
}
