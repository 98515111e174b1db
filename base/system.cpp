// Clock, local time, random numbers, file sizes and the browser launcher.
#include "base/system.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <random>

extern char **environ;

int64_t elapsedMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t localDateSeconds() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return int64_t(now) + int64_t(local.tm_gmtoff);
}

int64_t randomInteger(int64_t max) {
    if (max <= 0) return 0;
    static std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(0, max)(generator);
}

int64_t fileSize(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return -2;
    return int64_t(st.st_size);
}

void openUrlInBrowser(const std::string &url) {
    // GIO asks the desktop's default handler; without one, xdg-open gets the URL as its only
    // argument. Neither goes through a shell, so the URL cannot change what is run.
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr)) return;
    const char *argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char **>(argv), environ) == 0) {
        // xdg-open returns quickly once the browser is started; reap it so no zombie stays.
        g_child_watch_add(
            pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    }
}
