// JSON documents over nlohmann-json, without exceptions, with a bound on nesting depth.
#include "base/json.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

// Turns UTF-16 text into a heap-allocated nlohmann tree and reads it through handles that are bare
// pointers to nodes inside that tree. parseJson converts to UTF-8, bounds the depth and only then
// parses; callers start at jsonRoot and step down with jsonMember and jsonElement. A step that
// fails gives an absent handle, which every reader here accepts, so lookups can be chained and
// checked once at the end. Handles own nothing, so freeJson leaves them dangling.
struct JsonDocument {
    nlohmann::json root;
};

namespace {

const nlohmann::json *nodeOf(JsonValue value) {
    return static_cast<const nlohmann::json *>(value.node);
}

// Deep nesting costs an allocation per level in the parser and the tree; hostile text of a
// megabyte of "[" would build a million nested arrays. Count the depth first, outside strings.
bool nestingWithinLimit(const std::string &text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Arrays and objects share one count: 256 open at once pass, the 257th fails.
            if (++depth > maxJsonDepth) return false;
        } else if (c == ']' || c == '}') {
            // Kinds are not matched and the count may drop below zero, as in "]]"; the parser
            // rejects such text afterwards.
            --depth;
        }
    }
    return true;
}

} // namespace

JsonDocument *parseJson(const std::u16string &text) {
    std::string utf8 = toUtf8(text);
    if (!nestingWithinLimit(utf8)) return nullptr;
    nlohmann::json root = nlohmann::json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error shows only as a discarded value.
    if (root.is_discarded()) return nullptr;
    return new JsonDocument{std::move(root)};
}

void freeJson(JsonDocument *document) {
    delete document;
}

JsonValue jsonRoot(const JsonDocument *document) {
    return document ? JsonValue{&document->root} : JsonValue{};
}

JsonType jsonTypeOf(JsonValue value) {
    const nlohmann::json *node = nodeOf(value);
    if (!node) return JsonType::Absent;
    switch (node->type()) {
    case nlohmann::json::value_t::null:
        return JsonType::Null;
    case nlohmann::json::value_t::string:
        return JsonType::String;
    case nlohmann::json::value_t::boolean:
        return JsonType::Boolean;
    case nlohmann::json::value_t::array:
        return JsonType::Array;
    case nlohmann::json::value_t::object:
        return JsonType::Object;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return JsonType::Number;
    // Binary and discarded values end up here.
    default:
        return JsonType::Absent;
    }
}

JsonValue jsonMember(JsonValue object, const std::u16string &key) {
    const nlohmann::json *node = nodeOf(object);
    if (!node || !node->is_object()) return {};
    auto found = node->find(toUtf8(key));
    if (found == node->end()) return {};
    // Points at the value stored in the tree, not at a copy, so the handle outlives this call.
    return JsonValue{&*found};
}

int64_t jsonArraySize(JsonValue array) {
    const nlohmann::json *node = nodeOf(array);
    // size() also counts an object's members and gives 1 for a string or number, hence the type
    // test.
    return node && node->is_array() ? int64_t(node->size()) : 0;
}

JsonValue jsonElement(JsonValue array, int64_t index) {
    const nlohmann::json *node = nodeOf(array);
    // operator[] on a const array checks no bounds, so index 3 of 3 elements must be stopped here.
    if (!node || !node->is_array() || index < 0 || uint64_t(index) >= node->size()) return {};
    return JsonValue{&(*node)[size_t(index)]};
}

std::u16string jsonText(JsonValue value) {
    const nlohmann::json *node = nodeOf(value);
    // get_ref throws on a type mismatch; this test keeps it from happening.
    if (!node || !node->is_string()) return {};
    return fromUtf8(node->get_ref<const std::string &>());
}
