// The main screen drawn on an offscreen 1180 x 440 surface: exact pixels where the layout fixes
// them, the badge's pulse, the knob and fill bar, the buttons' halo and gloss, title splitting
// and shortening.
#include "test_support.h"

#include "display/main_screen.h"
#include "drawing/draw.h"

#include <cmath>
#include <cstdlib>

extern const uint8_t kovelineArtwork[];
extern const size_t kovelineArtwork_size;

namespace {

const Rgb background{2, 8, 20};
const Rgb panel{20, 26, 40};
const Rgb knob{220, 225, 235};
const Rgb blue{60, 140, 255};
const Rgb track{80, 90, 110};
const Rgb badgeBody{28, 36, 56};
const Rgb dotRed{230, 60, 60};

Rgb at(int x, int y) {
    return pixelAt(MainCanvas, x, y);
}

using MainScreenTest = DisplayTest;

TEST_F(MainScreenTest, FixedPixelsOfAnIdleFrame) {
    player.visualizerMode = 42; // panel only
    drawMainScreen();
    // Background outside the gradient, and the gradient's first, middle and last rows.
    EXPECT_EQ(at(1000, 100), background);
    EXPECT_EQ(at(1179, 439), background);
    EXPECT_EQ(at(5, 0), (Rgb{6, 14, 32}));
    EXPECT_EQ(at(739, 0), (Rgb{6, 14, 32}));
    EXPECT_EQ(at(740, 0), background);
    EXPECT_EQ(at(5, 160), (Rgb{4, 11, 26}));
    EXPECT_EQ(at(5, 319), (Rgb{2, 8, 20}));
    // Cover placeholder box.
    EXPECT_EQ(at(18, 417), (Rgb{45, 55, 75}));
    EXPECT_EQ(at(417, 300), (Rgb{45, 55, 75}));
    EXPECT_EQ(at(418, 300), at(419, 300));
    // OFF badge: its body with radii 24 x 12, the grey text, no red dot.
    EXPECT_EQ(at(1116, 370), badgeBody);
    EXPECT_EQ(at(1116, 369), background);
    EXPECT_EQ(at(1080, 382), badgeBody);
    EXPECT_EQ(at(1080, 371), background); // rounded corner
    EXPECT_EQ(at(1090, 382) == dotRed, false);
    // Visualizer panel (444, 134, 712, 162) with corner radius 10; an unknown mode leaves it
    // empty.
    EXPECT_EQ(at(444, 215), panel);
    EXPECT_EQ(at(1155, 215), panel);
    EXPECT_EQ(at(800, 134), panel);
    EXPECT_EQ(at(800, 295), panel);
    EXPECT_EQ(at(444, 134) == panel, false);
    EXPECT_EQ(at(443, 215) == panel, false);
    for (int y = 140; y < 290; y += 7)
        for (int x = 450; x < 1150; x += 13)
            ASSERT_EQ(at(x, y), panel) << x << "," << y;
    // Volume track and fill at the start volume 0.8: 176 pixels of fill.
    EXPECT_EQ(at(670, 360), blue);
    EXPECT_EQ(at(830, 367), blue);
    EXPECT_EQ(at(889, 360), track);
    EXPECT_EQ(at(890, 360), background);
    EXPECT_EQ(at(700, 359), background);
}

TEST_F(MainScreenTest, ButtonsShowHaloAndBlendedGloss) {
    drawMainScreen();
    // Play: halo radius 38 around (482, 362) in 30,144,255; the gloss is white at alpha 60
    // blended with truncation: (255 * 60 + 30 * 195) / 255 = 82, and so on.
    EXPECT_EQ(at(444, 362), (Rgb{30, 144, 255}));
    EXPECT_EQ(at(520, 362), (Rgb{30, 144, 255}));
    EXPECT_EQ(at(443, 362), background);
    EXPECT_EQ(at(521, 362), background);
    EXPECT_EQ(at(482, 324), (Rgb{30, 144, 255}));
    EXPECT_EQ(at(482, 400), (Rgb{30, 144, 255}));
    EXPECT_EQ(at(482, 336), (Rgb{82, 170, 255}));
    EXPECT_EQ(at(457, 348), (Rgb{82, 170, 255}));
    EXPECT_EQ(at(453, 348), (Rgb{30, 144, 255})); // left of the 56-wide gloss
    // Stop: 60,60,80 with gloss alpha 40.
    EXPECT_EQ(at(544, 362), (Rgb{60, 60, 80}));
    EXPECT_EQ(at(582, 336), (Rgb{90, 90, 107}));
    // The glyphs are white and centred.
    int white = 0;
    for (int y = 340; y < 385; ++y)
        for (int x = 460; x < 505; ++x)
            white += at(x, y) == Rgb{255, 255, 255};
    EXPECT_GT(white, 100);
}

TEST_F(MainScreenTest, KnobEdgesAndFillFollowTheVolume) {
    struct Case {
        float volume;
        int knobLeft;
        int blueX;  // a column of the fill bar, -1 for none
        int trackX; // a column of bare track
    };
    for (Case c :
         {Case{0.0f, 661, -1, 700}, Case{1.0f, 881, 880, -1}, Case{0.25f, 716, 715, 740}}) {
        player.volume = c.volume;
        drawMainScreen();
        EXPECT_EQ(player.layout.volumeKnob.y, 355.0f);
        EXPECT_EQ(at(c.knobLeft, 364), knob) << c.volume;
        EXPECT_EQ(at(c.knobLeft - 1, 364) == knob, false) << c.volume;
        EXPECT_EQ(at(c.knobLeft + 17, 364), knob) << c.volume;
        EXPECT_EQ(at(c.knobLeft + 18, 364) == knob, false) << c.volume;
        if (c.blueX >= 0) {
            EXPECT_EQ(at(c.blueX, 364), blue) << c.volume;
        }
        if (c.trackX >= 0) {
            EXPECT_EQ(at(c.trackX, 364), track) << c.volume;
        }
    }
    player.volume = 0.8f;
    placeVolumeKnob();
    EXPECT_EQ(player.layout.volumeKnob.x, 837.0f);
}

TEST_F(MainScreenTest, LiveBadgeDotPulsesOverSeventeenTicks) {
    player.channelStatus = 1;
    player.streamHandle = 7;
    const int expected[17] = {6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 9, 9, 8, 8, 7, 7, 6};
    for (int tick = 0; tick < 17; ++tick) {
        if (tick > 0) advanceAnimPhase();
        drawMainScreen();
        int r = expected[tick];
        EXPECT_EQ(at(1090 - r, 382), dotRed) << "tick " << tick;
        EXPECT_EQ(at(1090 + r, 382), dotRed) << "tick " << tick;
        EXPECT_EQ(at(1090, 382 - r), dotRed) << "tick " << tick;
        EXPECT_EQ(at(1090 - r - 1, 382) == dotRed, false) << "tick " << tick;
        EXPECT_EQ(at(1090, 382 + r + 1) == dotRed, false) << "tick " << tick;
    }
    advanceAnimPhase();
    EXPECT_EQ(player.animPhase, 0.0f); // wrapped: the cycle starts again
    // Status 3 counts as live; 2 (stalled) and 0 do not.
    for (uint32_t status : {3u, 2u, 0u}) {
        player.channelStatus = status;
        drawMainScreen();
        EXPECT_EQ(at(1090, 382) == dotRed, status == 3) << status;
    }
}

TEST_F(MainScreenTest, CoverIsDrawnFromScaledCopyOrStretchedOriginal) {
    // A 1000 x 500 cover, left half red, right half green, becomes a stretched 400 x 400 copy.
    player.coverImage = new Image;
    player.coverImage->width = 1000;
    player.coverImage->height = 500;
    player.coverImage->rgba.resize(1000 * 500 * 4);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 1000; ++x) {
            uint8_t *p = &player.coverImage->rgba[size_t(y * 1000 + x) * 4];
            p[0] = x < 500 ? 255 : 0;
            p[1] = x < 500 ? 0 : 255;
            p[2] = 0;
            p[3] = 255;
        }
    rebuildCoverScaled();
    ASSERT_NE(player.coverScaled, nullptr);
    EXPECT_EQ(player.coverScaled->width, 400);
    EXPECT_EQ(player.coverScaled->height, 400);
    drawMainScreen();
    EXPECT_EQ(at(18, 18), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(417, 417), (Rgb{0, 255, 0}));
    EXPECT_EQ(at(100, 417), (Rgb{255, 0, 0}));
    // Without the copy the original is stretched at draw time to the same picture.
    freeImage(player.coverScaled);
    player.coverScaled = nullptr;
    drawMainScreen();
    EXPECT_EQ(at(18, 18), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(417, 417), (Rgb{0, 255, 0}));
    EXPECT_EQ(at(418, 417), at(419, 417));
}

TEST_F(MainScreenTest, SplitNowPlayingTable) {
    struct Case {
        std::u16string text, artist, title;
    };
    const Case cases[] = {
        {u"Abc - Def", u"Abc", u"Def"},
        {u"Abc - Def - Ghi", u"Abc", u"Def - Ghi"},
        {u"", u"Artiste inconnu", u"Titre inconnu"},
        {u"Abc - ", u"Abc", u"Titre inconnu"},
        {u" - Def", u"Artiste inconnu", u"Def"},
        {u"  Solo  ", u"Artiste inconnu", u"  Solo  "},
        {u"  A  -  B  ", u"A", u"B"},
        {u"A-B", u"Artiste inconnu", u"A-B"},
        {u"A\t - B", u"A\t", u"B"}, // only U+0020 is trimmed
    };
    for (const Case &c : cases) {
        NowPlayingParts parts = splitNowPlaying(c.text);
        EXPECT_EQ(parts.artist, c.artist);
        EXPECT_EQ(parts.title, c.title);
    }
}

TEST_F(MainScreenTest, FitTextKeepsWhatFitsAndCutsWholeCharacters) {
    selectFont(player.fonts.titleFont);
    const std::u16string title = u"Rendez-vous au bord de la Loire, version longue";
    double width = textWidth(title);
    ASSERT_GT(width, 100);
    // Exactly as wide as the limit: unchanged. One pixel narrower limit: shortened.
    EXPECT_EQ(fitText(title, width), title);
    std::u16string cut = fitText(title, width - 1);
    ASSERT_EQ(cut.back(), u'\u2026');
    std::u16string kept = cut.substr(0, cut.size() - 1);
    EXPECT_EQ(title.compare(0, kept.size(), kept), 0);
    EXPECT_LE(textWidth(cut), width - 1);
    EXPECT_GT(textWidth(title.substr(0, kept.size() + 1) + u"\u2026"), width - 1);
    // The layout's own limit: a title of width 640 stays, 641 does not fit in 640.
    std::u16string longTitle = title + title;
    EXPECT_EQ(fitText(longTitle, 640).back(), u'\u2026');
    EXPECT_LE(textWidth(fitText(longTitle, 640)), 640);
    // Nothing fits: the ellipsis alone.
    EXPECT_EQ(fitText(title, 1), u"\u2026");
    EXPECT_EQ(fitText(u"", 0), u"");
}

TEST_F(MainScreenTest, FitTextOnHostileTitles) {
    selectFont(player.fonts.titleFont);
    // Emoji (surrogate pairs), combining marks, right-to-left text, markup characters.
    const std::u16string pieces[] = {u"\U0001F3B5\U0001F3B6", u"e\u0301",
                                     u"\u05E9\u05DC\u05D5\u05DD", u"&amp; <b>x</b>"};
    for (const std::u16string &piece : pieces) {
        std::u16string text;
        while (text.size() < 400)
            text += piece;
        for (double limit : {640.0, 200.0, 37.0}) {
            std::u16string fitted = fitText(text, limit);
            ASSERT_FALSE(fitted.empty());
            EXPECT_EQ(fitted.back(), u'\u2026');
            if (fitted != u"\u2026") { // or "…" alone, when nothing fits
                EXPECT_LE(textWidth(fitted), limit);
            }
            if (fitted.size() >= 2) {
                char16_t last = fitted[fitted.size() - 2];
                EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "split surrogate pair";
            }
        }
    }
    // Markup is never interpreted: "<b>" is three visible characters.
    EXPECT_GT(textWidth(u"<b>x</b>"), textWidth(u"x") * 4);
    EXPECT_GT(textWidth(u"&amp;"), textWidth(u"&") * 2);
    // 5,000 characters are shortened to the longest prefix that fits.
    std::u16string huge(5000, u'W');
    std::u16string fitted = fitText(huge, 640);
    EXPECT_LE(textWidth(fitted), 640);
    EXPECT_GT(textWidth(huge.substr(0, fitted.size()) + u"\u2026"), 640);
    // Titles wider than the text service can count (its measures wrap past about two million
    // pixels, some 100,000 characters, which a 1 MiB status page can hold) are shortened like
    // any other, not kept whole or cut tens of thousands of characters long.
    const std::u16string pieces2[] = {u"Artiste Titre de chanson tr\u00e8s longue, ", u"W"};
    for (const std::u16string &piece : pieces2) {
        for (size_t length : {100016u, 200000u}) {
            std::u16string endless;
            while (endless.size() < length)
                endless += piece;
            std::u16string cut = fitText(endless, 640);
            ASSERT_FALSE(cut.empty());
            EXPECT_EQ(cut.back(), u'\u2026');
            EXPECT_LT(cut.size(), 100u) << length;
            EXPECT_LE(textWidth(cut), 640);
        }
    }
}

// Long texts take a faster road to the cut; it must end where the character-by-character
// search from the end ends.
TEST_F(MainScreenTest, FitTextOnLongTextsMatchesTheLinearSearch) {
    const std::u16string pieces[] = {u"Chanson d'été sur la Loire, ",
                                     u"\U0001F3B5 AVAVAV ffi \u05E9\u05DC\u05D5\u05DD e\u0301 "};
    for (Font *font : {player.fonts.titleFont, player.fonts.artistFont}) {
        selectFont(font);
        for (const std::u16string &piece : pieces) {
            std::u16string text;
            while (text.size() < 300)
                text += piece;
            for (double limit : {640.0, 333.3, 90.0}) {
                std::u16string naive = text;
                while (!naive.empty() && textWidth(naive + u"\u2026") > limit) {
                    naive.pop_back();
                    if (!naive.empty() && naive.back() >= 0xD800 && naive.back() <= 0xDBFF)
                        naive.pop_back(); // whole characters only
                }
                EXPECT_EQ(fitText(text, limit), naive + u"\u2026") << limit;
            }
        }
    }
}

TEST_F(MainScreenTest, HostileTitleIsDrawnAsPlainText) {
    std::u16string title;
    for (int i = 0; i < 1000; ++i)
        title += u"<i>&\u202E\u0301\U0001F600";
    player.nowPlaying = u"Artiste & <Co> - " + title;
    drawMainScreen();
    // Title glyphs landed in the title line, and nothing spilled past the 640-pixel limit.
    int lit = 0;
    for (int y = 24; y < 70; ++y)
        for (int x = 450; x < 1090; ++x)
            lit += at(x, y) != at(1170, 10);
    EXPECT_GT(lit, 50);
    for (int y = 24; y < 70; ++y)
        EXPECT_EQ(at(1100, y), at(1170, 10)) << y;
}

TEST_F(MainScreenTest, GradientRowsAndFailedDrawing) {
    ASSERT_TRUE(startDrawing(MainCanvas));
    drawVerticalGradient(0, 0, 10, 2, RGBA(0, 0, 0, 255), RGBA(255, 128, 9, 255));
    drawVerticalGradient(20, 0, 10, 1, RGBA(7, 8, 9, 255), RGBA(255, 255, 255, 255));
    drawVerticalGradient(40, 0, 10, 0, RGBA(7, 8, 9, 255), RGBA(255, 255, 255, 255));
    stopDrawing();
    EXPECT_EQ(at(0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(at(0, 1), (Rgb{255, 128, 9}));
    EXPECT_EQ(at(20, 0), (Rgb{7, 8, 9})); // one row: the top colour
    EXPECT_EQ(at(40, 0), (Rgb{255, 255, 255}));
    // A smaller surface (a 1x pixel space) clips the frame without harm: no relayout.
    ASSERT_TRUE(createCanvasSurface(MainCanvas, 590, 220));
    player.channelStatus = 1;
    player.streamHandle = 7;
    drawMainScreen();
    EXPECT_EQ(at(100, 100), (Rgb{45, 55, 75}));
    EXPECT_EQ(at(589, 219), (Rgb{20, 26, 40})); // inside the visualizer panel
    // No canvas: the frame is skipped quietly.
    releaseCanvasSurface(MainCanvas);
    drawMainScreen();
    EXPECT_FALSE(canvasSurfaceExists(MainCanvas));
}

} // namespace

namespace {

// A whole live frame with the built-in artwork as cover. KOVELINE_SAVE_FRAME=<path.png> keeps
// the picture for review.
TEST_F(MainScreenTest, LiveFrameWithCover) {
    player.coverImage = decodeImage(kovelineArtwork, kovelineArtwork_size);
    rebuildCoverScaled();
    player.nowPlaying = u"Les Rivières du Nord - Chanson pour la nuit qui vient (édition longue "
                        u"remasterisée avec orchestre)";
    for (int i = 0; i < 512; ++i)
        player.fftBins[size_t(i)] = float(0.4 * std::exp(-i / 90.0));
    player.channelStatus = 1;
    player.streamHandle = 7;
    player.animPhase = 0.5f;
    drawMainScreen();
    if (const char *path = std::getenv("KOVELINE_SAVE_FRAME")) saveCanvasPng(MainCanvas, path);
    EXPECT_EQ(at(1090, 382), dotRed);
    const uint8_t *p = &player.coverScaled->rgba[(200 * 400 + 200) * 4];
    EXPECT_EQ(at(218, 218), (Rgb{p[0], p[1], p[2]}));
}

} // namespace
