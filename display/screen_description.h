// The main screen as a screen reader reads it: one record per element drawn, with the texts it
// shows in full and where it is drawn. UI thread only.
#pragma once

#include "toolkit/accessible.h"

#include <cstdint>
#include <vector>

// The elements in the order describeMainScreen gives them.
enum MainScreenElement : size_t {
    ElementPlay,       // push button "Lecture"
    ElementStop,       // push button "Arrêt"
    ElementVolume,     // slider "Volume", 0 to 100 per cent, step 1
    ElementTitle,      // label: the song's title in full, or "Titre inconnu"
    ElementArtist,     // label: the artist in full, or "Artiste inconnu"
    ElementBadge,      // label: "LIVE" or "OFF", as drawn
    ElementCover,      // image "Pochette"; a song's cover has its title and artist as description
    ElementVisualizer, // animation named after the visualizer's style
    ElementSpeaker,    // label "Volume": the speaker drawn before the slider, its caption
    mainScreenElementCount
};

// What the main screen shows now, from the state as the last frame drew it: roles, names,
// descriptions, extents in canvas pixels and the volume. No actions: what an action does is
// the caller's to say. Reads the state only.
std::vector<AccessibleElement> describeMainScreen();

// The style of a visualizer mode as the "Affichage" menu names it ("Barres", ...); empty for a
// mode outside 0..5.
std::u16string visualizerStyleName(int64_t mode);
