// The shell: start-up, the event loop and shutdown, and the small commands the loop runs.
// Everything here runs on the one UI thread.
#pragma once

#include <string>

// Runs the whole program: start-up, the event loop, shutdown. Never returns; exit status 0.
[[noreturn]] void runPlayer();
// Handles one event of the given kind; false when the loop must end.
bool dispatchEvent(int kind);
// Ends the toolkit and the process with status 0.
[[noreturn]] void endProgram();
void nextVisualizer();
// Opens a UTF-8 URL in the default browser; failures show nothing.
void openUrl(const char *url);
// Advances animPhase by one frame tick.
void advanceAnimPhase();
