// The now-playing poller: the status-page chain, title clean-up and the cover retry rule.
#include "nowplaying/poller.h"

#include "base/http.h"
#include "base/json.h"
#include "base/system.h"
#include "base/text.h"
#include "base/ui_thread.h"
#include "core/audio_engine.h"
#include "core/player_state.h"
#include "core/text_rules.h"
#include "nowplaying/cover_lookup.h"
#include "nowplaying/poll_budget.h"

#include <string_view>

namespace {

// GET of a status page decoded as text; false when no response came. A host that did not
// connect or timed out sets *hostFailed.
bool fetchPageText(const std::u16string &url, std::u16string &text, bool *hostFailed) {
    std::string body;
    HttpFailure failure = HttpAnswered;
    if (!budgetedGet(url, httpTextBodyLimit, body, &failure)) {
        if (hostFailed &&
            (failure == HttpUnreachable || failure == HttpTimedOut || failure == HttpUntrusted))
            *hostFailed = true;
        return false;
    }
    text = fromDownloadedBytes(body);
    return true;
}

bool coverShown() {
    return player.coverImage && player.coverScaled;
}

// A new title: shown, and its cover looked up. False when the title is empty or unchanged.
bool takeTitle(const std::u16string &title, int64_t now) {
    if (title.empty() || title == player.nowPlaying) return false;
    // Whatever the stream said before is older than this, when it is the source; when the
    // pages are, the song heard has its page title, and one that waited is older than this.
    if (player.titleFromStream) player.heardTitle.clear();
    player.songUnansweredAt = 0;
    player.earlyPageTitle.clear();
    player.shownTitleAt = now;
    player.nowPlaying = title;
    player.coverQuery = title;
    player.lastCoverAttempt = now;
    lookupCover(title);
    return true;
}

// A new page title while the stream's titles change with the songs: true while its song has
// not been heard yet; it is kept as player.earlyPageTitle, shown when the stream's change has
// held (songHeardInStream) or, failing that, by the first poll earlyPageTitleMaxMs after it
// came.
bool waitsForItsSong(const std::u16string &title, int64_t now) {
    if (title == player.nowPlaying) {
        player.earlyPageTitle.clear();
        return false;
    }
    if (player.streamSongs < 2 || !streamIsLive()) return false;
    // Heard already: the stream names it, or a change heard a moment ago has no page title yet.
    if (title == player.streamSong || title == player.heardTitle) return false;
    if (player.songUnansweredAt != 0 && now - player.songUnansweredAt <= pageTitleLateMaxMs)
        return false;
    if (title != player.earlyPageTitle) {
        player.earlyPageTitle = title;
        player.earlyPageTitleAt = now;
    }
    return now - player.earlyPageTitleAt < earlyPageTitleMaxMs;
}

// Runs the poll proper within an open budget.
void pollWithinBudget(int64_t now) {
    // After a redirect or a playlist, the station's server is the host that served the
    // stream; the address played afresh stays the configured one.
    std::string served = fetchServedUrl();
    if (!served.empty()) player.serverBaseUrl = deriveServerBaseUrl(fromUtf8(served));
    bool hostFailed = false;
    std::u16string title = fetchNowPlayingTitle(player.serverBaseUrl, &hostFailed);
    // Abandoned for a quit: nothing learnt, nothing to keep.
    if (quitRequested()) return;
    if (hostFailed) {
        player.pollFailures += 1;
        player.nextPollAt = now + pollBackoffMs(player.pollFailures);
    } else {
        player.pollFailures = 0;
        player.nextPollAt = 0;
    }
    // The status pages come first; a station whose server has none (or none answering) may
    // still carry the title in the stream.
    player.titleFromStream = title.empty();
    if (title.empty())
        title = streamTitleFromTags(fetchStreamTags());
    else if (waitsForItsSong(title, now))
        title.clear(); // shown when its song is heard
    if (takeTitle(title, now)) return;
    if (!coverShown() && !player.coverQuery.empty() &&
        now - player.lastCoverAttempt >= coverRetrySpacingMs &&
        player.coverFailures < coverRetryLimit && pollBudgetLeft() >= coverRetryMinBudgetMs) {
        player.lastCoverAttempt = now;
        // A copy: the lookup must not see the query change under it.
        std::u16string query = player.coverQuery;
        lookupCover(query);
    }
}

// Appends code point `c` as UTF-16.
void appendCodePoint(std::u16string &out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

// The reference starting at text[at] ("&"): its length up to and including ";" and the code
// point it stands for; 0 when it is not one this program decodes.
size_t readReference(const std::u16string &text, size_t at, char32_t &decoded) {
    static const struct {
        std::u16string_view name;
        char32_t value;
    } named[] = {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}};
    std::u16string_view rest(text.data() + at, text.size() - at);
    for (const auto &entry : named) {
        if (rest.substr(0, entry.name.size()) == entry.name) {
            decoded = entry.value;
            return entry.name.size();
        }
    }
    if (rest.size() < 4 || rest[1] != u'#') return 0;
    bool hex = rest[2] == u'x' || rest[2] == u'X';
    size_t i = hex ? 3 : 2;
    size_t firstDigit = i;
    char32_t value = 0;
    for (; i < rest.size(); ++i) {
        char16_t c = rest[i];
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + char32_t(digit);
        if (value > 0x10FFFF) return 0; // also keeps the sum from overflowing
    }
    if (i == firstDigit || i >= rest.size() || rest[i] != u';') return 0;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    decoded = value;
    return i + 1;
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
    if (now + pollBackoffSlackMs < player.nextPollAt) return;
    pollNowPlayingWhateverTheBackoffAt(now);
}

void pollNowPlayingAfterPlay() {
    player.streamSong.clear();
    player.streamSongs = 0;
    player.songUnansweredAt = 0;
    player.earlyPageTitle.clear();
    pollNowPlayingWhateverTheBackoffAt(elapsedMilliseconds());
}

void pollNowPlayingWhateverTheBackoffAt(int64_t now) {
    if (quitRequested()) return;
    openPollBudget(pollBudgetMs);
    pollWithinBudget(now);
    closePollBudget();
}

namespace {

// The library's latest title, when it differs from the heard one, becomes the heard title,
// noted at `now`. True when it did.
bool noteLatestStreamTitle(int64_t now) {
    std::u16string title = streamTitleFromTags(fetchStreamTags());
    if (title.empty() || title == player.heardTitle) return false;
    player.heardTitle = std::move(title);
    player.heardTitleAt = now;
    return true;
}

} // namespace

bool noteStreamTitle() {
    noteLatestStreamTitle(elapsedMilliseconds());
    return !player.heardTitle.empty();
}

namespace {

// A title carried in the stream has held while the status pages give the titles: its song is
// heard now (it was heard at `heardAt`).
void songHeardInStream(const std::u16string &title, int64_t heardAt, int64_t now) {
    if (title == player.streamSong) return;
    player.streamSong = title;
    player.streamSongs += 1;
    if (!player.earlyPageTitle.empty()) {
        // The page named it first.
        std::u16string early = std::move(player.earlyPageTitle);
        player.earlyPageTitle.clear();
        if (quitRequested()) return;
        openPollBudget(pollBudgetMs);
        takeTitle(early, now);
        closePollBudget();
        return;
    }
    // The stream's first title is the song that the poll after the press on play found; a
    // title shown since the change was heard answers it.
    if (player.streamSongs < 2 || title == player.nowPlaying || player.shownTitleAt > heardAt)
        return;
    player.songUnansweredAt = heardAt;
    if (player.songPollAt != 0 && now - player.songPollAt < songPollSpacingMs) return;
    player.songPollAt = now;
    pollNowPlayingAt(now);
}

} // namespace

bool settleStreamTitle(int64_t now) {
    if (player.heardTitle.empty()) return false;
    if (now - player.heardTitleAt < streamTitleSettleMs) return true;
    // The events that would have said so may still wait behind this one (the UI thread was
    // busy): a title replaced meanwhile has not held, and its cover is not looked up.
    if (noteLatestStreamTitle(now)) return true;
    std::u16string title = std::move(player.heardTitle);
    player.heardTitle.clear();
    if (!player.titleFromStream) {
        songHeardInStream(title, player.heardTitleAt, now);
        return false;
    }
    if (title == player.nowPlaying || quitRequested()) return false;
    openPollBudget(pollBudgetMs);
    takeTitle(title, now);
    closePollBudget();
    return false;
}

std::u16string streamTitleFromTags(const std::string &tags) {
    if (tags.empty()) return {};
    return cleanTitle(streamTitleMarkerValue(fromDownloadedBytes(tags)));
}

void resetPollBackoff() {
    player.pollFailures = 0;
    player.nextPollAt = 0;
}

int64_t pollBackoffMs(int64_t failures) {
    int64_t wait = pollBackoffFirstMs;
    for (int64_t n = 1; n < failures && wait < pollBackoffMaxMs; ++n)
        wait *= 2;
    return wait < pollBackoffMaxMs ? wait : pollBackoffMaxMs;
}

std::u16string fetchNowPlayingTitle(const std::u16string &baseUrl, bool *hostFailed) {
    bool failed = false;
    std::u16string title = readStatsTitle(baseUrl, &failed);
    if (title.empty() && !failed) title = readSevenHtmlTitle(baseUrl, &failed);
    if (failed && hostFailed) *hostFailed = true;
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

std::u16string readStatsTitle(const std::u16string &baseUrl, bool *hostFailed) {
    std::u16string text;
    if (!fetchPageText(baseUrl + u"/stats?json=1", text, hostFailed)) return {};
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

std::u16string readSevenHtmlTitle(const std::u16string &baseUrl, bool *hostFailed) {
    std::u16string text;
    if (!fetchPageText(baseUrl + u"/7.html", text, hostFailed) || text.empty()) return {};
    std::u16string title = sevenHtmlTitleField(text);
    if (title.empty()) {
        std::u16string withStreamId;
        if (fetchPageText(baseUrl + u"/7.html?sid=1", withStreamId, hostFailed)) {
            text = std::move(withStreamId);
            title = sevenHtmlTitleField(text);
        }
    }
    if (title.empty()) title = streamTitleMarkerValue(text);
    // The page is HTML: "Earth, Wind &amp; Fire" is how it writes "Earth, Wind & Fire".
    return cleanTitle(decodeHtmlReferences(title));
}

std::u16string decodeHtmlReferences(const std::u16string &text) {
    size_t at = text.find(u'&');
    if (at == std::u16string::npos) return text;
    std::u16string out(text, 0, at);
    out.reserve(text.size());
    while (at < text.size()) {
        char32_t decoded = 0;
        size_t length = text[at] == u'&' ? readReference(text, at, decoded) : 0;
        if (length > 0) {
            appendCodePoint(out, decoded);
            at += length;
        } else {
            out.push_back(text[at]);
            ++at;
        }
    }
    return out;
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
