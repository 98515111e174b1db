// The main window and the About window on the desktop's accessibility bus: what they show, and
// what each element's action does. UI thread only.
#pragma once

// Publishes the main screen (and the About window's texts, while it is open) to every canvas
// whose accessible is in use: after each event, as the desktop is told of changes. With no
// assistive technology reading the window (nothing built), it costs two lookups. Only what
// changed since the last call reaches the bus: a new title, artist, LIVE/OFF, volume, cover or
// visualizer style; a frame tick that changed none of them sends nothing. The three controls
// are focusable, the keyboard's one focused; a new song or a change of LIVE/OFF after the
// first description is also a notification, "Titre, par Artiste" (with "LIVE. " or "OFF. "
// before it when the badge changed too), spoken once.
void syncAccessibility();
