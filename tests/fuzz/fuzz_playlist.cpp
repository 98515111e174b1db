// libFuzzer target: the playlist reader of the audio library (compiled in), on any body a server
// may send under any of the types it may claim. Whatever comes in, only http:// and https://
// addresses of bounded length come out, at most the entry limit, never the same twice.
#include "audiolib/playlist.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void checkEntries(const std::vector<std::string> &entries) {
    if (entries.size() > playlistEntryLimit) __builtin_trap();
    std::set<std::string> seen;
    for (const std::string &url : entries) {
        bool http = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
        if (!http || url.size() > 4096 || !seen.insert(url).second) __builtin_trap();
        for (unsigned char c : url)
            if (c <= 0x20 || c == 0x7F) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const char *const types[] = {"",
                                        "audio/x-scpls",
                                        "audio/x-mpegurl",
                                        "application/vnd.apple.mpegurl",
                                        "application/xspf+xml; charset=utf-8",
                                        "audio/mpeg",
                                        "text/html",
                                        "text/plain"};
    if (size == 0) return 0;
    std::string_view type = types[data[0] % (sizeof types / sizeof *types)];
    std::string_view body(reinterpret_cast<const char *>(data) + 1, size - 1);
    PlaylistKind kind = playlistKind(type, body.substr(0, playlistSniffBytes));
    if (kind < PlaylistNone || kind > PlaylistXspf) __builtin_trap(); // HLS needs the whole body
    if (kind == PlaylistM3u) kind = playlistKindOfBody(body);
    for (PlaylistKind each : {PlaylistPls, PlaylistM3u, PlaylistXspf})
        checkEntries(playlistEntries(each, body, "http://radio.example:8000/lists/a.pls"));
    // The body's first line as a reference against an https base.
    std::string url = resolvePlaylistEntry("https://radio.example/x/y?z", body.substr(0, 200));
    if (!url.empty()) checkEntries({url});
    return 0;
}
