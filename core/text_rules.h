// The rules for now-playing text shared by the screen, the cover lookup and the poller: space
// trimming, the "artist - title" split and the normalisation of a search term. Pure functions
// on UTF-16 text, no locale involved; any thread.
#pragma once

#include <string>

// The text without the U+0020 spaces at either end (other white space stays); empty when the
// text is only spaces.
std::u16string trimSpaces(const std::u16string &text);

struct ArtistTitle {
    std::u16string artist; // empty when the text has no " - "
    std::u16string title;
};
// Splits "artist - title" at the first " - ", trimming the spaces around each side (both may
// come out empty). Without " - " the artist is empty and the title is the whole text, as it is.
ArtistTitle splitArtistTitle(const std::u16string &text);

// A search term from an artist or a title: trimmed, cut at the first " (", then at the first
// " [", then at the first " feat." or else " ft." (ASCII letters in any case), each cut
// trimmed again, and every run of spaces collapsed to one.
std::u16string normaliseForSearch(const std::u16string &text);
