// The now-playing poller: the status-page chain, title clean-up and the cover retry rule.
#include "nowplaying/poller.h"

#include "core/player_state.h"
#include "core/text_rules.h"
#include "nowplaying/cover_lookup.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// GET of a status page decoded as text; false when no response came.
bool fetchPageText(const std::u16string &url, std::u16string &text) {
    std::string body;
    if (!httpGet(url, httpTextBodyLimit, body)) return false;
    text = fromDownloadedBytes(body);
    return true;
}

bool coverShown() {
    return player.coverImage && player.coverScaled;
}

} // namespace

std::u16string deriveServerBaseUrl(const std::u16string &streamUrl) {
    size_t scheme = streamUrl.find(u"://");
    size_t slash =
        scheme != std::u16string::npos ? streamUrl.find(u'/', scheme + 3) : streamUrl.find(u'/');
    if (slash == std::u16string::npos) return streamUrl;
    return streamUrl.substr(0, slash);
}

void pollNowPlaying() {
    pollNowPlayingAt(elapsedMilliseconds());
}

void pollNowPlayingAt(int64_t now) {
    std::u16string title = fetchNowPlayingTitle(player.serverBaseUrl);
    if (!title.empty() && title != player.nowPlaying) {
        player.nowPlaying = title;
        player.coverQuery = title;
        player.lastCoverAttempt = now;
        lookupCover(title);
        return;
    }
    if (!coverShown() && !player.coverQuery.empty() &&
        now - player.lastCoverAttempt >= coverRetrySpacingMs &&
        player.coverFailures < coverRetryLimit) {
        player.lastCoverAttempt = now;
        // A copy: the lookup must not see the query change under it.
        std::u16string query = player.coverQuery;
        lookupCover(query);
    }
}

std::u16string fetchNowPlayingTitle(const std::u16string &baseUrl) {
    std::u16string title = readStatsTitle(baseUrl);
    if (title.empty()) title = readSevenHtmlTitle(baseUrl);
    return title;
}

std::u16string jsonMemberText(const JsonDocument *document, const std::u16string &key) {
    return jsonText(jsonMember(jsonRoot(document), key));
}

std::u16string statsTitleFromText(const std::u16string &text) {
    if (text.empty()) return {};
    JsonDocument *document = parseJson(text);
    if (!document) return {};
    std::u16string title = jsonMemberText(document, u"songtitle");
    if (title.empty()) title = jsonMemberText(document, u"song");
    if (title.empty()) {
        JsonValue streams = jsonMember(jsonRoot(document), u"streams");
        if (jsonArraySize(streams) > 0) {
            JsonValue first = jsonElement(streams, 0);
            title = jsonText(jsonMember(first, u"songtitle"));
            if (title.empty()) title = jsonText(jsonMember(first, u"song"));
        }
    }
    freeJson(document);
    return title;
}

std::u16string readStatsTitle(const std::u16string &baseUrl) {
    std::u16string text;
    if (!fetchPageText(baseUrl + u"/stats?json=1", text)) return {};
    return cleanTitle(statsTitleFromText(text));
}

std::u16string sevenHtmlTitleField(const std::u16string &text) {
    // currentlisteners,streamstatus,peaklisteners,maxlisteners,uniquelisteners,bitrate,songtitle:
    // the title follows the sixth comma and may hold commas of its own.
    size_t position = 0;
    for (int comma = 0; comma < 6; ++comma) {
        size_t found = text.find(u',', position);
        if (found == std::u16string::npos) return {};
        position = found + 1;
    }
    size_t end = text.find(u'<', position);
    if (end == std::u16string::npos) end = text.size();
    return text.substr(position, end - position);
}

std::u16string streamTitleMarkerValue(const std::u16string &text) {
    static const std::u16string marker = u"StreamTitle='";
    size_t found = text.find(marker);
    if (found == std::u16string::npos) return {};
    size_t start = found + marker.size();
    size_t end = text.find(u"';", start);
    if (end == std::u16string::npos || end <= start) return {};
    return text.substr(start, end - start);
}

std::u16string readSevenHtmlTitle(const std::u16string &baseUrl) {
    std::u16string text;
    if (!fetchPageText(baseUrl + u"/7.html", text) || text.empty()) return {};
    std::u16string title = sevenHtmlTitleField(text);
    if (title.empty()) {
        std::u16string withStreamId;
        if (fetchPageText(baseUrl + u"/7.html?sid=1", withStreamId)) {
            text = std::move(withStreamId);
            title = sevenHtmlTitleField(text);
        }
    }
    if (title.empty()) title = streamTitleMarkerValue(text);
    return cleanTitle(title);
}

std::u16string cleanTitle(const std::u16string &rawTitle) {
    std::u16string text;
    text.reserve(rawTitle.size());
    for (size_t i = 0; i < rawTitle.size(); ++i) {
        char16_t c = rawTitle[i];
        if (c == u'\r' && i + 1 < rawTitle.size() && rawTitle[i + 1] == u'\n') {
            text.push_back(u' ');
            ++i;
        } else if (c == u'\t') {
            text.push_back(u' ');
        } else {
            text.push_back(c);
        }
    }
    return trimSpaces(text);
}
