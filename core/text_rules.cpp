// Trimming, the "artist - title" split and search normalisation: one home for each rule, so
// that the screen, the cover search and the title clean-up cannot disagree.
#include "core/text_rules.h"

namespace {

// Upper-cases ASCII letters only: every other code unit stays, so positions match the input.
std::u16string asciiUpper(const std::u16string &text) {
    std::u16string out = text;
    for (char16_t &c : out)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return out;
}

} // namespace

std::u16string trimSpaces(const std::u16string &text) {
    size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return {};
    size_t last = text.find_last_not_of(u' ');
    return text.substr(first, last - first + 1);
}

ArtistTitle splitArtistTitle(const std::u16string &text) {
    size_t separator = text.find(u" - ");
    if (separator == std::u16string::npos) return {{}, text};
    return {trimSpaces(text.substr(0, separator)), trimSpaces(text.substr(separator + 3))};
}

std::u16string normaliseForSearch(const std::u16string &text) {
    std::u16string s = trimSpaces(text);
    size_t at = s.find(u" (");
    if (at != std::u16string::npos) s = trimSpaces(s.substr(0, at));
    at = s.find(u" [");
    if (at != std::u16string::npos) s = trimSpaces(s.substr(0, at));
    std::u16string upper = asciiUpper(s);
    at = upper.find(u" FEAT.");
    if (at == std::u16string::npos) at = upper.find(u" FT.");
    if (at != std::u16string::npos) s = trimSpaces(s.substr(0, at));
    // Passes that replace each pair of spaces by one end with every run of spaces as a single
    // space; collapsing each run at once gives that in one walk, where the passes took seconds
    // on a hostile title of a million spaces (each replacement moved the rest of the text).
    std::u16string collapsed;
    collapsed.reserve(s.size());
    for (char16_t c : s)
        if (c != u' ' || collapsed.empty() || collapsed.back() != u' ') collapsed.push_back(c);
    return collapsed;
}
