// Read-only JSON documents: parse a text, then walk its values through opaque handles.
#pragma once

#include <cstdint>
#include <string>

// A parsed document; owned by the caller, released with freeJson.
struct JsonDocument;

// A value inside a document, valid while the document lives. A null `node` means absent.
struct JsonValue {
    const void *node = nullptr;
};

enum class JsonType { Absent, Null, String, Number, Boolean, Array, Object };

// Deepest nesting of arrays and objects that parseJson accepts; deeper text fails.
constexpr int maxJsonDepth = 256;

// Parses text that is exactly one JSON value with optional white space around it. Null on
// failure: invalid JSON, nesting deeper than maxJsonDepth. Never throws; any thread.
JsonDocument *parseJson(const std::u16string &text);
// Releases a document and all its values; null is ignored.
void freeJson(JsonDocument *document);

// The root value; absent for a null document.
JsonValue jsonRoot(const JsonDocument *document);
JsonType jsonTypeOf(JsonValue value);
// The member named exactly `key`; absent when the key is missing or `object` is no object.
JsonValue jsonMember(JsonValue object, const std::u16string &key);
// Number of elements; 0 for anything that is not an array.
int64_t jsonArraySize(JsonValue array);
// Element `index` (from 0); absent for a non-array or an index out of range.
JsonValue jsonElement(JsonValue array, int64_t index);
// The string of a string value; empty for an absent value and every other type (no conversion).
std::u16string jsonText(JsonValue value);
