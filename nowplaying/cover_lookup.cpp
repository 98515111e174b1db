// Cover art lookup: search services, image download and the shown cover's replacement.
#include "nowplaying/cover_lookup.h"

#include "base/http.h"
#include "base/image.h"
#include "base/json.h"
#include "base/system.h"
#include "base/text.h"
#include "core/player_state.h"
#include "core/text_rules.h"
#include "nowplaying/poll_budget.h"

namespace {

// Resumes after each inserted text, so a replacement that contains `from` is not matched again.
// `from` must not be empty: find would then match at every position and the loop would not end.
void replaceAll(std::u16string &text, const std::u16string &from, const std::u16string &to) {
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// A search answer decoded as text; empty when no response came.
std::u16string fetchSearchAnswer(const std::u16string &url) {
    // A failed GET and a spent budget both end as an empty text, which the two readers turn into
    // an empty URL, so searchCoverUrl needs no separate error path.
    std::string body;
    if (!budgetedGet(url, httpTextBodyLimit, body)) return {};
    return fromDownloadedBytes(body);
}

// `query` goes in as it stands, so its values must already have been through urlEncodeTerm.
std::u16string searchUrl(const char *host, const std::u16string &query) {
    return u"https://" + fromUtf8(host ? host : "") + u"/search?" + query;
}

} // namespace

std::u16string itunesArtworkFromText(const std::u16string &text) {
    if (text.empty()) return {};
    JsonDocument *document = parseJson(text);
    if (!document) return {};
    JsonValue results = jsonMember(jsonRoot(document), u"results");
    std::u16string art;
    if (jsonArraySize(results) > 0)
        art = jsonText(jsonMember(jsonElement(results, 0), u"artworkUrl100"));
    // Freed only once `art` holds its own string; the JsonValue handles are not used after this.
    freeJson(document);
    // An address ending in "100x100bb.jpg" comes out ending in "600x600bb.jpg"; an empty one stays
    // empty.
    replaceAll(art, u"100x100", u"600x600");
    return art;
}

std::u16string deezerCoverFromText(const std::u16string &text) {
    if (text.empty()) return {};
    JsonDocument *document = parseJson(text);
    if (!document) return {};
    JsonValue data = jsonMember(jsonRoot(document), u"data");
    std::u16string cover;
    if (jsonArraySize(data) > 0) {
        JsonValue album = jsonMember(jsonElement(data, 0), u"album");
        cover = jsonText(jsonMember(album, u"cover_xl"));
        if (cover.empty()) cover = jsonText(jsonMember(album, u"cover_big"));
    }
    freeJson(document);
    return cover;
}

void lookupCover(const std::u16string &nowPlayingText) {
    ArtistTitle song = splitArtistTitle(nowPlayingText);
    if (song.artist.empty() && song.title.empty()) return;

    std::u16string url = searchCoverUrl(song.artist, song.title);
    // No address and a failed download count alike: one more failure towards the coverRetryLimit
    // that the poller checks before it tries again.
    Image *image = url.empty() ? nullptr : downloadImage(url);
    if (!image) {
        player.coverFailures += 1;
        return;
    }
    // The old image goes only now that its replacement is decoded, so a failed lookup leaves the
    // shown cover standing.
    freeImage(player.coverImage);
    player.coverImage = image;
    rebuildCoverScaled();
    player.coverFailures = 0;
}

std::u16string searchCoverUrl(const std::u16string &artist, const std::u16string &title) {
    std::u16string a = normaliseForSearch(artist);
    std::u16string t = normaliseForSearch(title);

    std::u16string itunesQuery =
        u"term=" + urlEncodeTerm(a + u" " + t) + u"&media=music&entity=song&limit=1";
    std::u16string art = itunesArtworkFromText(
        fetchSearchAnswer(searchUrl(stationSettings.itunesSearchHost, itunesQuery)));
    // Deezer is asked only when iTunes gave nothing, whether through a failed GET, an unreadable
    // answer or no result.
    if (!art.empty()) return art;

    // The quotes and colons are encoded with the rest: "abba" and "waterloo" give
    // q=artist%3A%22abba%22+track%3A%22waterloo%22.
    std::u16string searchText = u"artist:\"" + a + u"\" track:\"" + t + u"\"";
    std::u16string deezerQuery = u"q=" + urlEncodeTerm(searchText) + u"&limit=1";
    return deezerCoverFromText(
        fetchSearchAnswer(searchUrl(stationSettings.deezerSearchHost, deezerQuery)));
}

std::u16string urlEncodeTerm(const std::u16string &text) {
    static const char16_t hex[] = u"0123456789ABCDEF";
    std::u16string out;
    // Unsigned bytes keep the table index in range: 0xC3 gives hex[12] and hex[3], so "%C3", where
    // a negative char would index before the table.
    for (unsigned char byte : toUtf8(text)) {
        bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= 'a' && byte <= 'z');
        if (plain) {
            out.push_back(char16_t(byte));
        } else if (byte == ' ') {
            out.push_back(u'+');
        } else {
            out.push_back(u'%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

std::u16string addCacheBuster(const std::u16string &url) {
    std::u16string separator = url.find(u'?') != std::u16string::npos ? u"&" : u"?";
    // The two numbers are joined without padding, as the stamp only has to differ between
    // downloads and is not read back.
    std::string stamp = std::to_string(localDateSeconds()) + std::to_string(randomInteger(999999));
    return url + separator + u"cb=" + fromUtf8(stamp);
}

Image *downloadImage(const std::u16string &url) {
    std::string body;
    // Only the image download carries the cache-buster; the search GETs go out without one.
    if (!budgetedGet(addCacheBuster(url), httpImageBodyLimit, body)) return nullptr;
    Image *image = decodeImage(reinterpret_cast<const uint8_t *>(body.data()), body.size());
    return image;
}
