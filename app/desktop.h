// The player on the desktop: what the media keys and the desktop's media widget see and ask,
// title notifications while the player is in the background, and no automatic suspend while
// it plays. UI thread only.
#pragma once

// Publishes the player on the session bus (when there is one) as it is now. Call once, after
// the toolkit started; the main window may still be to open.
void startDesktop();
// Handles the current EventDesktop event to completion: play, stop, volume and raise act as
// the window's own controls. False when the desktop asked the player to quit, which then ends
// exactly as "Quitter" does.
bool handleDesktopRequest();
// Compares the playback status, the title, the cover and the volume with what the desktop was
// last told, and tells it what changed: a property change signal, a title notification (a new
// title while playing and the main window is not active; at most one every 5 s, a title shown
// sooner told when the 5 s are up, the latest of them only), the idle inhibitor held while
// playing. Writes the cover shown as a PNG in the cache folder when it changed. Call after each
// event handled; does nothing before startDesktop or after stopDesktop.
void syncDesktop();
// Releases the inhibitor, leaves the bus and removes the cached cover. Safe without startDesktop.
void stopDesktop();
