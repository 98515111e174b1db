// The accessible elements' actions: a press on "Lecture" or "Arrêt" is a left click at the
// button's centre, and setting "Volume" is a drag of the knob to that place, queued as the
// pointer's events are, so handleCanvasPointer does for them exactly what it does for a hand.
// Besides: which control the keyboard is on, and the news a screen reader speaks unasked (a
// new song, LIVE or OFF), since Orca speaks no change of a label that has not the focus.
#include "app/accessibility.h"

#include "app/about_window.h"
#include "core/player_state.h"
#include "display/main_screen.h"
#include "display/screen_description.h"
#include "toolkit/accessible.h"
#include "toolkit/toolkit.h"

namespace {

// What the screen reader was last told of, to speak only what changed: the song ("artist -
// title", as shown) and the badge. Unset until the window was first described, whose opening
// the screen reader speaks in its own way.
struct Spoken {
    bool known = false;
    std::u16string song;
    bool live = false;
    std::u16string message; // the last message, and how many were spoken
    int count = 0;
};
Spoken spoken;

// The message for what changed since the last one: "LIVE" or "OFF", then the new song as a
// listener says it, "Titre, par Artiste" (the title alone when the artist is unknown).
std::u16string newsSince(const Spoken &before, const std::u16string &song, bool live) {
    std::u16string message;
    if (live != before.live) message = live ? u"LIVE" : u"OFF";
    if (song != before.song && !song.empty()) {
        NowPlayingParts parts = splitNowPlaying(song);
        std::u16string line = parts.title;
        if (parts.artist != splitNowPlaying(u"").artist) line += u", par " + parts.artist;
        message += (message.empty() ? u"" : u". ") + line;
    }
    return message;
}

AccessibleElement announcement() {
    bool live = isLiveStatus(player.channelStatus);
    if (spoken.known) {
        std::u16string message = newsSince(spoken, player.nowPlaying, live);
        if (!message.empty()) {
            spoken.message = message;
            ++spoken.count;
        }
    }
    spoken.known = true;
    spoken.song = player.nowPlaying;
    spoken.live = live;
    AccessibleElement e;
    e.role = AccessibleNotification;
    e.name = spoken.message;
    e.value = spoken.count;
    return e;
}

void clickAtCentre(AccessibleElement &element, const LayoutRect &r) {
    element.action = AccessibleClick;
    element.actionX = toPixel(double(r.x) + double(r.w) / 2);
    element.actionY = toPixel(double(r.y) + double(r.h) / 2);
}

} // namespace

void syncAccessibility() {
    if (canvasAccessibleInUse(MainCanvas)) {
        const ScreenLayout &l = player.layout;
        std::vector<AccessibleElement> elements = describeMainScreen();
        clickAtCentre(elements[ElementPlay], l.playButton);
        clickAtCentre(elements[ElementStop], l.stopButton);
        // The pointer sets the volume from the pointer's distance along the track: 0 at its
        // left end, 1 at its right end, anywhere within the track's height.
        AccessibleElement &volume = elements[ElementVolume];
        volume.action = AccessibleDrag;
        volume.actionX = toPixel(l.volumeTrack.x);
        volume.actionWidth = toPixel(l.volumeTrack.w);
        volume.actionY = toPixel(double(l.volumeTrack.y) + double(l.volumeTrack.h) / 2);
        for (size_t control : {ElementPlay, ElementStop, ElementVolume}) {
            elements[control].focusable = true;
            elements[control].focused = player.keyboardFocus == int(control);
        }
        elements.push_back(announcement());
        publishCanvasAccessibles(MainCanvas, elements);
    }
    if (windowExists(AboutWindow) && canvasAccessibleInUse(AboutCanvas))
        publishCanvasAccessibles(AboutCanvas, describeAboutWindow());
}
