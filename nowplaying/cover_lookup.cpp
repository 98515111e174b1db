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

void replaceAll(std::u16string &text, const std::u16string &from, const std::u16string &to) {
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// A search answer decoded as text; empty when no response came.
std::u16string fetchSearchAnswer(const std::u16string &url) {
    std::string body;
    if (!budgetedGet(url, httpTextBodyLimit, body)) return {};
    return fromDownloadedBytes(body);
}

std::u16string searchUrl(const char *host, const std::u16string &query) {
    return u"https://" + fromUtf8(host ? host : "") + u"/search?" + query;
}

} // namespace

std::u16string webPageOrNothing(const std::u16string &url) {
    // It is opened in the browser later, and a search answer must not make that run anything
    // else (a file: or a desktop-specific scheme).
    bool web = url.starts_with(u"https://") || url.starts_with(u"http://");
    return web && url.find_first_of(u" \t\r\n") == std::u16string::npos ? url : u"";
}

CoverFound itunesSongFromText(const std::u16string &text) {
    if (text.empty()) return {};
    JsonDocument *document = parseJson(text);
    if (!document) return {};
    JsonValue results = jsonMember(jsonRoot(document), u"results");
    CoverFound found;
    if (jsonArraySize(results) > 0) {
        JsonValue first = jsonElement(results, 0);
        found.imageUrl = jsonText(jsonMember(first, u"artworkUrl100"));
        found.pageUrl = jsonText(jsonMember(first, u"trackViewUrl"));
    }
    freeJson(document);
    replaceAll(found.imageUrl, u"100x100", u"600x600");
    if (found.imageUrl.empty()) found.pageUrl.clear();
    return found;
}

std::u16string itunesArtworkFromText(const std::u16string &text) {
    return itunesSongFromText(text).imageUrl;
}

CoverFound deezerSongFromText(const std::u16string &text) {
    if (text.empty()) return {};
    JsonDocument *document = parseJson(text);
    if (!document) return {};
    JsonValue data = jsonMember(jsonRoot(document), u"data");
    CoverFound found;
    if (jsonArraySize(data) > 0) {
        JsonValue first = jsonElement(data, 0);
        JsonValue album = jsonMember(first, u"album");
        found.imageUrl = jsonText(jsonMember(album, u"cover_xl"));
        if (found.imageUrl.empty()) found.imageUrl = jsonText(jsonMember(album, u"cover_big"));
        found.pageUrl = jsonText(jsonMember(first, u"link"));
    }
    freeJson(document);
    if (found.imageUrl.empty()) found.pageUrl.clear();
    return found;
}

std::u16string deezerCoverFromText(const std::u16string &text) {
    return deezerSongFromText(text).imageUrl;
}

void lookupCover(const std::u16string &nowPlayingText) {
    ArtistTitle song = splitArtistTitle(nowPlayingText);
    if (song.artist.empty() && song.title.empty()) return;

    CoverFound found = searchCover(song.artist, song.title);
    Image *image = found.imageUrl.empty() ? nullptr : downloadImage(found.imageUrl);
    if (!image) {
        player.coverFailures += 1;
        return;
    }
    freeImage(player.coverImage);
    player.coverImage = image;
    player.coverTitle = nowPlayingText;
    player.coverImageUrl = found.imageUrl;
    player.coverPageUrl = webPageOrNothing(found.pageUrl);
    rebuildCoverScaled();
    player.coverFailures = 0;
}

std::u16string searchCoverUrl(const std::u16string &artist, const std::u16string &title) {
    return searchCover(artist, title).imageUrl;
}

CoverFound searchCover(const std::u16string &artist, const std::u16string &title) {
    std::u16string a = normaliseForSearch(artist);
    std::u16string t = normaliseForSearch(title);

    std::u16string itunesQuery =
        u"term=" + urlEncodeTerm(a + u" " + t) + u"&media=music&entity=song&limit=1";
    CoverFound found = itunesSongFromText(
        fetchSearchAnswer(searchUrl(stationSettings.itunesSearchHost, itunesQuery)));
    if (!found.imageUrl.empty()) return found;

    std::u16string searchText = u"artist:\"" + a + u"\" track:\"" + t + u"\"";
    std::u16string deezerQuery = u"q=" + urlEncodeTerm(searchText) + u"&limit=1";
    return deezerSongFromText(
        fetchSearchAnswer(searchUrl(stationSettings.deezerSearchHost, deezerQuery)));
}

std::u16string urlEncodeTerm(const std::u16string &text) {
    static const char16_t hex[] = u"0123456789ABCDEF";
    std::u16string out;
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
    std::string stamp = std::to_string(localDateSeconds()) + std::to_string(randomInteger(999999));
    return url + separator + u"cb=" + fromUtf8(stamp);
}

Image *downloadImage(const std::u16string &url) {
    std::string body;
    if (!budgetedGet(addCacheBuster(url), httpImageBodyLimit, body)) return nullptr;
    Image *image = decodeImage(reinterpret_cast<const uint8_t *>(body.data()), body.size());
    return image;
}
