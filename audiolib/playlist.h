// What a station's address may lead to besides audio: a playlist (.pls, .m3u, extended M3U,
// .xspf) naming the streams to try, or an HLS playlist that FFmpeg's own demuxer plays. Pure and
// free of FFmpeg, so that the fuzz target builds it on its own. Internal to libbass.so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum PlaylistKind : int {
    PlaylistNone = 0, // not a playlist: the body is played as audio
    PlaylistPls = 1,
    PlaylistM3u = 2, // plain or extended M3U naming streams
    PlaylistXspf = 3,
    PlaylistHls = 4 // an HLS media or master playlist: segments, not streams
};

// A playlist longer than this is not one a station writes: it is refused whole rather than cut
// in the middle of an entry.
inline constexpr size_t playlistBodyLimit = 65536;
// Entries taken from one playlist, in order; the rest are never tried.
inline constexpr size_t playlistEntryLimit = 32;
// Playlists leading to playlists: the station's address is depth 0; a playlist found at this
// depth is not read.
inline constexpr int playlistDepthLimit = 3;
// Bytes of a body enough to tell a playlist from audio.
inline constexpr size_t playlistSniffBytes = 512;

// What a body is, from its first bytes `head` (at least playlistSniffBytes of it, or all of it
// when shorter) and the server's Content-Type (empty when none; parameters after ';' ignored).
// The content decides when it says anything: a playlist's first line, or binary bytes (audio)
// whatever the type claims; a text body that names no kind is a playlist of the kind its type
// says, else none. An M3U body is told from HLS by its tags, which may come after the first
// bytes, so a caller that gets PlaylistM3u asks playlistKindOfBody once the body is read.
PlaylistKind playlistKind(std::string_view contentType, std::string_view head);
// The kind of a whole M3U body: PlaylistHls when it carries HLS tags, else PlaylistM3u.
PlaylistKind playlistKindOfBody(std::string_view body);

// The entries of a playlist body of `kind` (Pls, M3u or Xspf), in the playlist's order, each an
// absolute http:// or https:// URL: relative entries are resolved against `base` (the address
// that served the playlist), entries of any other scheme (file:, gopher:, ...), longer than
// 4096 bytes or holding spaces or control bytes are left out, and so are repeats. At most
// playlistEntryLimit entries. Any thread; never fails (an empty list is the answer to a body
// with no usable entry).
std::vector<std::string> playlistEntries(PlaylistKind kind, std::string_view body,
                                         std::string_view base);

// `reference` resolved against the absolute http(s) URL `base` ("/x" from the host, "x" from
// base's folder, "//host/x" with base's scheme); empty when the result is not an http:// or
// https:// URL that the library would open.
std::string resolvePlaylistEntry(std::string_view base, std::string_view reference);
