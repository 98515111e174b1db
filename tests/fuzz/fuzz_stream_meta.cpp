// libFuzzer target: a metadata block carried in the stream, as the audio library accepts it
// (its block rule, compiled in) and as the player reads a title from what it accepted.
#include "audiolib/icy_meta.h"
#include "nowplaying/poller.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text = "untouched";
    bool accepted = icyBlockText(reinterpret_cast<const char *>(data), size, &text);
    if (!accepted) {
        if (text != "untouched") __builtin_trap(); // a refused block leaves nothing behind
        return 0;
    }
    // What is accepted is a piece of the block that ends a field, never a half.
    if (text.size() > size || text.size() > icyBlockLimit || text.size() < 4 ||
        text.compare(text.size() - 2, 2, "';") != 0 || text.find('\0') != std::string::npos)
        __builtin_trap();
    std::u16string title = streamTitleFromTags(text);
    if (title.size() > text.size()) __builtin_trap();
    return 0;
}
