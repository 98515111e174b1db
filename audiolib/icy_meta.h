// The rule that accepts a metadata block carried in the stream (ICY: "StreamTitle='…';…"). Pure
// and free of FFmpeg, so that the fuzz target builds it on its own. Internal to libbass.so.
#pragma once

#include <cstddef>
#include <string>

// A block is announced by one length byte (times 16): at most 255 x 16 bytes.
inline constexpr size_t icyBlockLimit = 4080;

// The text of the block's `size` bytes as the station sent it, into *text: what comes before its
// zero-byte padding, up to and including the last "';" (a byte after it that ends no field is
// padding too). False, and *text untouched, when the block is not key='value'; fields: larger
// than icyBlockLimit, empty or all padding, no "';" to end a field, a first field whose key is
// not letters, digits, '_' or '-' followed by "='", or a control byte (below 0x20, or 0x7F)
// within the text. Bytes 0x80 and above are kept as they are (UTF-8 or Latin-1). Any thread.
bool icyBlockText(const char *block, size_t size, std::string *text);
