// The main screen described for the accessibility bus: the same rectangles, texts and badge
// that main_screen.cpp paints.
#include "display/screen_description.h"

#include "core/player_state.h"
#include "display/main_screen.h"

#include <algorithm>
#include <cmath>

namespace {

AccessibleElement element(int role, std::u16string name, const LayoutRect &r) {
    AccessibleElement e;
    e.role = role;
    e.name = std::move(name);
    e.x = toPixel(r.x);
    e.y = toPixel(r.y);
    e.width = toPixel(r.w);
    e.height = toPixel(r.h);
    return e;
}

} // namespace

std::u16string visualizerStyleName(int64_t mode) {
    static const char16_t *const names[visualizerCount] = {
        u"Ligne", u"Barres", u"Barres miroir", u"Cercle", u"Rayons", u"Oscilloscope",
    };
    return mode >= 0 && mode < visualizerCount ? names[mode] : u"";
}

std::vector<AccessibleElement> describeMainScreen() {
    const ScreenLayout &l = player.layout;
    NowPlayingParts parts = splitNowPlaying(player.nowPlaying);
    std::vector<AccessibleElement> elements(mainScreenElementCount);
    elements[ElementPlay] = element(AccessibleButton, u"Lecture", l.playButton);
    elements[ElementStop] = element(AccessibleButton, u"Arrêt", l.stopButton);

    // The track and the knob over it, as far as the knob reaches above and below.
    LayoutRect slider = l.volumeTrack;
    slider.y = std::min(l.volumeTrack.y, l.volumeKnob.y);
    slider.h =
        std::max(l.volumeTrack.y + l.volumeTrack.h, l.volumeKnob.y + l.volumeKnob.h) - slider.y;
    AccessibleElement &volume = elements[ElementVolume] =
        element(AccessibleSlider, u"Volume", slider);
    // As drawn: the fill's share of the track, in per cent.
    volume.value = std::isfinite(player.volume) ? double(player.volume) * 100 : 0;
    volume.minimum = 0;
    volume.maximum = 100;
    volume.step = 1;

    elements[ElementTitle] = element(AccessibleLabel, parts.title, l.title);
    elements[ElementArtist] = element(AccessibleLabel, parts.artist, l.artist);
    elements[ElementTitle].live = elements[ElementArtist].live = true;
    bool live = isLiveStatus(player.channelStatus);
    elements[ElementBadge] = element(AccessibleLabel, live ? u"LIVE" : u"OFF", l.liveBadge);
    elements[ElementBadge].live = true;

    elements[ElementCover] = element(AccessibleImage, u"Pochette", l.cover);
    if (player.coverImage) elements[ElementCover].description = parts.title + u" — " + parts.artist;
    elements[ElementVisualizer] =
        element(AccessibleAnimation, visualizerStyleName(player.visualizerMode), l.visualizer);

    // The speaker is the slider's caption: a review of the screen, which reads a slider by its
    // value alone, says "Volume" before it.
    elements[ElementSpeaker] = element(AccessibleLabel, u"Volume", speakerRect(l));
    return elements;
}
