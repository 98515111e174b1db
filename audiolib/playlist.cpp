// Telling a playlist from audio and reading its entries: .pls, plain and extended M3U, XSPF,
// and the tags that make an M3U body an HLS playlist.
#include "audiolib/playlist.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

constexpr size_t urlLimit = 4096; // as BASS_StreamCreateURL's own

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The body without a UTF-8 byte order mark and leading blank space.
std::string_view skipLead(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    return text;
}

// Audio (MP3 frames, ADTS, Ogg pages, ID3 tags' sizes) has bytes a text playlist never holds.
bool looksBinary(std::string_view head) {
    for (unsigned char c : head)
        if (c == 0 || (c < 0x20 && !isSpace(char(c))) || c == 0x7F || c == 0xFF) return true;
    return false;
}

PlaylistKind kindOfType(std::string_view contentType) {
    std::string_view type = trim(contentType.substr(0, contentType.find(';')));
    static const struct {
        std::string_view type;
        PlaylistKind kind;
    } types[] = {
        {"audio/x-scpls", PlaylistPls},         {"audio/scpls", PlaylistPls},
        {"audio/x-mpegurl", PlaylistM3u},       {"audio/mpegurl", PlaylistM3u},
        {"application/x-mpegurl", PlaylistM3u}, {"application/vnd.apple.mpegurl", PlaylistM3u},
        {"application/xspf+xml", PlaylistXspf}};
    for (const auto &entry : types)
        if (type.size() == entry.type.size() && startsWithNoCase(type, entry.type))
            return entry.kind;
    return PlaylistNone;
}

bool isUrlByte(unsigned char c) {
    return c > 0x20 && c != 0x7F;
}

// The scheme of an absolute reference ("http" of "http://x"), empty for a relative one.
std::string_view schemeOf(std::string_view reference) {
    size_t i = 0;
    while (i < reference.size()) {
        char c = lower(reference[i]);
        bool letter = c >= 'a' && c <= 'z';
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            break;
        i++;
    }
    if (i == 0 || i >= reference.size() || reference[i] != ':') return {};
    return reference.substr(0, i);
}

// Where the path of an absolute URL begins (its first '/' after "scheme://host"), or its size.
size_t pathStart(std::string_view url) {
    size_t hostStart = url.find("://");
    if (hostStart == std::string_view::npos) return url.size();
    size_t slash = url.find_first_of("/?#", hostStart + 3);
    return slash == std::string_view::npos ? url.size() : slash;
}

void addEntry(std::vector<std::string> &entries, std::string_view base, std::string_view raw) {
    if (entries.size() >= playlistEntryLimit) return;
    std::string url = resolvePlaylistEntry(base, trim(raw));
    if (url.empty() || std::find(entries.begin(), entries.end(), url) != entries.end()) return;
    entries.push_back(std::move(url));
}

// Calls take(line) for each line of text, without its line ending.
template <typename Take> void eachLine(std::string_view text, Take take) {
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        take(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// FileN=url lines, in the order of N (a station may list them in any order).
void readPls(std::string_view body, std::string_view base, std::vector<std::string> &entries) {
    std::map<uint32_t, std::string_view> files;
    eachLine(skipLead(body), [&](std::string_view line) {
        line = trim(line);
        if (!startsWithNoCase(line, "file")) return;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 4) return;
        uint32_t number = 0;
        for (char c : line.substr(4, equals - 4)) {
            if (c < '0' || c > '9' || number > 100000000) return;
            number = number * 10 + uint32_t(c - '0');
        }
        if (files.size() < playlistEntryLimit * 4) files.emplace(number, line.substr(equals + 1));
    });
    for (const auto &[number, url] : files)
        addEntry(entries, base, url);
}

void readM3u(std::string_view body, std::string_view base, std::vector<std::string> &entries) {
    eachLine(skipLead(body), [&](std::string_view line) {
        line = trim(line);
        if (!line.empty() && line.front() != '#') addEntry(entries, base, line);
    });
}

// The five entities XML predefines and numeric ones in the ASCII range; anything else leaves
// the text as written (a URL has no use for more).
std::string decodeXmlText(std::string_view text) {
    static const struct {
        std::string_view name;
        char value;
    } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool decoded = false;
        for (const auto &entity : named) {
            if (text.substr(i, entity.name.size()) == entity.name) {
                out.push_back(entity.value);
                i += entity.name.size();
                decoded = true;
                break;
            }
        }
        if (decoded) continue;
        if (text.substr(i, 2) == "&#") {
            size_t end = text.find(';', i);
            bool hex = i + 2 < text.size() && lower(text[i + 2]) == 'x';
            size_t digits = i + (hex ? 3 : 2);
            unsigned value = 0;
            bool good = end != std::string_view::npos && end > digits && end - digits <= 6;
            for (size_t j = digits; good && j < end; j++) {
                char c = lower(text[j]);
                int digit = c >= '0' && c <= '9'          ? c - '0'
                            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                          : -1;
                if (digit < 0) good = false;
                value = value * (hex ? 16 : 10) + unsigned(std::max(digit, 0));
            }
            if (good && value > 0x20 && value < 0x7F) {
                out.push_back(char(value));
                i = end + 1;
                continue;
            }
        }
        out.push_back(text[i++]);
    }
    return out;
}

// The <location> of each <track>, in order (a track may give several: they are tried in turn).
void readXspf(std::string_view body, std::string_view base, std::vector<std::string> &entries) {
    size_t at = 0;
    for (;;) {
        size_t open = body.find("<location", at);
        if (open == std::string_view::npos) return;
        size_t textStart = body.find('>', open);
        if (textStart == std::string_view::npos) return;
        size_t close = body.find("</location>", textStart);
        if (close == std::string_view::npos) return;
        std::string_view text = trim(body.substr(textStart + 1, close - textStart - 1));
        if (text.substr(0, 9) == "<![CDATA[" && text.size() >= 12 &&
            text.substr(text.size() - 3) == "]]>")
            addEntry(entries, base, text.substr(9, text.size() - 12));
        else
            addEntry(entries, base, decodeXmlText(text));
        at = close + 11;
    }
}

} // namespace

PlaylistKind playlistKind(std::string_view contentType, std::string_view head) {
    if (looksBinary(head)) return PlaylistNone;
    std::string_view text = skipLead(head);
    if (startsWithNoCase(text, "[playlist]")) return PlaylistPls;
    if (startsWithNoCase(text, "#EXTM3U")) return PlaylistM3u;
    if (startsWithNoCase(text, "<?xml") || startsWithNoCase(text, "<playlist")) {
        // Another XML document (an error page written in XHTML) is not a playlist.
        return text.find("<playlist") != std::string_view::npos ? PlaylistXspf : PlaylistNone;
    }
    // A plain M3U is nothing but addresses, one a line.
    if (startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://")) return PlaylistM3u;
    // Text of no kind we know: a playlist only if the server says so (an M3U of relative paths
    // or of comments first).
    return kindOfType(contentType);
}

PlaylistKind playlistKindOfBody(std::string_view body) {
    static const std::string_view hlsTags[] = {"#EXT-X-TARGETDURATION", "#EXT-X-STREAM-INF",
                                               "#EXT-X-MEDIA-SEQUENCE", "#EXT-X-MEDIA:"};
    for (std::string_view tag : hlsTags)
        if (body.find(tag) != std::string_view::npos) return PlaylistHls;
    return PlaylistM3u;
}

std::vector<std::string> playlistEntries(PlaylistKind kind, std::string_view body,
                                         std::string_view base) {
    std::vector<std::string> entries;
    if (body.size() > playlistBodyLimit) return entries;
    if (kind == PlaylistPls) readPls(body, base, entries);
    if (kind == PlaylistM3u) readM3u(body, base, entries);
    if (kind == PlaylistXspf) readXspf(body, base, entries);
    return entries;
}

std::string resolvePlaylistEntry(std::string_view base, std::string_view reference) {
    if (reference.empty() || reference.size() > urlLimit) return {};
    for (unsigned char c : reference)
        if (!isUrlByte(c)) return {};
    std::string url;
    std::string_view scheme = schemeOf(reference);
    if (!scheme.empty()) {
        url = std::string(reference);
    } else {
        std::string_view baseScheme = schemeOf(base);
        if (baseScheme.empty() || base.substr(baseScheme.size(), 3) != "://") return {};
        if (reference.substr(0, 2) == "//") {
            url = std::string(baseScheme) + ":" + std::string(reference);
        } else if (reference.front() == '/') {
            url = std::string(base.substr(0, pathStart(base))) + std::string(reference);
        } else {
            std::string_view folder = base.substr(0, base.find_first_of("?#"));
            size_t lastSlash = folder.rfind('/');
            if (lastSlash == std::string_view::npos || lastSlash < pathStart(base))
                url = std::string(folder) + "/" + std::string(reference);
            else
                url = std::string(folder.substr(0, lastSlash + 1)) + std::string(reference);
        }
    }
    bool http = startsWithNoCase(url, "http://") && url.size() > 7;
    bool https = startsWithNoCase(url, "https://") && url.size() > 8;
    if ((!http && !https) || url.size() > urlLimit) return {};
    // The library opens only lower-case schemes.
    for (size_t i = 0; i < (http ? 4u : 5u); i++)
        url[i] = lower(url[i]);
    return url;
}
