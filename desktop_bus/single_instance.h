// One player per user: the first player owns the application's name on the session bus (GIO's
// GApplication uniqueness); a later launch asks it to present its window and ends. UI thread.
#pragma once

// The program event kind (base/ui_thread.h) of a later launch's request to present the window.
constexpr int EventPresent = 24;

// Registers the player on the session bus. True when another player of this user already
// runs: it has been asked to present its window (EventPresent in its queue) and this process should
// end now. False otherwise, without a session bus included (every launch then runs). Blocks for at
// most about half a second on the bus.
bool presentRunningPlayer();
