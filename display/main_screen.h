// The main screen: frames painted from PlayerState on canvas 1, damage-only or whole, and the
// pieces they are made of (gradient, badge, round buttons, title splitting and shortening).
// UI thread only.
#pragma once

#include "display/layout.h"

#include <string>

// Brings canvas 1 to the frame of the current PlayerState and shows what changed: only the
// pieces that differ from the frame painted last (badge, visualizer, volume slider, or
// everything after a new title or cover, or when anything else drew on the canvas since), so
// the pixels are always those drawMainScreenWhole paints. True when it painted anything;
// false when the frame on the canvas is already this one, or drawing cannot begin.
// Reads the state only (the stream as player.channelStatus and player.waveform show it, as
// last fetched): no call into the audio library, nothing blocks. Updates volumeKnob and, in
// Bars mode, peakLevels.
bool drawMainScreen();
// Paints the frame of the current PlayerState on an offscreen canvas 1 of `width` x `height`
// pixels, before the window exists: the fonts are then found and loaded and the still parts
// painted, so the window's first frame (drawMainScreen once the toolkit has made canvas 1,
// which replaces this surface) is a few copies. Nothing when the surface cannot be made.
void prepareMainScreen(int width, int height);
// Paints the whole frame on canvas `gadget` (one of the main canvas's size), every piece in
// order, and shows it; nothing when drawing cannot begin. The reference that drawMainScreen's
// frames are held to. Reads and updates what drawMainScreen does.
void drawMainScreenWhole(int gadget);
// Where the speaker before the volume slider is drawn (its line box, measured with the label
// font); the selected font is left as it was.
LayoutRect speakerRect(const ScreenLayout &l);
// Advances player.animPhase, the LIVE dot's pulse, by one frame tick (0.06, back to 0 past 1).
void advanceAnimPhase();

// Rows from `top` (first row exactly) to `bottom` (last row exactly), each a one-pixel box in
// the current drawing mode; nothing when h <= 0. Must be called while drawing.
void drawVerticalGradient(int x, int y, int w, int h, Colour top, Colour bottom);
// The LIVE (with a dot pulsing with player.animPhase) or OFF badge; leaves drawing mode 1.
void drawLiveBadge(int x, int y, int w, int h, bool live);
// A round button of side `size` with its glyph centred; leaves drawing mode 1.
void drawRoundButton(int x, int y, int size, bool primary, const std::u16string &glyph);
// Shadow, body, halo and the translucent gloss of a button; leaves drawing mode 0.
void drawButtonBody(int x, int y, int size, Colour colour, int glossAlpha);

struct NowPlayingParts {
    std::u16string artist; // "Artiste inconnu" when none
    std::u16string title;  // "Titre inconnu" when none
};
// splitArtistTitle, with "Artiste inconnu" and "Titre inconnu" for an empty side.
NowPlayingParts splitNowPlaying(const std::u16string &text);

// The text itself when it fits in `maxWidth` pixels with the selected font; otherwise the
// longest prefix that fits followed by "…" (or "…" alone). Whole characters are removed from
// the end: a surrogate pair is never split.
std::u16string fitText(const std::u16string &text, double maxWidth);
