// The rule that accepts a metadata block carried in the stream.
#include "audiolib/icy_meta.h"

#include <string_view>

bool icyBlockText(const char *block, size_t size, std::string *text) {
    if (!block || size > icyBlockLimit) return false;
    std::string_view all(block, size);
    std::string_view body = all.substr(0, all.find('\0'));
    size_t end = body.rfind("';");
    if (end == std::string_view::npos) return false;
    body = body.substr(0, end + 2);
    size_t key = 0;
    while (key < body.size()) {
        char c = body[key];
        bool keyByte = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
        if (!keyByte) break;
        ++key;
    }
    // The closing quote must come after the opening one: "Key=';" leaves its value open.
    if (key == 0 || body.substr(key, 2) != "='" || end < key + 2) return false;
    for (char c : body) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    text->assign(body);
    return true;
}
