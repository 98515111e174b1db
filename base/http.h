// Blocking HTTP and HTTPS GET over libcurl, with the time limits and body caps that keep a
// misbehaving server from freezing the window or filling memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Largest body accepted for status pages and search answers, and for images (bytes).
constexpr size_t httpTextBodyLimit = size_t(1) << 20;
constexpr size_t httpImageBodyLimit = size_t(16) << 20;

// Limits of one transfer. The product starts from httpProductLimits, which a poll and its cover
// lookup shorten to what their shared time budget has left (nowplaying/poll_budget.cpp); tests
// pass short ones.
struct HttpLimits {
    int64_t connectMs = 30000; // connecting (name lookup and TCP) may take this long
    int64_t stallMs = 15000;   // after connecting, this long without a byte abandons the transfer
    int64_t totalMs = 60000;   // the whole transfer, redirects included
};
constexpr HttpLimits httpProductLimits{};

// Why a GET gave no response, for callers that stop asking a host that does not answer.
enum HttpFailure : int {
    HttpAnswered = 0,     // a complete response came
    HttpUnreachable = 1,  // name lookup or connection failed (refused, unreachable)
    HttpTimedOut = 2,     // a time limit passed: connecting, a stall, or the whole transfer
    HttpOtherFailure = 3, // anything else: TLS, a cut connection, a body over the cap, a bad URL
    HttpAbandoned = 4     // abandonHttpTransfers was called
};

// GETs `url` (sent one byte per character: characters above U+00FF are left out), following
// redirects, with the user agent "Mozilla/5.0 Gecko/41.0 Firefox/41.0" and libcurl's default
// certificate and host-name verification. The HTTP status is not looked at: an error page is a
// body like any other. True with the complete body in `body` (replaced); false, with `body`
// empty, when no complete response arrived: name lookup, connection, TLS or transfer failure, a
// limit of httpProductLimits passed, or a body longer than `maxBytes`.
// Blocks the calling thread until the transfer ends. Any thread; the first call initialises
// libcurl once for the process.
bool httpGet(const std::u16string &url, size_t maxBytes, std::string &body);

// httpGet with other limits (the now-playing code shortens them to what a poll has left; tests
// use short ones). When `failure` is given it receives why no response came, or HttpAnswered.
bool httpGetWithLimits(const std::u16string &url, size_t maxBytes, const HttpLimits &limits,
                       std::string &body, HttpFailure *failure = nullptr);

// Ends every transfer in progress at once (each returns false with HttpAbandoned within a few
// milliseconds, whatever the server does; a host name lookup still running is left to finish
// on its own) and makes every later one fail the same way without
// starting. For shutting down while a transfer waits. Any thread; cannot be undone.
void abandonHttpTransfers();

// Test-only seam: when `path` is not empty, certificates are verified against this CA file
// instead of the system's trust store. The product never calls it. Call it before any
// transfer runs; not thread-safe with transfers in flight.
void setHttpTrustedCaFileForTests(const std::string &path);
