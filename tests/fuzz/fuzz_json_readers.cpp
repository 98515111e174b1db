// libFuzzer target: the JSON adapter and the two search-answer readers on arbitrary text,
// walking every value of whatever parses.
#include "base/json.h"
#include "base/text.h"
#include "core/player_state.h"
#include "nowplaying/cover_lookup.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

size_t walk(JsonValue value, int depth) {
    size_t seen = 1 + jsonText(value).size();
    if (depth > maxJsonDepth + 1) __builtin_trap(); // deeper than parsing allows
    for (int64_t i = 0; i < jsonArraySize(value); ++i)
        seen += walk(jsonElement(value, i), depth + 1);
    for (const char16_t *key : {u"results", u"data", u"album", u"songtitle", u""})
        if (jsonTypeOf(jsonMember(value, key)) != JsonType::Absent)
            seen += walk(jsonMember(value, key), depth + 1);
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::u16string text =
        fromDownloadedBytes(std::string(reinterpret_cast<const char *>(data), size));
    JsonDocument *document = parseJson(text);
    walk(jsonRoot(document), 0);
    freeJson(document);
    itunesArtworkFromText(text);
    deezerCoverFromText(text);
    return 0;
}
