// Helpers of the end-to-end tests, where the player's own code runs in the test process (so its
// state can be read) and the station, the sound server, the display and the person are real
// and outside: the event pump, xdotool on the main window, the null sink's recording.
#pragma once

#include "support/process.h" // WaitSite

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

extern std::string windowId; // the main window's X id, once found
extern bool loopEnded;       // a handler ended the event loop

// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon after).
int freePort();
// Dispatches events until `condition` holds; false after `timeoutMs`, saying where it waited on
// standard error. The condition and the deadline are looked at between events, and at least
// every 50 ms: a wake-up event of the pump's own (never handed to the player) comes that often
// whether or not the player has anything to do.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs,
               WaitSite where = WaitSite::current());
// Dispatches events until one comes for which `take(kind)` holds (the accessors of
// toolkit/event_queue.h describe it), and returns true leaving that one undispatched; false after
// `timeoutMs`, saying where it waited.
bool pumpUntilEvent(const std::function<bool(int kind)> &take, int timeoutMs,
                    WaitSite where = WaitSite::current());
// Dispatches events until `count` frame ticks have been handled (each draws a frame while the
// player plays or something moves); false after `timeoutMs`.
bool pumpFrames(int count, int timeoutMs, WaitSite where = WaitSite::current());
// Dispatches events until the steady clock has advanced `ms`: for a duration the test is about
// (a station away for 20 s), never in place of the condition the test waits for.
void pumpFor(int ms);
// Finds the main window ("Koveline Player") into windowId, pumping meanwhile.
bool findMainWindow(int timeoutMs);

// A message box opened inside the test process (the player's code runs here) blocks the test
// for good until someone answers it. Every box is watched for: one the test did not announce
// with expectMessageBox is answered at once and fails the running test with its text; an
// announced one is left to the test (answerNextErrorBox) for 30 s, then answered and failed.
void expectMessageBox();
// The boxes answered by the watch so far ("title: text"), for a test that wants to say more.
const std::vector<std::string> &boxesAnswered();

std::string xdotool(const std::vector<std::string> &args);
// Canvas pixels to the coordinates in points of X window `window` (the main window by default):
// the canvas lies under the menu bar. (-1, -1) while the window has no height for it.
std::pair<int, int> toWindowPoints(int canvasX, int canvasY, const std::string &window = "");
// A left click at canvas pixel (x, y), as a person makes it; false when the window could not
// be measured (nothing clicked).
bool click(int canvasX, int canvasY, const std::string &window = "");
// The play and stop buttons' centres, in canvas pixels.
constexpr int playButtonX = 482, stopButtonX = 582, buttonsY = 362;
// A person who answers the next "Erreur" box with OK, from outside, while the player's thread
// is blocked in it; the box's screenshot goes to `shotPath`. Exits 0 once it has answered.
// Announces the box (expectMessageBox) when it is to show `inThisProcess`.
pid_t answerNextErrorBox(const std::string &shotPath, bool inThisProcess = true);

// Sound as heard on the null sink: 32-bit float stereo at 44100 Hz, appended in real time to
// `path` by parec until stopRecorder.
void startRecorder(const std::string &path);
void stopRecorder();
// Root mean square of the last `seconds` recorded; -1 before that much is recorded.
double recentLevel(double seconds);
// Seconds of sound recorded so far: a test waits for it to grow past a moment it noted.
double recordedSeconds();

// One command of at_client.py (`script`: "tree WINDOW", "press WINDOW NAME N", ...) run to its
// end while the player's events are pumped (the reader asks this process); its JSON answer,
// or empty text after 60 s (said on standard error). `outPath` receives the answer.
std::string askReaderOnce(const std::string &script, const std::vector<std::string> &words,
                          const std::string &outPath);
// A new temporary folder holding the player's data and cache folders (XDG_DATA_HOME and
// XDG_CACHE_HOME point there: the song history and covers stay the test's), with GTK's bridge
// to the accessibility bus turned on whatever the calling environment said. Call before
// startUp.
std::string privateUserFolders();
