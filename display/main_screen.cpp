// The main screen, painted whole on every call in a fixed order: background, gradient, badge,
// cover, title and artist, buttons, visualizer panel, volume slider.
#include "display/main_screen.h"

#include "core/player_state.h"
#include "core/text_rules.h"
#include "display/screen_description.h"
#include "display/visualizers.h"
#include "drawing/draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

const std::u16string ellipsis = u"\u2026";

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Text lengths (in UTF-16 units) at which a cut splits no surrogate pair, ascending.
std::vector<size_t> cutPositions(const std::u16string &text) {
    std::vector<size_t> cuts;
    cuts.reserve(text.size() + 1);
    for (size_t k = 0; k <= text.size(); ++k) {
        if (k > 0 && k < text.size() && isHighSurrogate(text[k - 1]) && isLowSurrogate(text[k]))
            continue;
        cuts.push_back(k);
    }
    return cuts;
}

bool fitsWithEllipsis(const std::u16string &text, size_t length, double maxWidth) {
    return textWidth(text.substr(0, length) + ellipsis) <= maxWidth;
}

std::u16string shorten(const std::u16string &text, double maxWidth) {
    std::vector<size_t> cuts = cutPositions(text);
    size_t index = cuts.size() - 1;
    // Long texts (a hostile title of thousands of characters) would cost one text layout per
    // removed character. Prefix widths grow with length, so a binary search finds where the
    // fitting prefixes end, give or take kerning and shaping at the cut; the character-by-
    // character walk then starts a generous margin above that point.
    constexpr size_t longText = 64;
    constexpr double margin = 64;
    if (cuts.size() > longText) {
        size_t lo = 0, hi = cuts.size() - 1; // above hi: wider than the limit + margin
        while (lo < hi) {
            size_t mid = lo + (hi - lo + 1) / 2;
            if (fitsWithEllipsis(text, cuts[mid], maxWidth + margin))
                lo = mid;
            else
                hi = mid - 1;
        }
        index = lo;
    }
    while (index > 0 && !fitsWithEllipsis(text, cuts[index], maxWidth))
        --index;
    return text.substr(0, cuts[index]) + ellipsis;
}

// Text measures are 32-bit counts of 1/1024 pixel: a line wider than about two million pixels
// (some 100,000 characters of the title font, well within a 1 MiB status page) wraps around
// and reads as narrow, so a hostile title would be kept whole or cut far too long. The result
// depends only on the first prefix that is too wide, so long texts are measured by prefixes
// of growing length and only the first too-wide one is shortened.
std::u16string fitUncached(const std::u16string &text, double maxWidth) {
    for (size_t length = 1024; length < text.size(); length *= 2) {
        size_t cut = length;
        if (isHighSurrogate(text[cut - 1]) && isLowSurrogate(text[cut])) --cut;
        std::u16string prefix = text.substr(0, cut);
        if (textWidth(prefix) > maxWidth) return shorten(prefix, maxWidth);
    }
    return textWidth(text) <= maxWidth ? text : shorten(text, maxWidth);
}

// fitText runs twice a frame on texts that rarely change: the last answers are kept per font.
struct FitMemo {
    Font *font = nullptr;
    double maxWidth = 0;
    std::u16string text, result;
};
std::array<FitMemo, 4> fitMemos;
size_t nextMemo = 0;

// Radius of the LIVE badge's dot, which pulses with player.animPhase.
int pulseRadius() {
    float pulse = float(1 - std::fabs(2 * double(player.animPhase) - 1));
    return toPixel(double(pulse) * 4 + 6);
}

// Everything a frame of the main screen is painted from, as far as it can change while the
// window is open. Two frames with equal inputs are the same pixels, unless the first one was
// still moving (a peak marker falling, a waveform read at drawing time).
struct FrameInputs {
    bool live = false;
    int pulse = 0; // dot radius; 0 when not live
    std::u16string nowPlaying;
    const Image *coverScaled = nullptr;
    const Image *coverImage = nullptr;
    uint64_t coverGeneration = 0;
    int64_t visualizerMode = 0;
    std::vector<float> bins;
    std::vector<float> waveform; // the samples shown, oscilloscope mode only
    int32_t waveformBytes = 0;
    float volume = 0;
};

FrameInputs currentInputs() {
    FrameInputs in;
    in.live = isLiveStatus(player.channelStatus);
    in.pulse = in.live ? pulseRadius() : 0;
    in.nowPlaying = player.nowPlaying;
    in.coverScaled = player.coverScaled;
    in.coverImage = player.coverImage;
    in.coverGeneration = coverScaledGeneration();
    in.visualizerMode = player.visualizerMode;
    in.bins = player.fftBins;
    if (in.visualizerMode == VisualizerOscilloscope) {
        in.waveformBytes = std::max(player.waveformBytes, 0);
        size_t samples = std::min(size_t(in.waveformBytes) / 4, player.waveform.size());
        in.waveform.assign(player.waveform.begin(), player.waveform.begin() + samples);
    }
    in.volume = player.volume;
    return in;
}

// The frame on canvas 1: what it was painted from, the canvas's stamp right after, and whether
// its visualizer moves by itself (a peak marker falling).
FrameInputs shownInputs;
bool shownValid = false;
uint64_t shownStamp = 0;
bool shownMoving = false;
// The areas its visualizer drew in, when it drew boxes and lines alone (every visualizer, unless
// it drew too many areas to list); restoring those restores the whole visualizer area.
std::vector<std::array<int, 4>> shownVisualizerBoxes;
bool shownVisualizerBoxesKnown = false;
// The opaque boxes its visualizer painted, with their colours, when it painted nothing else
// (the bars visualizers): the next frame of the same visualizer is painted over them.
std::vector<PaintedBox> shownPaintedBoxes;
bool shownPaintedBoxesKnown = false;

void remember(FrameInputs inputs, bool peaksMoved) {
    shownMoving = peaksMoved;
    shownInputs = std::move(inputs);
    shownValid = true;
    shownStamp = canvasStamp(MainCanvas);
}

} // namespace

void drawVerticalGradient(int x, int y, int w, int h, Colour top, Colour bottom) {
    int r0 = redOf(top), g0 = greenOf(top), b0 = blueOf(top);
    int r1 = redOf(bottom), g1 = greenOf(bottom), b1 = blueOf(bottom);
    if (h <= 0) return;
    for (int i = 0; i < h; ++i) {
        // A one-row gradient would divide by zero: it takes the top colour.
        float t = h > 1 ? float(double(i) / double(h - 1)) : 0.0f;
        int r = toPixel(double(r1 - r0) * t + r0);
        int g = toPixel(double(g1 - g0) * t + g0);
        int b = toPixel(double(b1 - b0) * t + b0);
        drawBox(x, y + i, w, 1, RGBA(uint32_t(r), uint32_t(g), uint32_t(b), 255));
    }
}

namespace {

// The dot of a LIVE badge: it ends left of the text (x + 22 at its widest), so the text and
// the dot never share a pixel and either may be painted first.
void drawBadgeDot(int x, int y, int h) {
    drawCircle(x + 10, y + h / 2, pulseRadius(), RGBA(230, 60, 60, 200));
}

// The badge without its dot: what stays the same from one frame to the next.
void drawBadgeStill(int x, int y, int w, int h, bool live) {
    drawRoundBox(x, y, w, h, h, h, RGBA(28, 36, 56, 230));
    setDrawingMode(DrawingModeTransparent);
    selectFont(player.fonts.badgeFont);
    if (live)
        drawText(x + 22, y + h / 2.0 - 6, u"LIVE", RGBA(230, 235, 245, 255));
    else
        drawText(x + 10, y + h / 2.0 - 6, u"OFF", RGBA(160, 160, 160, 255));
}

} // namespace

void drawLiveBadge(int x, int y, int w, int h, bool live) {
    drawBadgeStill(x, y, w, h, live);
    if (live) drawBadgeDot(x, y, h);
}

void drawButtonBody(int x, int y, int size, Colour colour, int glossAlpha) {
    drawRoundBox(x, y + 3, size, size, size, size, RGBA(0, 0, 0, 40));
    drawRoundBox(x, y, size, size, size, size, colour);
    drawCircle(
        x + size / 2, y + size / 2, size / 2 + 6,
        RGBA(uint32_t(redOf(colour)), uint32_t(greenOf(colour)), uint32_t(blueOf(colour)), 40));
    setDrawingMode(DrawingModeAlphaBlend);
    drawRoundBox(x + 4, y + 4, size - 8, (size - 8) / 2, size, size,
                 RGBA(255, 255, 255, uint32_t(glossAlpha) & 255));
    setDrawingMode(DrawingModeDefault);
}

void drawRoundButton(int x, int y, int size, bool primary, const std::u16string &glyph) {
    if (primary)
        drawButtonBody(x, y, size, RGBA(30, 144, 255, 255), 60);
    else
        drawButtonBody(x, y, size, RGBA(60, 60, 80, 255), 40);
    setDrawingMode(DrawingModeTransparent);
    selectFont(primary ? player.fonts.playGlyphFont : player.fonts.stopGlyphFont);
    double th = textHeight(glyph), tw = textWidth(glyph);
    drawText(x + size / 2.0 - tw / 2, y + size / 2.0 - th / 2, glyph, RGBA(255, 255, 255, 255));
}

NowPlayingParts splitNowPlaying(const std::u16string &text) {
    ArtistTitle split = splitArtistTitle(text);
    NowPlayingParts parts{split.artist, split.title};
    if (parts.title.empty()) parts.title = u"Titre inconnu";
    if (parts.artist.empty()) parts.artist = u"Artiste inconnu";
    return parts;
}

std::u16string fitText(const std::u16string &text, double maxWidth) {
    Font *font = selectedFont();
    for (const FitMemo &memo : fitMemos)
        if (memo.font == font && font && memo.maxWidth == maxWidth && memo.text == text)
            return memo.result;
    std::u16string result = fitUncached(text, maxWidth);
    fitMemos[nextMemo] = FitMemo{font, maxWidth, text, result};
    nextMemo = (nextMemo + 1) % fitMemos.size();
    return result;
}

namespace {

// The pieces of a frame, in the order a whole frame paints them. Each leaves the drawing mode
// and font as the next piece expects them in that order.
void paintBackground() {
    drawBox(0, 0, outputWidth(), outputHeight(), RGBA(2, 8, 20, 255));
    drawVerticalGradient(0, 0, topGradientWidth, topGradientHeight, RGBA(6, 14, 32, 255),
                         RGBA(2, 8, 20, 255));
}

void paintBadge(const ScreenLayout &l, bool live) {
    drawLiveBadge(toPixel(l.liveBadge.x), toPixel(l.liveBadge.y), toPixel(l.liveBadge.w),
                  toPixel(l.liveBadge.h), live);
}

// The badge's box and text, which change only between LIVE and OFF, are kept on the backdrop;
// a frame paints only the dot on them. Laying out and rendering the text was most of a
// playing frame's cost.
void paintBadgeStill(const ScreenLayout &l, bool live) {
    drawBadgeStill(toPixel(l.liveBadge.x), toPixel(l.liveBadge.y), toPixel(l.liveBadge.w),
                   toPixel(l.liveBadge.h), live);
}

void paintBadgeDot(const ScreenLayout &l) {
    setDrawingMode(DrawingModeTransparent);
    drawBadgeDot(toPixel(l.liveBadge.x), toPixel(l.liveBadge.y), toPixel(l.liveBadge.h));
}

void paintCover(const ScreenLayout &l) {
    if (player.coverScaled) {
        drawImage(player.coverScaled, toPixel(l.cover.x), toPixel(l.cover.y));
    } else if (player.coverImage) {
        drawImageScaled(player.coverImage, toPixel(l.cover.x), toPixel(l.cover.y),
                        toPixel(l.cover.w), toPixel(l.cover.h));
    } else {
        drawBox(toPixel(l.cover.x), toPixel(l.cover.y), toPixel(l.cover.w), toPixel(l.cover.h),
                RGBA(45, 55, 75, 255));
        setDrawingMode(DrawingModeTransparent);
        selectFont(player.fonts.labelFont);
        drawText(double(l.cover.x) + 12, double(l.cover.y) + 12, u"Pochette",
                 RGBA(180, 190, 210, 255));
    }
    setDrawingMode(DrawingModeTransparent);
}

void paintTexts(const ScreenLayout &l) {
    NowPlayingParts parts = splitNowPlaying(player.nowPlaying);
    selectFont(player.fonts.titleFont);
    drawText(l.title.x, l.title.y, fitText(parts.title, l.title.w), RGBA(235, 242, 255, 255));
    selectFont(player.fonts.artistFont);
    drawText(l.artist.x, l.artist.y, fitText(parts.artist, l.artist.w), RGBA(190, 205, 230, 255));
}

void paintButtons(const ScreenLayout &l) {
    drawRoundButton(toPixel(l.playButton.x), toPixel(l.playButton.y), toPixel(l.playButton.w), true,
                    u"\u25B6");
    drawRoundButton(toPixel(l.stopButton.x), toPixel(l.stopButton.y), toPixel(l.stopButton.w),
                    false, u"\u25A0");
}

void paintPanelBox(const ScreenLayout &l) {
    drawRoundBox(toPixel(double(l.visualizer.x) - 6), toPixel(double(l.visualizer.y) - 6),
                 toPixel(double(l.visualizer.w) + 12), toPixel(double(l.visualizer.h) + 12), 10, 10,
                 RGBA(20, 26, 40, 180));
}

void paintVisualizer(const ScreenLayout &l) {
    drawVisualizer(toPixel(l.visualizer.x), toPixel(l.visualizer.y), toPixel(l.visualizer.w),
                   toPixel(l.visualizer.h));
}

const std::u16string speakerGlyph = u"\U0001F508";

void paintSpeaker(const ScreenLayout &l) {
    selectFont(player.fonts.labelFont);
    drawText(double(l.volumeTrack.x) - 22, double(l.volumeTrack.y) - 6, speakerGlyph,
             RGBA(200, 200, 220, 255));
}

void paintSlider(const ScreenLayout &l) {
    drawBox(toPixel(l.volumeTrack.x), toPixel(l.volumeTrack.y), toPixel(l.volumeTrack.w),
            toPixel(l.volumeTrack.h), RGBA(80, 90, 110, 255));
    drawBox(toPixel(l.volumeTrack.x), toPixel(l.volumeTrack.y),
            toPixel(double(player.volume) * l.volumeTrack.w), toPixel(l.volumeTrack.h),
            RGBA(60, 140, 255, 255));
    placeVolumeKnob();
    drawRoundBox(toPixel(l.volumeKnob.x), toPixel(l.volumeKnob.y), toPixel(l.volumeKnob.w),
                 toPixel(l.volumeKnob.h), 10, 10, RGBA(220, 225, 235, 255));
}

// The ring around the control the keyboard is on, while the keyboard is in use: three pixels
// wide, clear of the control. Around the slider it stays outside every place the knob can
// take, so that a moving knob never paints over it.
int shownFocusRing() {
    return player.keyboardInUse ? player.keyboardFocus : -1;
}

void paintFocusRing(const ScreenLayout &l, int focus) {
    LayoutRect r;
    int margin = 6;
    if (focus == ElementPlay) {
        r = l.playButton;
    } else if (focus == ElementStop) {
        r = l.stopButton;
    } else if (focus == ElementVolume) {
        r = {
            float(double(l.volumeTrack.x) - double(l.volumeKnob.w) / 2),
            float(double(l.volumeTrack.y) - (double(l.volumeKnob.h) - double(l.volumeTrack.h)) / 2),
            float(double(l.volumeTrack.w) + l.volumeKnob.w), l.volumeKnob.h};
        margin = 10;
    } else {
        return;
    }
    constexpr int width = 3;
    const Colour colour = RGBA(120, 190, 255, 255);
    int x = toPixel(r.x) - margin, y = toPixel(r.y) - margin;
    int w = toPixel(r.w) + 2 * margin, h = toPixel(r.h) + 2 * margin;
    drawBox(x, y, w, width, colour);
    drawBox(x, y + h - width, w, width, colour);
    drawBox(x, y, width, h, colour);
    drawBox(x + w - width, y, width, h, colour);
}

// Damage-only frames. The three pieces that move (badge, visualizer, volume slider) each own an
// area that no other piece painted after them in a whole frame touches, and that do not meet
// one another. Everything else (background, gradient, the badge but its dot, cover, texts,
// buttons, the visualizer's panel, speaker) is kept painted on a backdrop surface, so a frame
// restores a moving piece's area from the backdrop and paints that piece alone on it: the pixels
// are those of a whole frame.
struct Area {
    int x, y, w, h;
};

// Every pixel the LIVE badge's dot can take (radius at most 10), with a pixel to spare.
Area dotArea(const ScreenLayout &l) {
    int x = toPixel(l.liveBadge.x), y = toPixel(l.liveBadge.y), h = toPixel(l.liveBadge.h);
    return {x - 1, y + h / 2 - 11, 23, 23};
}

// Where a visualizer mode draws: its drawing area (the Bars markers reach 2 pixels above it),
// and for the circle, whose radius reaches 70 % of the smaller side, above and below it.
Area visualizerArea(const ScreenLayout &l, int64_t mode) {
    int x = toPixel(l.visualizer.x), y = toPixel(l.visualizer.y);
    int w = toPixel(l.visualizer.w), h = toPixel(l.visualizer.h);
    Area a{x - 2, y - 4, w + 4, h + 6};
    if (mode == VisualizerCircle) {
        int reach = toPixel(std::min(w, h) * 0.7 - 8) + 2;
        int cy = toPixel(y + h * 0.5);
        a.y = std::min(a.y, cy - reach);
        a.h = std::max(a.y + a.h, cy + reach + 1) - a.y;
    }
    return a;
}

Area unite(Area a, Area b) {
    int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
}

// Every place the track, fill and knob can take.
Area sliderArea(const ScreenLayout &l) {
    const LayoutRect &t = l.volumeTrack, &k = l.volumeKnob;
    int top = toPixel(std::min(double(t.y), double(t.y) - (double(k.h) - double(t.h)) / 2)) - 2;
    int bottom = toPixel(std::max(double(t.y) + t.h, double(t.y) + (double(k.h) + t.h) / 2)) + 2;
    return {toPixel(double(t.x) - double(k.w) / 2) - 2, top, toPixel(double(t.w) + k.w) + 4,
            bottom - top};
}

constexpr int backdropCanvas = -MainCanvas - 1000; // offscreen; never shown

struct BackdropInputs {
    bool live = false;
    std::u16string nowPlaying;
    const Image *coverScaled = nullptr;
    const Image *coverImage = nullptr;
    uint64_t coverGeneration = 0;
    int focusRing = -1;
    bool operator==(const BackdropInputs &) const = default;
};
BackdropInputs backdropInputs;
uint64_t backdropStamp = 0; // canvasStamp of the backdrop after it was last painted

BackdropInputs currentBackdropInputs() {
    return {isLiveStatus(player.channelStatus),
            player.nowPlaying,
            player.coverScaled,
            player.coverImage,
            coverScaledGeneration(),
            shownFocusRing()};
}

// Paints the backdrop again when what it shows changed; false when it cannot be painted.
bool refreshBackdrop(bool &changed) {
    BackdropInputs now = currentBackdropInputs();
    changed = false;
    if (backdropStamp != 0 && canvasStamp(backdropCanvas) == backdropStamp && now == backdropInputs)
        return true;
    const ScreenLayout &l = player.layout;
    int width = canvasWidth(MainCanvas), height = canvasHeight(MainCanvas);
    if (width == 0) return false;
    if ((canvasWidth(backdropCanvas) != width || canvasHeight(backdropCanvas) != height) &&
        !createCanvasSurface(backdropCanvas, width, height))
        return false;
    if (!startDrawing(backdropCanvas)) return false;
    paintBackground();
    setDrawingMode(DrawingModeDefault);
    paintBadgeStill(l, now.live);
    paintCover(l);
    paintTexts(l);
    paintButtons(l);
    paintPanelBox(l);
    paintSpeaker(l);
    paintFocusRing(l, now.focusRing);
    stopDrawing();
    backdropInputs = std::move(now);
    backdropStamp = canvasStamp(backdropCanvas);
    changed = true;
    return true;
}

} // namespace

LayoutRect speakerRect(const ScreenLayout &l) {
    // Measured once per font: the screen is described after every event.
    static Font *measuredWith = nullptr;
    static double width = 0, height = 0;
    if (measuredWith != player.fonts.labelFont || !measuredWith) {
        Font *before = selectedFont();
        selectFont(player.fonts.labelFont);
        width = textWidth(speakerGlyph);
        height = textHeight(speakerGlyph);
        selectFont(before);
        measuredWith = player.fonts.labelFont;
    }
    return {float(double(l.volumeTrack.x) - 22), float(double(l.volumeTrack.y) - 6), float(width),
            float(height)};
}

bool drawMainScreen() {
    FrameInputs inputs = currentInputs();
    bool whole = !shownValid || canvasStamp(MainCanvas) != shownStamp;
    bool backdropChanged = false;
    if (!refreshBackdrop(backdropChanged)) {
        // No backdrop (out of memory): every frame is painted whole.
        drawMainScreenWhole(MainCanvas);
        return true;
    }
    whole = whole || backdropChanged;
    bool badge = whole || inputs.live != shownInputs.live || inputs.pulse != shownInputs.pulse;
    bool panel = whole || shownMoving || inputs.visualizerMode != shownInputs.visualizerMode ||
                 inputs.bins != shownInputs.bins || inputs.waveform != shownInputs.waveform ||
                 inputs.waveformBytes != shownInputs.waveformBytes;
    bool slider = whole || inputs.volume != shownInputs.volume;
    if (!badge && !panel && !slider) return false;
    if (!startDrawing(MainCanvas)) return false;
    const ScreenLayout &l = player.layout;
    const std::vector<float> peaksBefore = player.peakLevels;
    auto restore = [](Area a) {
        copyCanvasArea(backdropCanvas, a.x, a.y, a.w, a.h);
        addDamage(a.x, a.y, a.w, a.h);
    };
    if (whole) copyCanvasArea(backdropCanvas, 0, 0, outputWidth(), outputHeight());
    if (badge) {
        // LIVE or OFF is on the backdrop (a change of it repaints everything): only the dot moves.
        if (!whole) restore(dotArea(l));
        if (inputs.live) paintBadgeDot(l);
    }
    if (panel) {
        // What the last frame's visualizer drew: the areas of its bars or lines when they were
        // listed (most of the panel then stays as it was), else the area the last and this
        // frame's visualizers draw in. Then only the areas this frame draws in need showing
        // besides.
        bool sameMode = inputs.visualizerMode == shownInputs.visualizerMode;
        // Bars: this frame's boxes are held, then painted over the last frame's only where
        // their colour changed, and only what they no longer cover is restored; what changed is
        // told from the two lists of boxes, so the rows of a bar that stayed as they were are
        // neither painted, copied, downscaled nor sent.
        bool overBoxes = !whole && sameMode && shownPaintedBoxesKnown;
        std::vector<PaintedBox> paintedBefore;
        if (overBoxes) paintedBefore.swap(shownPaintedBoxes);
        Area wholeArea = unite(visualizerArea(l, shownInputs.visualizerMode),
                               visualizerArea(l, inputs.visualizerMode));
        if (!whole && !overBoxes && shownVisualizerBoxesKnown && sameMode) {
            for (const auto &[x, y, w, h] : shownVisualizerBoxes)
                restore({x, y, w, h});
        } else if (!whole && !overBoxes) {
            restore(wholeArea);
        }
        auto paintNoted = [&](bool holdBoxes) {
            setDrawingMode(DrawingModeTransparent);
            beginNotingAreas(holdBoxes);
            paintVisualizer(l);
            shownVisualizerBoxesKnown = endNotingAreas(shownVisualizerBoxes);
            shownPaintedBoxesKnown = notedBoxes(shownPaintedBoxes);
        };
        paintNoted(overBoxes);
        if (overBoxes && !shownPaintedBoxesKnown) {
            // It drew something else this time (the oscilloscope's first waveform after its
            // flat line): where the last frame's boxes were is unknown under it, so the frame
            // is painted again over the whole area, from the same peaks.
            player.peakLevels = peaksBefore;
            restore(wholeArea);
            paintNoted(false);
        } else if (overBoxes) {
            settleBoxes(backdropCanvas, paintedBefore, shownPaintedBoxes);
        }
        if (!whole && !overBoxes)
            for (const auto &[x, y, w, h] : shownVisualizerBoxes)
                addDamage(x, y, w, h);
    }
    if (slider) {
        if (!whole) restore(sliderArea(l));
        setDrawingMode(DrawingModeTransparent);
        paintSlider(l);
    }
    stopDrawing();
    remember(std::move(inputs), panel ? player.peakLevels != peaksBefore : false);
    return true;
}

void prepareMainScreen(int width, int height) {
    if (createCanvasSurface(MainCanvas, width, height)) drawMainScreen();
}

void advanceAnimPhase() {
    player.animPhase = float(double(player.animPhase) + 0.06);
    if (player.animPhase > 1.0f) player.animPhase = 0.0f;
}

void drawMainScreenWhole(int gadget) {
    bool live = isLiveStatus(player.channelStatus);
    if (!startDrawing(gadget)) return;
    const ScreenLayout &l = player.layout;
    paintBackground();
    paintBadge(l, live);
    paintCover(l);
    paintTexts(l);
    paintButtons(l);
    paintPanelBox(l);
    paintVisualizer(l);
    paintSpeaker(l);
    paintFocusRing(l, shownFocusRing());
    paintSlider(l);
    stopDrawing();
}
