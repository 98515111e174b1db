// Helpers of the end-to-end tests, where the player's own code runs in the test process (so its
// state can be read) and the station, the sound server, the display and the person are real
// and outside: the event pump, xdotool on the main window, the null sink's recording.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

extern std::string windowId; // the main window's X id, once found
extern bool loopEnded;       // a handler ended the event loop

// A free TCP port on 127.0.0.1 (free when asked; the caller binds it soon after).
int freePort();
// Dispatches events until `condition` holds; false after `timeoutMs`. The condition and the
// deadline are looked at between events: the frame timer brings one every 80 ms while the
// picture moves, but sleeps while it is still, so a test pumping a stopped player adds a timer
// of its own.
bool pumpUntil(const std::function<bool()> &condition, int timeoutMs);
void pumpFor(int ms);
// Finds the main window ("Koveline Player") into windowId, pumping meanwhile.
bool findMainWindow(int timeoutMs);

std::string xdotool(const std::vector<std::string> &args);
// Canvas pixels to the window's coordinates in points: the canvas lies under the menu bar.
std::pair<int, int> toWindowPoints(int canvasX, int canvasY);
// A left click at canvas pixel (x, y), as a person makes it.
void click(int canvasX, int canvasY);
// A person who answers the next "Erreur" box with OK, from outside, while the player's thread
// is blocked in it; the box's screenshot goes to `shotPath`. Exits 0 once it has answered.
pid_t answerNextErrorBox(const std::string &shotPath);

// Sound as heard on the null sink: 32-bit float stereo at 44100 Hz, appended in real time to
// `path` by parec until stopRecorder.
void startRecorder(const std::string &path);
void stopRecorder();
// Root mean square of the last `seconds` recorded; -1 before that much is recorded.
double recentLevel(double seconds);
// Seconds of sound recorded so far: a test waits for it to grow past a moment it noted.
double recordedSeconds();

// A message box nobody answers (a play that timed out on a loaded machine) would block the test's
// thread for good: once watchForgottenBoxes has run, a box open for 15 s is answered and its
// title and text are added to answeredBoxes for the test to judge. UI thread.
extern std::vector<std::string> answeredBoxes;
void watchForgottenBoxes();
