// Tables for the pure text rules of the poller and the cover lookup, and the JSON adapter.
#include "base/http.h"
#include "base/json.h"
#include "base/text.h"
#include "nowplaying/cover_lookup.h"
#include "nowplaying/poller.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// EXPECT_EQ prints std::string readably, while UTF-16 strings tend to come out as character codes,
// so the tables compare and report in UTF-8.
std::string utf8(const std::u16string &text) {
    return toUtf8(text);
}

// A tab and a CR LF pair each turn into one space, and only then are the ends trimmed. That order
// matters for "\t\r\n": it becomes two spaces, which the trim removes, so a title of nothing but
// such characters counts as empty. In "Abc\r\r\nDef" the second carriage return pairs with the
// line feed and the first stays.
TEST(TextRules, CleanTitle) {
    struct Case {
        std::u16string raw, clean;
    } cases[] = {
        {u" Abc\t- Def \r\n", u"Abc - Def"},
        {u"Abc\nDef", u"Abc\nDef"},       // a lone line feed stays
        {u"Abc\rDef", u"Abc\rDef"},       // so does a lone carriage return
        {u"Abc\r\n\r\nDef", u"Abc  Def"}, // two pairs, two spaces; inner runs stay
        {u"\n Abc \n", u"\n Abc \n"},     // only spaces are trimmed
        {u"   ", u""},
        {u"", u""},
        {u"\t\r\n", u""},
        {u"Abc\r\r\nDef", u"Abc\r Def"},
    };
    // The raw input is streamed into each check, since all rows share one line and a failure would
    // otherwise not tell which row it was.
    for (const Case &c : cases)
        EXPECT_EQ(utf8(cleanTitle(c.raw)), utf8(c.clean)) << utf8(c.raw);
}

TEST(TextRules, DeriveServerBaseUrl) {
    struct Case {
        std::u16string url, base;
    } cases[] = {
        {u"http://radio.example:8000/;stream/1", u"http://radio.example:8000"},
        {u"http://127.0.0.1:8750/;stream/1", u"http://127.0.0.1:8750"},
        {u"https://radio.example:8000", u"https://radio.example:8000"},
        {u"radio.example:8000/stream", u"radio.example:8000"},
        {u"/stream/only", u""},
        {u"", u""},
        {u"http://a/b/c", u"http://a"},
        {u"http:///x", u"http://"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(deriveServerBaseUrl(c.url)), utf8(c.base)) << utf8(c.url);
}

// The text is cut at the first bracketed part or at "feat." or "ft.", then runs of spaces shrink
// to one and the ends are trimmed. The dot is required, so "Abc ft Def" stays whole. A bracket
// with no text before it does not cut: "(Intro) Abc" is kept, as cutting there would leave nothing
// to search for.
TEST(TextRules, NormaliseForSearch) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"Abc (Live)", u"Abc"},
        {u"Abc [Edit] (Remix)", u"Abc"},
        {u"Abc [Edit]", u"Abc"},
        {u"Abc feat. Def", u"Abc"},
        {u"Abc Ft. Def", u"Abc"},
        {u"Abc FEAT. Def ft. Ghi", u"Abc"},
        {u"Abc ft Def", u"Abc ft Def"},
        {u"Abc featuring Def", u"Abc featuring Def"},
        {u"(Intro) Abc", u"(Intro) Abc"},
        {u"Abc   Def", u"Abc Def"},
        {u"  Abc     Def  ", u"Abc Def"},
        {u"A  B   C    D     E", u"A B C D E"},
        {u"Édith  Piaf feat. Ünal", u"Édith Piaf"},
        // Only ASCII letters fold: the dotless i of a Turkish locale never matches.
        {u"Abc fıt. Def", u"Abc fıt. Def"},
        {u"Abc ﬁt. Def", u"Abc ﬁt. Def"},
        {u"", u""},
        {u" (", u"("},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(normaliseForSearch(c.in)), utf8(c.out)) << utf8(c.in);
}

// Every character outside A-Z a-z 0-9 and space is escaped as its UTF-8 bytes.
TEST(TextRules, UrlEncodeTermUsesUtf8Bytes) {
    // This is stricter than common URL encoding: "-", ".", "_" and "~" are escaped too, and a
    // space becomes "+". "é" is U+00E9, in UTF-8 the bytes C3 A9, hence "%C3%A9". A leading space
    // is kept as "+", so trimming has to happen before this step.
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"Abc Def Ghi", u"Abc+Def+Ghi"},
        {u"Abc/Def", u"Abc%2FDef"},
        {u"Don't", u"Don%27t"},
        {u"é", u"%C3%A9"},
        {u"Beyoncé", u"Beyonc%C3%A9"},
        {u"\t", u"%09"},
        {u"\n", u"%0A"},
        {u"-._~", u"%2D%2E%5F%7E"},
        {u"artist:\"Abc Def\" track:\"Ghi\"", u"artist%3A%22Abc+Def%22+track%3A%22Ghi%22"},
        {u"€", u"%E2%82%AC"},
        {u"😀", u"%F0%9F%98%80"},                             // a surrogate pair is one character
        {std::u16string(1, char16_t(0xD800)), u"%EF%BF%BD"}, // a lone surrogate: U+FFFD
        {u" x", u"+x"},
        {u"", u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(urlEncodeTerm(c.in)), utf8(c.out)) << utf8(c.in);
}

// The title of "/7.html" follows the sixth comma (the seventh field), up to the first "<".
TEST(TextRules, SevenHtmlTitleField) {
    // The closing "<" is looked for only after the sixth comma, because "<html>" and "<body>"
    // stand before the fields. In ",,,,,,x<y<z" the title starts at index 6 and ends at the "<" at
    // index 7, giving "x". Without any "<" it runs to the end of the page.
    struct Case {
        std::u16string page, title;
    } cases[] = {
        {u"<html><body>1,1,5,100,3,128,Abc - Def</body></html>", u"Abc - Def"},
        {u"<html><body>1,1,5,100,3,128,Earth, Wind & Fire - September</body></html>",
         u"Earth, Wind & Fire - September"},
        {u"1,1,5,100,3,128,Abc - Def", u"Abc - Def"},
        {u"1,1,5,100,3,128,", u""},
        {u"<html><body>1,1,5,100,3,128</body></html>", u""}, // five commas: no title
        {u"1,1,5,100", u""},
        {u"", u""},
        {u",,,,,,<", u""},
        {u",,,,,,x<y<z", u"x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(sevenHtmlTitleField(c.page)), utf8(c.title)) << utf8(c.page);
}

// Decoded text is not scanned again, so "&amp;lt;" ends as "&lt;" and not as "<". A reference that
// cannot be decoded is left exactly as written, and scanning goes on behind it: in "&&amp;&" the
// first "&" is copied and the next one still starts a reference. Numbers beyond U+10FFFF are
// refused, and a twenty-digit one must not wrap round into a valid character.
TEST(TextRules, HtmlCharacterReferences) {
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"Earth, Wind &amp; Fire", u"Earth, Wind & Fire"},
        {u"&lt;b&gt; &quot;x&quot; Don&#39;t", u"<b> \"x\" Don't"},
        {u"&#233;t&#xE9; &#XE9;&#x1F600;", u"été é\U0001F600"}, // decimal, hex, astral
        {u"&amp;lt;", u"&lt;"},                                 // one pass only
        {u"&amp", u"&amp"},                                     // no ";": left as written
        {u"&nbsp; &apos; &Amp; &", u"&nbsp; &apos; &Amp; &"},   // names not decoded
        {u"&#; &#x; &#xG1; &#12a;", u"&#; &#x; &#xG1; &#12a;"}, // no or bad digits
        {u"&#0; &#xD800; &#x110000; &#99999999999999999999;",   // not characters
         u"&#0; &#xD800; &#x110000; &#99999999999999999999;"},
        {u"&&amp;&", u"&&&"},
        {u"", u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(decodeHtmlReferences(c.in)), utf8(c.out)) << utf8(c.in);
}

// The value runs from behind the opening quote to the first "';", so the lone apostrophe in "It's"
// does not end it. In "StreamTitle=';" the only quote opens the value and cannot also be part of
// the terminator. An empty result stands for an empty title as well as for a missing or
// unterminated marker.
TEST(TextRules, StreamTitleMarker) {
    struct Case {
        std::u16string text, value;
    } cases[] = {
        {u"StreamTitle='Abc';", u"Abc"},
        {u"x StreamTitle='Abc - Def';StreamUrl='';", u"Abc - Def"},
        {u"StreamTitle='';", u""},
        {u"StreamTitle='Abc", u""},
        {u"StreamTitle='Abc'", u""},
        {u"StreamTitle='It's';", u"It's"},
        {u"streamtitle='Abc';", u""}, // exact case
        {u"StreamTitle='", u""},
        {u"StreamTitle=';", u""}, // the terminator must follow the value's start
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(streamTitleMarkerValue(c.text)), utf8(c.value)) << utf8(c.text);
}

// Metadata carried in the stream, as the station's bytes: decoded and cleaned as a status page.
TEST(TextRules, StreamTitleFromTags) {
    // The tags are raw bytes, hence std::string. C3 89 is valid UTF-8 for "É"; C9 followed by "d"
    // is not, so that row is read as Windows-1252 and gives the same letter. Those literals are
    // split before "dith" because a \x escape takes in every hex digit that follows, and "d" is
    // one.
    struct Case {
        std::string tags;
        std::u16string title;
    } cases[] = {
        {"StreamTitle='Daft Punk - Get Lucky';StreamUrl='';", u"Daft Punk - Get Lucky"},
        {"StreamTitle='\xc3\x89"
         "dith Piaf - La vie en rose';",
         u"\u00c9dith Piaf - La vie en rose"},
        {"StreamTitle='\xc9"
         "dith Piaf - La vie en rose';",
         u"\u00c9dith Piaf - La vie en rose"},
        {"StreamTitle='Caf\xe9 \x80 - Test';", u"Caf\u00e9 \u20ac - Test"}, // Windows-1252
        {"StreamTitle='  Abc - Def\t ';", u"Abc - Def"},
        {"StreamTitle='   ';", u""},
        {"StreamUrl='http://example.invalid/';", u""},
        {"", u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(streamTitleFromTags(c.tags)), utf8(c.title)) << c.tags;
}

// "songtitle" is tried first, then "song", and after the top level the same two names in the first
// element of "streams". An empty string or a value of another type is passed over like a missing
// one. Later streams are not tried: with an empty first element, "S2" in the second gives nothing.
TEST(TextRules, StatsTitleFromJson) {
    struct Case {
        std::u16string json, title;
    } cases[] = {
        {u"{\"songtitle\":\"Abc - Def\"}", u"Abc - Def"},
        {u"{\"songtitle\":\"\",\"song\":\"Ghi\"}", u"Ghi"},
        {u"{\"songtitle\":5,\"song\":\"Ghi\"}", u"Ghi"},
        {u"{\"songtitle\":5}", u""},
        {u"{\"songtitle\":null,\"song\":true}", u""},
        {u"{\"songtitle\":[\"x\"],\"song\":{\"a\":\"b\"}}", u""},
        {u"{\"SongTitle\":\"Abc\"}", u""},
        {u"{\"streams\":[{\"songtitle\":\"S1\"},{\"songtitle\":\"S2\"}]}", u"S1"},
        {u"{\"streams\":[{\"song\":\"S1\"}]}", u"S1"},
        {u"{\"streams\":[{\"songtitle\":1,\"song\":\"S1\"}]}", u"S1"},
        {u"{\"streams\":[{},{\"songtitle\":\"S2\"}]}", u""},
        {u"{\"streams\":[\"Abc\"]}", u""},
        {u"{\"streams\":[]}", u""},
        {u"{\"streams\":{\"songtitle\":\"Abc\"}}", u""},
        {u"{\"streams\":\"Abc\"}", u""},
        {u"{\"songtitle\":\"Top\",\"streams\":[{\"songtitle\":\"S1\"}]}", u"Top"},
        {u"[{\"songtitle\":\"Abc\"}]", u""},
        {u"\"Abc\"", u""},
        {u"{\"songtitle\":\"Abc\"} x", u""}, // not one value
        {u" \n{\"songtitle\":\"Abc\"}\t", u"Abc"},
        {u"{\"songtitle\":\"Caf\\u00e9 \\\"Bleu\\\"\"}", u"Café \"Bleu\""},
        {u"{\"songtitle\":\"Abc\"", u""},
        {u"", u""},
        {u"<html>404</html>", u""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8(statsTitleFromText(c.json)), utf8(c.title)) << utf8(c.json);
}

TEST(TextRules, SearchAnswerReaders) {
    // Each "100x100" in the address is replaced, in the folder and in the file name alike, to get
    // the larger picture.
    EXPECT_EQ(utf8(itunesArtworkFromText(
                  u"{\"results\":[{\"artworkUrl100\":\"https://x/100x100/a100x100bb.jpg\"}]}")),
              "https://x/600x600/a600x600bb.jpg");
    // An address without that size is still usable and is returned unchanged.
    EXPECT_EQ(
        utf8(itunesArtworkFromText(u"{\"results\":[{\"artworkUrl100\":\"https://x/a.jpg\"}]}")),
        "https://x/a.jpg");
    // Wrong types, null elements and text that is not JSON all end in the same empty string, which
    // makes the lookup go on to the next service.
    for (const char16_t *noArt :
         {u"{\"results\":[]}", u"{\"results\":[{\"artworkUrl100\":\"\"}]}",
          u"{\"results\":[{\"artworkUrl100\":100}]}", u"{\"results\":{\"artworkUrl100\":\"x\"}}",
          u"{\"results\":[null]}", u"[]", u"", u"nonsense"})
        EXPECT_EQ(itunesArtworkFromText(noArt), u"") << utf8(noArt);

    EXPECT_EQ(utf8(deezerCoverFromText(
                  u"{\"data\":[{\"album\":{\"cover_xl\":\"XL\",\"cover_big\":\"BIG\"}}]}")),
              "XL");
    EXPECT_EQ(utf8(deezerCoverFromText(
                  u"{\"data\":[{\"album\":{\"cover_xl\":\"\",\"cover_big\":\"BIG\"}}]}")),
              "BIG");
    // A "cover_xl" that is not a string falls back to "cover_big" just as an empty one does.
    EXPECT_EQ(utf8(deezerCoverFromText(
                  u"{\"data\":[{\"album\":{\"cover_xl\":7,\"cover_big\":\"BIG\"}}]}")),
              "BIG");
    for (const char16_t *noCover :
         {u"{\"data\":[]}", u"{\"data\":[{\"album\":\"XL\"}]}", u"{\"data\":[{}]}",
          u"{\"data\":{\"album\":{\"cover_xl\":\"XL\"}}}", u"{\"data\":[{\"album\":{}}]}",
          u"{\"error\":{\"type\":\"Exception\"}}"})
        EXPECT_EQ(deezerCoverFromText(noCover), u"") << utf8(noCover);
}

TEST(TextRules, CacheBuster) {
    // regex_match has to match the whole text, so nothing may follow the digits. The parameter is
    // joined with "?" when the address has no query yet and with "&" when it has one.
    std::regex plain(R"(https://x/a\.jpg\?cb=[0-9]+)");
    std::regex query(R"(https://x/a\.jpg\?s=1&cb=[0-9]+)");
    EXPECT_TRUE(std::regex_match(utf8(addCacheBuster(u"https://x/a.jpg")), plain));
    EXPECT_TRUE(std::regex_match(utf8(addCacheBuster(u"https://x/a.jpg?s=1")), query));
    // Local seconds (ten digits for years to come) followed by 0..999999: no leading zeros.
    std::string digits = utf8(addCacheBuster(u"u")).substr(5);
    // substr(5) has dropped "u?cb=". Ten digits of seconds plus one to six digits of the second
    // number make 11 to 16.
    EXPECT_GE(digits.size(), 11u);
    EXPECT_LE(digits.size(), 16u);
    EXPECT_NE(digits[0], '0');
}

// Every failed access gives Absent, an empty text or size 0: a wrong name, an index out of range,
// or a value of the wrong kind. Readers can therefore chain calls through an answer of unknown
// shape and check only the end result.
TEST(JsonAdapter, ReadAccess) {
    JsonDocument *document =
        parseJson(u"{\"s\":\"é\",\"n\":1.5,\"b\":false,\"z\":null,\"a\":[1,\"two\"],\"o\":{}}");
    ASSERT_NE(document, nullptr);
    JsonValue root = jsonRoot(document);
    EXPECT_EQ(jsonTypeOf(root), JsonType::Object);
    EXPECT_EQ(jsonTypeOf(jsonMember(root, u"s")), JsonType::String);
    EXPECT_EQ(jsonTypeOf(jsonMember(root, u"n")), JsonType::Number);
    EXPECT_EQ(jsonTypeOf(jsonMember(root, u"b")), JsonType::Boolean);
    EXPECT_EQ(jsonTypeOf(jsonMember(root, u"z")), JsonType::Null);
    EXPECT_EQ(jsonTypeOf(jsonMember(root, u"o")), JsonType::Object);
    // Member names are matched in exact case.
    EXPECT_EQ(jsonTypeOf(jsonMember(root, u"S")), JsonType::Absent);
    EXPECT_EQ(jsonText(jsonMember(root, u"s")), u"é");
    EXPECT_EQ(jsonText(jsonMember(root, u"n")), u""); // no conversion
    JsonValue array = jsonMember(root, u"a");
    EXPECT_EQ(jsonArraySize(array), 2);
    EXPECT_EQ(jsonText(jsonElement(array, 1)), u"two");
    EXPECT_EQ(jsonTypeOf(jsonElement(array, 2)), JsonType::Absent);
    EXPECT_EQ(jsonTypeOf(jsonElement(array, -1)), JsonType::Absent);
    EXPECT_EQ(jsonArraySize(root), 0);
    EXPECT_EQ(jsonTypeOf(jsonElement(root, 0)), JsonType::Absent);
    EXPECT_EQ(jsonTypeOf(jsonMember(array, u"s")), JsonType::Absent);
    // A default JsonValue behaves like a missing member, which is what lets a chain continue after
    // a miss.
    EXPECT_EQ(jsonTypeOf(jsonMember(JsonValue{}, u"s")), JsonType::Absent);
    // The caller frees what parseJson returned. Null is accepted, so a failed parse needs no test
    // before this call.
    freeJson(document);
    freeJson(nullptr);
    EXPECT_EQ(jsonTypeOf(jsonRoot(nullptr)), JsonType::Absent);
}

TEST(JsonAdapter, DeepNestingFailsCleanly) {
    // Deep enough that a parser recursing once per level could exhaust the stack; the parse has to
    // return null instead.
    const size_t deep = 100000;
    std::u16string arrays = std::u16string(deep, u'[') + std::u16string(deep, u']');
    EXPECT_EQ(parseJson(arrays), nullptr);
    std::u16string objects;
    for (size_t i = 0; i < deep; ++i)
        objects += u"{\"a\":";
    // The innermost 1 and the closing braces make the text well formed, as {"a":{"a":1}} would be
    // for two levels, so depth alone is the reason for the refusal.
    objects += u"1" + std::u16string(deep, u'}');
    EXPECT_EQ(parseJson(objects), nullptr);

    // Exactly maxJsonDepth levels still parse, and one more pair of brackets around the same text
    // fails.
    std::u16string limit = std::u16string(maxJsonDepth, u'[') + std::u16string(maxJsonDepth, u']');
    JsonDocument *atLimit = parseJson(limit);
    EXPECT_NE(atLimit, nullptr);
    freeJson(atLimit);
    EXPECT_EQ(parseJson(u"[" + limit + u"]"), nullptr);
    // Brackets inside strings, escaped quotes included, are not nesting.
    JsonDocument *inString = parseJson(u"{\"s\":\"\\\"" + std::u16string(deep, u'[') + u"\"}");
    // If the escaped quote were taken for the end of the string, the brackets behind it would
    // count as 100000 levels and the parse would fail.
    EXPECT_NE(inString, nullptr);
    freeJson(inString);
}

// The parser is strict: trailing commas, single quotes, comments, a second value and an escaped
// lone surrogate each make the whole text fail. Empty and blank text fail too, so an empty body
// yields no document.
TEST(JsonAdapter, RejectsWhatIsNotOneValue) {
    for (const char16_t *bad : {u"", u" ", u"{", u"{}{}", u"[1,]", u"{'a':1}", u"nul",
                                u"\"\\ud800\"", u"/*c*/{}", u"{\"a\":1,}"})
        EXPECT_EQ(parseJson(bad), nullptr) << utf8(bad);
}

// Pins the default limits, in milliseconds and bytes, so that changing one has to be done here as
// well. The tests of stalled transfers pass their own shorter limits and would not notice.
TEST(HttpContract, ProductLimits) {
    EXPECT_EQ(httpProductLimits.connectMs, 30000);
    EXPECT_EQ(httpProductLimits.stallMs, 15000);
    EXPECT_EQ(httpProductLimits.totalMs, 60000);
    EXPECT_EQ(httpTextBodyLimit, 1048576u);
    // 16 MiB, that is 16 times 1048576.
    EXPECT_EQ(httpImageBodyLimit, 16777216u);
}

} // namespace
