// Helpers of the end-to-end tests: event pump, xdotool, the null sink's recording.
#include "e2e_support.h"

#include "app/shell.h"
#include "core/player_state.h"
#include "support/process.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

std::string windowId;
bool loopEnded = false;

namespace {

using Clock = std::chrono::steady_clock;

std::string recordingPath;
OwnedProcess recorder;

// A menu number the player never uses: the pump's own wake-up event.
constexpr int pumpWakeUpMenu = -27027;

// Returning G_SOURCE_CONTINUE keeps the timer repeating until the pump removes it by its id.
gboolean postWakeUp(gpointer) {
    postMenuEvent(-1, pumpWakeUpMenu);
    return G_SOURCE_CONTINUE;
}

// What the watch remembers between two looks, so that it can tell a new box from one already seen.
// An announcement is used up when its box goes away or is answered on timeout, not when it opens.
struct BoxWatch {
    int expected = 0;            // boxes announced and not yet seen to go
    GtkWidget *open = nullptr;   // the box seen open at the last look
    bool openExpected = false;   // it was announced
    Clock::time_point openSince; // when it was first seen
    std::vector<std::string> answered;
};
BoxWatch boxWatch;

// g_object_get hands out copies of both strings, which are freed here; a null one reads as empty
// text.
std::string boxText(GtkWidget *box) {
    gchar *text = nullptr, *secondary = nullptr;
    g_object_get(box, "text", &text, "secondary-text", &secondary, nullptr);
    std::string out = std::string(text ? text : "") + ": " + (secondary ? secondary : "");
    g_free(text);
    g_free(secondary);
    return out;
}

// The text is read before the response is sent, since the response may close the box. Clearing
// `open` means the next look no longer sees this box go, so a caller answering an announced box
// must lower `expected` itself.
void answerBox(GtkWidget *box, const char *why) {
    std::string text = boxText(box);
    boxWatch.answered.push_back(text);
    std::fprintf(stderr, "message box answered by the test (%s): %s\n", why, text.c_str());
    ADD_FAILURE() << "a message box was open in the test (" << why << "): " << text;
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    boxWatch.open = nullptr;
}

// Looks at one visible message dialog, the first in GTK's list, every 100 ms, and does nothing
// until the toolkit is ready.
gboolean watchBoxes(gpointer) {
    if (!toolkitReady()) return G_SOURCE_CONTINUE;
    GtkWidget *box = nullptr;
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w && !box; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            box = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (box != boxWatch.open) {
        // The old box is settled before the new one is judged, so one announcement covers one box:
        // with `expected` at 1, if box A gives way to box B between two looks, the count drops to
        // 0 and B is unexpected.
        if (boxWatch.open && boxWatch.openExpected) --boxWatch.expected;
        boxWatch.open = box;
        boxWatch.openExpected = box && boxWatch.expected > 0;
        boxWatch.openSince = Clock::now();
    }
    if (!box) return G_SOURCE_CONTINUE;
    if (!boxWatch.openExpected) {
        answerBox(box, "nobody expected it");
    } else if (Clock::now() - boxWatch.openSince > std::chrono::seconds(30)) {
        // Lowered by hand, because answerBox clears `open` and the branch above will not count
        // this box.
        --boxWatch.expected;
        answerBox(box, "expected, but nobody answered it in 30 s");
    }
    return G_SOURCE_CONTINUE;
}

// On GLib's default context from the start: whatever runs the context (the pump, a message
// box's own loop, a wait on a worker) runs the watch.
const guint boxWatchSource = g_timeout_add(100, watchBoxes, nullptr);

} // namespace

void expectMessageBox() {
    ++boxWatch.expected;
}

const std::vector<std::string> &boxesAnswered() {
    return boxWatch.answered;
}

// The zeroed address has port 0, which makes the kernel choose a free port; getsockname then reads
// which one it was. The socket is closed before returning so that the caller can bind the port.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

namespace {

// The pump: until `condition` holds or an event is taken, at most `timeoutMs`.
bool pump(const std::function<bool()> &condition, const std::function<bool(int)> &take,
          int timeoutMs, const char *kind, const WaitSite &where) {
    (void)boxWatchSource;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    guint wakeUp = g_timeout_add(50, postWakeUp, nullptr);
    bool held = false;
    // The condition is tried before the deadline, so it gets at least one look even with a zero
    // timeout, and one that came true during the last event still counts. A handler that runs long
    // can carry the wait past the deadline.
    while (!(held = condition()) && Clock::now() <= deadline) {
        int event = waitWindowEvent();
        // Dropped before `take` sees it; its whole use is to bring the loop back to its test.
        if (event == EventMenu && eventMenu() == pumpWakeUpMenu) continue;
        if (take && take(event)) {
            held = true;
            break;
        }
        // An ended loop is only noted: the pump goes on until its condition or deadline, and a
        // test that cares reads loopEnded.
        if (!dispatchEvent(event)) loopEnded = true;
    }
    g_source_remove(wakeUp);
    if (!held) reportGivenUpWait(kind, timeoutMs, where);
    return held;
}

} // namespace

bool pumpUntil(const std::function<bool()> &condition, int timeoutMs, WaitSite where) {
    return pump(condition, {}, timeoutMs, "pumpUntil", where);
}

bool pumpUntilEvent(const std::function<bool(int kind)> &take, int timeoutMs, WaitSite where) {
    return pump([] { return false; }, take, timeoutMs, "pumpUntilEvent", where);
}

bool pumpFrames(int count, int timeoutMs, WaitSite where) {
    int seen = 0;
    return pump([&] { return seen >= count; },
                [&](int kind) {
                    // Counts the tick but declines it, so the pump still dispatches it; the count
                    // is tested only afterwards, so the last tick has been handled too.
                    if (kind == EventTimer && eventTimer() == FrameTimer) ++seen;
                    return false;
                },
                timeoutMs, "pumpFrames", where);
}

void pumpFor(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    // The extra second keeps the pump's own deadline from expiring first and reporting a wait that
    // was given up.
    pumpUntil([&] { return Clock::now() >= end; }, ms + 1000);
}

bool findMainWindow(int timeoutMs) {
    return pumpUntil(
        [] {
            // Runs once per look, keeping the first id if several windows match; windowId stays
            // empty while there is none.
            std::string out = xdotool({"search", "--onlyvisible", "--name", "^Koveline Player$"});
            windowId = out.substr(0, out.find('\n'));
            return !windowId.empty();
        },
        timeoutMs);
}

std::string xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

std::pair<int, int> toWindowPoints(int canvasX, int canvasY, const std::string &window) {
    std::string geometry = xdotool({"getwindowgeometry", window.empty() ? windowId : window});
    int width = 0, height = 0;
    std::string::size_type at = geometry.find("Geometry: ");
    if (at == std::string::npos ||
        sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) != 2 || height < 220)
        return {-1, -1};
    // The canvas fills the bottom 220 points, so whatever is above it is the menu bar. At two
    // pixels a point, in a window 245 points high, canvas pixel (482, 362) becomes (241, 25 + 181)
    // = (241, 206).
    return {canvasX / canvasPixelsPerPoint, height - 220 + canvasY / canvasPixelsPerPoint};
}

bool click(int canvasX, int canvasY, const std::string &window) {
    std::string id = window.empty() ? windowId : window;
    auto [x, y] = toWindowPoints(canvasX, canvasY, id);
    if (x < 0) return false;
    xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    return true;
}

pid_t answerNextErrorBox(const std::string &shotPath, bool inThisProcess) {
    // Announced before the script starts, so the watch cannot meet the box first and fail the
    // test.
    if (inThisProcess) expectMessageBox();
    std::string script =
        "for i in $(seq 300); do id=$(xdotool search --onlyvisible --name '^Erreur$' | head -1);"
        " [ -n \"$id\" ] && break; sleep 0.1; done; [ -n \"$id\" ] || exit 1;"
        " sleep 0.3; import -window \"$id\" '" +
        shotPath + "'; xdotool windowfocus --sync \"$id\" key --window \"$id\" Return";
    // The script looks up to 300 times, 0.1 s apart, and exits 1 if no box came. It takes the
    // screenshot before pressing Return, while the box is still there. The caller gets the process
    // id and has to wait for it.
    return spawnProcess({"sh", "-c", script});
}

void startRecorder(const std::string &path) {
    recordingPath = path;
    // `exec` puts parec in the shell's place, so ending this process ends the recording itself.
    recorder = OwnedProcess(spawnProcess(
        {"sh", "-c",
         "exec parec -d koveline_null.monitor --format=float32le --rate=44100 --channels=2 "
         "--raw --latency-msec=20 > '" +
             recordingPath + "'"}));
}

void stopRecorder() {
    recorder.end(5000);
}

double recordedSeconds() {
    std::ifstream in(recordingPath, std::ios::binary | std::ios::ate);
    // A frame is two 4-byte floats, so a second is 8 * 44100 = 352800 bytes; a file of 705600
    // bytes gives 2.0.
    return in ? double(in.tellg()) / (8 * 44100) : 0.0;
}

double recentLevel(double seconds) {
    // Only the tail is read: the recording grows by 350 KB a second.
    std::ifstream in(recordingPath, std::ios::binary | std::ios::ate);
    if (!in) return -1;
    // Rounded down to a whole frame, as parec may be in the middle of writing one: 1003 bytes
    // count as 1000. Starting off a frame boundary would turn the samples into nonsense.
    std::streamoff size = in.tellg() / 8 * 8;
    std::streamoff wanted = std::streamoff(seconds * 44100) * 8;
    if (size < wanted) return -1;
    // Half a second is 22050 frames, 176400 bytes, 44100 floats. Both channels go into the one
    // mean, and `seconds` must cover at least one frame, or the division is by zero.
    std::vector<float> samples(size_t(wanted / 4));
    in.seekg(size - wanted);
    in.read(reinterpret_cast<char *>(samples.data()), wanted);
    double sum = 0;
    for (float sample : samples)
        sum += double(sample) * sample;
    return std::sqrt(sum / double(samples.size()));
}

std::string askReaderOnce(const std::string &script, const std::vector<std::string> &words,
                          const std::string &outPath) {
    std::vector<std::string> argv = {"/usr/bin/python3", script};
    argv.insert(argv.end(), words.begin(), words.end());
    pid_t pid = spawnProcess(argv, {}, outPath);
    int status = -1;
    // Pumped rather than simply waited for: the reader's questions are answered by this process's
    // main loop, so a blocking wait would stall both sides.
    if (!pumpUntil([&] { return processExited(pid, &status); }, 60000)) {
        kill(pid, SIGKILL);
        waitProcess(pid, 5000);
        std::fprintf(stderr, "the reader did not answer within 60 s: %s\n", words[0].c_str());
        return {};
    }
    std::string text = readFile(outPath);
    return text.substr(0, text.find('\n'));
}

std::string privateUserFolders() {
    unsetenv("NO_AT_BRIDGE");
    unsetenv("GTK_A11Y");
    std::string folder = makeTempDir();
    // Overwrites values already set, for this process and the children that inherit its
    // environment. Removing the folder is left to the caller.
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
    return folder;
}
