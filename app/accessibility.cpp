// The accessible elements' actions: a press on "Lecture" or "Arrêt" is a left click at the
// button's centre, and setting "Volume" is a drag of the knob to that place, queued as the
// pointer's events are, so handleCanvasPointer does for them exactly what it does for a hand.
#include "app/accessibility.h"

#include "app/about_window.h"
#include "core/player_state.h"
#include "display/screen_description.h"
#include "toolkit/accessible.h"
#include "toolkit/toolkit.h"

namespace {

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
        publishCanvasAccessibles(MainCanvas, elements);
    }
    if (windowExists(AboutWindow) && canvasAccessibleInUse(AboutCanvas))
        publishCanvasAccessibles(AboutCanvas, describeAboutWindow());
}
