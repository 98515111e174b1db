// The main screen, painted whole on every call in a fixed order: background, gradient, badge,
// cover, title and artist, buttons, visualizer panel, volume slider.
#include "display/main_screen.h"

#include "core/player_state.h"
#include "core/text_rules.h"
#include "display/visualizers.h"
#include "platform/draw.h"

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

void drawLiveBadge(int x, int y, int w, int h, bool live) {
    drawRoundBox(x, y, w, h, h, h, RGBA(28, 36, 56, 230));
    setDrawingMode(DrawingModeTransparent);
    selectFont(player.fonts.badgeFont);
    if (live) {
        float pulse = float(1 - std::fabs(2 * double(player.animPhase) - 1));
        drawCircle(x + 10, y + h / 2, toPixel(double(pulse) * 4 + 6), RGBA(230, 60, 60, 200));
        drawText(x + 22, y + h / 2.0 - 6, u"LIVE", RGBA(230, 235, 245, 255));
    } else {
        drawText(x + 10, y + h / 2.0 - 6, u"OFF", RGBA(160, 160, 160, 255));
    }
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

void advanceAnimPhase() {
    player.animPhase = float(double(player.animPhase) + 0.06);
    if (player.animPhase > 1.0f) player.animPhase = 0.0f;
}

void drawMainScreen() {
    if (!startDrawing(MainCanvas)) return;
    const ScreenLayout &l = player.layout;
    const FontSet &fonts = player.fonts;

    drawBox(0, 0, outputWidth(), outputHeight(), RGBA(2, 8, 20, 255));
    drawVerticalGradient(0, 0, topGradientWidth, topGradientHeight, RGBA(6, 14, 32, 255),
                         RGBA(2, 8, 20, 255));
    drawLiveBadge(toPixel(l.liveBadge.x), toPixel(l.liveBadge.y), toPixel(l.liveBadge.w),
                  toPixel(l.liveBadge.h), isLiveStatus(player.channelStatus));

    if (player.coverScaled) {
        drawImage(player.coverScaled, toPixel(l.cover.x), toPixel(l.cover.y));
    } else if (player.coverImage) {
        drawImageScaled(player.coverImage, toPixel(l.cover.x), toPixel(l.cover.y),
                        toPixel(l.cover.w), toPixel(l.cover.h));
    } else {
        drawBox(toPixel(l.cover.x), toPixel(l.cover.y), toPixel(l.cover.w), toPixel(l.cover.h),
                RGBA(45, 55, 75, 255));
        setDrawingMode(DrawingModeTransparent);
        selectFont(fonts.labelFont);
        drawText(double(l.cover.x) + 12, double(l.cover.y) + 12, u"Pochette",
                 RGBA(180, 190, 210, 255));
    }
    setDrawingMode(DrawingModeTransparent);

    NowPlayingParts parts = splitNowPlaying(player.nowPlaying);
    selectFont(fonts.titleFont);
    drawText(l.title.x, l.title.y, fitText(parts.title, l.title.w), RGBA(235, 242, 255, 255));
    selectFont(fonts.artistFont);
    drawText(l.artist.x, l.artist.y, fitText(parts.artist, l.artist.w), RGBA(190, 205, 230, 255));

    drawRoundButton(toPixel(l.playButton.x), toPixel(l.playButton.y), toPixel(l.playButton.w), true,
                    u"\u25B6");
    drawRoundButton(toPixel(l.stopButton.x), toPixel(l.stopButton.y), toPixel(l.stopButton.w),
                    false, u"\u25A0");

    drawRoundBox(toPixel(double(l.visualizer.x) - 6), toPixel(double(l.visualizer.y) - 6),
                 toPixel(double(l.visualizer.w) + 12), toPixel(double(l.visualizer.h) + 12), 10, 10,
                 RGBA(20, 26, 40, 180));
    drawVisualizer(toPixel(l.visualizer.x), toPixel(l.visualizer.y), toPixel(l.visualizer.w),
                   toPixel(l.visualizer.h));

    selectFont(fonts.labelFont);
    drawText(double(l.volumeTrack.x) - 22, double(l.volumeTrack.y) - 6, u"\U0001F508",
             RGBA(200, 200, 220, 255));
    drawBox(toPixel(l.volumeTrack.x), toPixel(l.volumeTrack.y), toPixel(l.volumeTrack.w),
            toPixel(l.volumeTrack.h), RGBA(80, 90, 110, 255));
    drawBox(toPixel(l.volumeTrack.x), toPixel(l.volumeTrack.y),
            toPixel(double(player.volume) * l.volumeTrack.w), toPixel(l.volumeTrack.h),
            RGBA(60, 140, 255, 255));
    placeVolumeKnob();
    drawRoundBox(toPixel(l.volumeKnob.x), toPixel(l.volumeKnob.y), toPixel(l.volumeKnob.w),
                 toPixel(l.volumeKnob.h), 10, 10, RGBA(220, 225, 235, 255));
    stopDrawing();
}
