// The now-playing poller: reads the title from the stream server's status pages, else the one
// carried in the stream, keeps player.nowPlaying in step and starts cover lookups on changes
// and, bounded, as retries.
// Everything here runs on the UI thread; its GETs run on a worker while the window stays alive.
#pragma once

#include <cstdint>
#include <string>

struct JsonDocument;

// A retry needs at least this long since the last lookup, and fewer failures than the limit.
constexpr int64_t coverRetrySpacingMs = 7000;
constexpr int64_t coverRetryLimit = 3;
// A cover retry starts only with at least this much of the poll's budget left, so that a slow
// status host does not use up the retries on lookups that could not finish.
constexpr int64_t coverRetryMinBudgetMs = 1000;
// After failed polls (the status host did not connect, timed out or was not trusted) the next
// polls wait:
// 20 s after one failure, 40 s after two, then 60 s until a poll gets an answer again. A poll
// due within the slack counts as on time (the 10 s timer does not tick to the millisecond).
constexpr int64_t pollBackoffFirstMs = 20000;
constexpr int64_t pollBackoffMaxMs = 60000;
constexpr int64_t pollBackoffSlackMs = 1000;

// Scheme, "://", host and port of a stream URL, without the path or a trailing slash. A URL
// without "://" gives what comes before its first "/"; one without a path gives itself.
std::u16string deriveServerBaseUrl(const std::u16string &streamUrl);

// One poll: fetches the title from the status pages; when they give none, the title carried in
// the playing stream stands in (player.titleFromStream says which). A new non-empty title goes
// to player.nowPlaying and player.coverQuery and starts a cover lookup (a page title may first
// wait for its song to be heard, see pageTitleLateMaxMs); otherwise a cover retry may run. Nothing
// is ever cleared. Reads the clock once, at its start. Waits on the network: up to three status
// pages, then for a new title or a retry up to three cover GETs, all within pollBudgetMs (the
// GETs run on a worker while the window stays alive). While backing off after failed polls
// (player.nextPollAt not reached) a poll does nothing at all. Once a quit is requested
// (quitRequested, base/ui_thread.h) it does nothing either, and one in progress ends at once
// leaving the state as it was. Shows no box.
void pollNowPlaying();
// The same poll with the clock reading `now` (ms) given by the caller; pollNowPlaying passes
// elapsedMilliseconds(). Tests use it to place polls exactly on the retry spacing.
void pollNowPlayingAt(int64_t now);
// The poll that follows a press on play: the same poll, run whatever the back-off (the listener
// expects the title with the sound); its outcome still counts for the back-off. What the last
// stream said of its songs is forgotten: its title is shown at once.
void pollNowPlayingAfterPlay();
void pollNowPlayingWhateverTheBackoffAt(int64_t now);
// Forgets the failed polls, so that the next poll runs when it is due. For a stream that has
// just connected to the station's host: that host answers again.
void resetPollBackoff();

// A title carried in the stream is shown once it has held this long: a burst of titles (a
// station that rewrites its metadata in every block) is skipped whole, while a song change is
// still shown a moment after it is heard. settleStreamTitle is meant to be called every
// streamTitleCheckMs while a heard title waits.
constexpr int64_t streamTitleSettleMs = 150;
constexpr int64_t streamTitleCheckMs = 50;

// While the status pages give the title and the stream's titles change with the songs (its
// second title that held on), the stream says when a song is heard, which the pages cannot:
// a new page title is shown once the stream's change has held, not when a poll happens to see
// it. A change heard at most pageTitleLateMaxMs before a page title comes is that title's song
// (the pages may trail the stream); a page title that came first waits for the change at most
// earlyPageTitleMaxMs, after which a poll shows it (a stream whose titles stopped changing).
// A change no page title answers starts one poll at once, at most one per change that held
// and at least songPollSpacingMs apart: a burst of titles does not become a burst of polls.
constexpr int64_t pageTitleLateMaxMs = 12000;
constexpr int64_t earlyPageTitleMaxMs = 8000;
constexpr int64_t songPollSpacingMs = 1000;

// The title carried in the stream changed (EventStreamTitle): the latest title in the stream
// becomes player.heardTitle, noted with the clock reading when it first differed (an unchanged
// one keeps its reading). Reads the audio library only: no network, no box, nothing shown yet.
// Every waiting event reads the same latest title, so of a pile of them only the latest
// counts. True while a heard title waits.
bool noteStreamTitle();
// At `now` (ms), the heard title that has held streamTitleSettleMs is taken. While the last
// poll's status pages gave no title, it becomes the shown title as a poll would take it, with
// its cover lookup (within pollBudgetMs, on a worker): one lookup at a time, for the shown title
// only; one equal to the shown title is dropped. While they gave one, its song is heard: the
// page title that waits for it is shown (with its lookup), or else, when no page title has
// named it yet, one poll runs at once. True while a heard title still waits.
bool settleStreamTitle(int64_t now);
// The title in metadata carried in the stream ("StreamTitle='…';…", the station's bytes):
// decoded as UTF-8, else Windows-1252, and cleaned as a status page's; empty without one.
std::u16string streamTitleFromTags(const std::string &tags);

// The wait before the next poll after `failures` failed polls in a row (at least 1).
int64_t pollBackoffMs(int64_t failures);

// The title from the stats page, else from the status page; empty when neither gave one. A
// status request that fails to connect, times out or meets a certificate that does not verify
// ends the chain (the other pages live on the same host) and sets *hostFailed when given; it is
// left alone otherwise.
std::u16string fetchNowPlayingTitle(const std::u16string &baseUrl, bool *hostFailed = nullptr);
// Cleaned title from baseUrl + "/stats?json=1", or empty text. *hostFailed as above.
std::u16string readStatsTitle(const std::u16string &baseUrl, bool *hostFailed = nullptr);
// Cleaned title from baseUrl + "/7.html", "/7.html?sid=1" and the StreamTitle marker, or empty;
// HTML character references in it are decoded. *hostFailed as above.
std::u16string readSevenHtmlTitle(const std::u16string &baseUrl, bool *hostFailed = nullptr);
// Decodes the character references of an HTML text: &amp; &lt; &gt; &quot; &#39; and numeric
// ones (&#233; &#xE9; &#XE9;) up to U+10FFFF, surrogates and U+0000 excepted. Anything else
// that starts with "&" (unknown names, a missing ";", an invalid number) stays as written.
// One pass: "&amp;lt;" gives "&lt;".
std::u16string decodeHtmlReferences(const std::u16string &text);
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
