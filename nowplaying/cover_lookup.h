// Cover art: splits "artist - title", asks the iTunes search service and then Deezer for an
// image URL, downloads and decodes it, and makes it the shown cover. UI thread; waits on the
// network (at most three GETs per lookup, within the budget of the poll that started it).
#pragma once

#include "core/text_rules.h" // normaliseForSearch, splitArtistTitle

#include <string>

struct Image;

// Looks up the cover of `nowPlayingText`, split by splitArtistTitle. On success replaces
// player.coverImage and player.coverScaled (old images released first), notes the song it
// belongs to, its address and the song's page (player.coverTitle, coverImageUrl, coverPageUrl;
// a page that is not an http or https address is left empty) and sets player.coverFailures
// to 0; on failure adds 1 to player.coverFailures and leaves the cover as it
// was. A text with neither artist nor title changes nothing.
void lookupCover(const std::u16string &nowPlayingText);

// What a search service answered for a song: the cover image's URL and the song's page there
// (iTunes's trackViewUrl, Deezer's link). Both empty when no image was given.
struct CoverFound {
    std::u16string imageUrl;
    std::u16string pageUrl;
};
// The cover of the song from iTunes, else Deezer, searched with the normaliseForSearch forms of
// artist and title; empty when neither gave an image.
CoverFound searchCover(const std::u16string &artist, const std::u16string &title);
// searchCover's image URL alone.
std::u16string searchCoverUrl(const std::u16string &artist, const std::u16string &title);

// The song's page of a search answer, kept when it is an http or https address without spaces
// or line breaks; empty otherwise.
std::u16string webPageOrNothing(const std::u16string &url);

// Query-value encoding: A-Z, a-z and 0-9 unchanged, space as "+", every other character as
// the percent escapes of its UTF-8 bytes in upper-case hexadecimal ("é" gives "%C3%A9").
std::u16string urlEncodeTerm(const std::u16string &text);

// The URL with "?cb=" (or "&cb=" when it already has a "?") and the local time in seconds
// followed by a random number from 0 to 999999, so no cache answers the download.
std::u16string addCacheBuster(const std::u16string &url);

// GETs the URL with a cache-buster and decodes the body as an image; null when no response
// came (the poll's budget included), the body is over httpImageBodyLimit or does not decode. The
// caller owns the image.
Image *downloadImage(const std::u16string &url);

// The readers of the two search answers on an already decoded body, without the network (also
// the entry points of the fuzz targets).
// iTunes: "artworkUrl100" of element 0 of "results", with every "100x100" made "600x600", and
// that element's "trackViewUrl".
CoverFound itunesSongFromText(const std::u16string &text);
std::u16string itunesArtworkFromText(const std::u16string &text);
// Deezer: "cover_xl", else "cover_big", of "album" of element 0 of "data", and that element's
// "link".
CoverFound deezerSongFromText(const std::u16string &text);
std::u16string deezerCoverFromText(const std::u16string &text);
