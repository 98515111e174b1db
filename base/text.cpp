// UTF-8, UTF-16 and Windows-1252 conversions through GLib.
#include "base/text.h"

#include <glib.h>

namespace {

// Windows-1252 code points for bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// `length` counts bytes, or is -1 for zero-terminated data. Input that GLib cannot convert gives
// an empty string.
std::u16string utf8ToUtf16(const char *data, long length) {
    glong written = 0;
    gunichar2 *converted = g_utf8_to_utf16(data, length, nullptr, &written, nullptr);
    if (!converted) return {};
    // `written` counts UTF-16 units without the terminator, so a character above U+FFFF counts as
    // two.
    std::u16string out(reinterpret_cast<const char16_t *>(converted), size_t(written));
    g_free(converted);
    return out;
}

} // namespace

std::string toUtf8(const std::u16string &text) {
    glong written = 0;
    gchar *converted = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text.data()),
                                       glong(text.size()), nullptr, &written, nullptr);
    if (!converted) {
        // Lone surrogates: convert what can be converted, one unit at a time.
        std::string out;
        for (char16_t c : text) {
            // Each surrogate unit becomes U+FFFD, three bytes in UTF-8: 'a', 0xD800, 'b' comes out
            // as 61 EF BF BD 62.
            gunichar u = (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
            // g_unichar_to_utf8 requires room for six bytes and adds no terminator; its result is
            // the length to append.
            char buffer[6];
            out.append(buffer, size_t(g_unichar_to_utf8(u, buffer)));
        }
        return out;
    }
    std::string out(converted, size_t(written));
    g_free(converted);
    return out;
}

std::u16string fromDownloadedBytes(const std::string &bytes) {
    std::string::size_type end = bytes.find('\0');
    // The cut comes before validation because g_utf8_validate, given a length, counts a zero byte
    // as invalid.
    if (end == std::string::npos) end = bytes.size();
    // The choice covers the whole text: one invalid sequence sends all of it through Windows-1252.
    if (g_utf8_validate(bytes.data(), gssize(end), nullptr))
        return utf8ToUtf16(bytes.data(), long(end));
    std::u16string out;
    out.reserve(end);
    for (std::string::size_type i = 0; i < end; ++i) {
        // char may be signed; without the cast, bytes from 0x80 up could be negative and miss the
        // range test.
        auto b = static_cast<unsigned char>(bytes[i]);
        // Byte 0x80 takes table entry 0, U+20AC; byte 0xE9 lies outside the table and stays
        // U+00E9.
        out.push_back(b >= 0x80 && b < 0xA0 ? cp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

std::u16string fromUtf8(const std::string &text) {
    gchar *valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    // g_utf8_make_valid returns a new zero-terminated string, so -1 suits here and the copy must
    // be freed.
    std::u16string out = utf8ToUtf16(valid, -1);
    g_free(valid);
    return out;
}

std::string toLatin1(const std::u16string &text) {
    std::string out;
    for (char16_t c : text)
        if (c <= 0xFF) out.push_back(char(c));
    return out;
}
