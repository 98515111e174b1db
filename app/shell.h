// The shell: start-up, the event loop and shutdown, and the small commands the loop runs.
// Everything here runs on the one UI thread.
#pragma once

#include <string>

// Runs the whole program: start-up, the event loop, shutdown. Never returns; exit status 0.
[[noreturn]] void runPlayer();
// Start-up up to the event loop. Ends the program (status 0) after the message box when the
// audio library is missing or fails to initialise. False when the main window did not open.
bool startUp();
// Waits for and dispatches events until the listener quits.
void runEventLoop();
// Releases the covers, the stream, the audio output, the library and the artwork, in that order.
void shutDown();
// Handles one event of the given kind; false when the loop must end.
bool dispatchEvent(int kind);
// Ends the toolkit and the process with status 0.
[[noreturn]] void endProgram();
void nextVisualizer();
// Opens a UTF-8 URL in the default browser; failures show nothing.
void openUrl(const char *url);
