// The shell: start-up, the event loop and shutdown, and the small commands the loop runs.
// Everything here runs on the one UI thread.
#pragma once

#include <string>

// Runs the whole program: start-up, the event loop, shutdown. Never returns; exit status 0.
// When a player of this user already runs, asks it to present its window and ends at once
// (presentRunningPlayer), with no stream and no name on the session bus of its own.
[[noreturn]] void runPlayer();
// Start-up up to the event loop. Ends the program (status 0) after the modal box ("BASS
// manquant" or "Erreur"), which blocks until dismissed, when the audio library is missing or
// fails to initialise. False when the main window did not open. Blocks in BASS_Init (at most
// 5 s) and in the first now-playing poll (see pollNowPlaying: at most 5 s, the first frame on
// screen, the window alive and the player already on the desktop's bus meanwhile).
bool startUp();
// Waits for and dispatches events until the listener quits; blocks without limit between events.
void runEventLoop();
// Releases the covers, the stream, the audio output, the library and the artwork, in that order.
// Blocks in BASS_StreamFree and BASS_Free (about 200 ms each at most). Shows no box.
void shutDown();
// Handles one event of the given kind; false when the loop must end. What it runs may block:
// a press on play (startPlayback: up to 10 s, a box on failure, then a network poll) and the
// now-playing timer (pollNowPlaying: at most 5 s). While they wait on the network the window
// stays alive and events queue up (waitOnWorker). A close request of the main window or Quit
// (menu, desktop) queued meanwhile abandons the wait at once, with no box; the events before
// it are then handled without waiting, and the request itself ends the loop. The rest returns
// at once.
bool dispatchEvent(int kind);
// Ends the toolkit and the process with status 0.
[[noreturn]] void endProgram();
// The next visualizer mode, after the last one the first.
void nextVisualizer();
// Opens a UTF-8 URL in the default browser; failures show nothing.
void openUrl(const char *url);
// The frame timer's event: runFrameTick; then, with no stream and nothing painted, the frame
// timer stops until dispatchEvent handles an event of another kind, which starts it again.
void frameTimerTick();
// True while the frame timer is stopped that way.
bool frameTimerSleeping();
