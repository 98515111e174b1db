// The modal error box, on GTK 3. UI thread only.
#pragma once

#include <string>

// Modal error box with a bold title, the text under it and one OK button; a screen reader
// announces it as an alert named by the title. Blocks until dismissed.
// Works before any window exists. Shows nothing once quitRequested() (base/ui_thread.h). A
// close request of a window made while the box is up is queued as usual (and seen by the
// event-queued hook as any other), to be handled once the box is answered.
void messageBox(const std::u16string &title, const std::u16string &text);
