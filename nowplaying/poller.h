// The now-playing poller: reads the title from the stream server's status pages, keeps
// player.nowPlaying in step and starts cover lookups on changes and, bounded, as retries.
// Everything here runs on the UI thread and blocks on the network.
#pragma once

#include <cstdint>
#include <string>

struct JsonDocument;

// A retry needs at least this long since the last lookup, and fewer failures than the limit.
constexpr int64_t coverRetrySpacingMs = 7000;
constexpr int64_t coverRetryLimit = 3;

// Scheme, "://", host and port of a stream URL, without the path or a trailing slash. A URL
// without "://" gives what comes before its first "/"; one without a path gives itself.
std::u16string deriveServerBaseUrl(const std::u16string &streamUrl);

// One poll: fetches the title; a new non-empty title goes to player.nowPlaying and
// player.coverQuery and starts a cover lookup; otherwise a cover retry may run. Nothing is
// ever cleared. Reads the clock once, at its start. Blocks on the network: up to three status
// pages, then for a new title or a retry up to three cover GETs, each bounded by
// httpProductLimits (60 s a transfer). Shows no box.
void pollNowPlaying();
// The same poll with the clock reading `now` (ms) given by the caller; pollNowPlaying passes
// elapsedMilliseconds(). Tests use it to place polls exactly on the retry spacing.
void pollNowPlayingAt(int64_t now);

// The title from the stats page, else from the status page; empty when neither gave one.
std::u16string fetchNowPlayingTitle(const std::u16string &baseUrl);
// Cleaned title from baseUrl + "/stats?json=1", or empty text.
std::u16string readStatsTitle(const std::u16string &baseUrl);
// Cleaned title from baseUrl + "/7.html", "/7.html?sid=1" and the StreamTitle marker, or empty.
std::u16string readSevenHtmlTitle(const std::u16string &baseUrl);
// The string value of the root object's member `key`; empty for anything else.
std::u16string jsonMemberText(const JsonDocument *document, const std::u16string &key);
// CR LF pairs and tabs become spaces, then spaces are trimmed from both ends.
std::u16string cleanTitle(const std::u16string &rawTitle);

// The parsers of the two sources on an already decoded body, without the network (also the
// entry points of the fuzz targets). Results are not cleaned.
// Title of a stats page: "songtitle", "song", then element 0 of "streams"; empty if none.
std::u16string statsTitleFromText(const std::u16string &text);
// Title field of a "/7.html" page: the text after the sixth comma up to the first "<" (or the
// end). Empty when the page has fewer than six commas.
std::u16string sevenHtmlTitleField(const std::u16string &text);
// The value between "StreamTitle='" and the next "';"; empty when either is missing.
std::u16string streamTitleMarkerValue(const std::u16string &text);
