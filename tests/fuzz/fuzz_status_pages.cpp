// libFuzzer target: the status-page readers (stats JSON, "/7.html" field, StreamTitle marker,
// title clean-up) on arbitrary downloaded bytes.
#include "base/text.h"
#include "core/player_state.h"
#include "nowplaying/poller.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::u16string text =
        fromDownloadedBytes(std::string(reinterpret_cast<const char *>(data), size));
    std::u16string stats = cleanTitle(statsTitleFromText(text));
    std::u16string field = cleanTitle(sevenHtmlTitleField(text));
    std::u16string marker = streamTitleMarkerValue(text);
    // Every result is a piece of the text: never longer than it.
    if (stats.size() > text.size() || field.size() > text.size() || marker.size() > text.size())
        __builtin_trap();
    return 0;
}
