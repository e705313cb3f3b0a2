// The tool's JSON writer gives, byte for byte, what the library's dump(2)
// gives for the same value, and refuses what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "json_text.hpp"

namespace {

using nlohmann::ordered_json;
using kvx::tool::AppendJson;
using kvx::tool::JsonText;

// Both writers get the same value and their results are compared, so no expected JSON is spelled
// out by hand. Whole values are tried first, then one value written inside nested arrays, then
// texts that must make both throw the same exception type.
struct Case {
    const char* what;
    ordered_json value;
};

TEST(JsonText, GivesTheLibrarysIndentedText) {
    // Texts holding a NUL are built with a length, since a bare literal would stop at the first
    // zero byte: "a\0b" with 3 keeps the byte after it. The degree sign's literal is split before
    // C because C is a hex digit and would be read into the \xb0 escape.
    const Case cases[] = {
        {"null", nullptr},
        {"true", true},
        {"false", false},
        {"zero", 0},
        {"negative", -32768},
        {"smallest integer", std::numeric_limits<std::int64_t>::min()},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max()},
        {"whole float", 1.0},
        {"fraction", 0.1},
        {"large float", 1e20},
        {"small float", -2.5e-7},
        {"negative zero", -0.0},
        {"not a number", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"empty text", ""},
        {"plain text", "level_unit"},
        {"quote and backslash", "a \"b\" c\\d"},
        {"controls", std::string("\b\t\n\f\r\x01\x1f end", 12)},
        {"nul inside", std::string("a\0b", 3)},
        {"delete kept", "\x7f"},
        {"two-byte UTF-8", "\xc2\xb0""C"},
        {"three-byte UTF-8", "\xe2\x82\xac 5"},
        {"four-byte UTF-8", "\xf0\x9d\x84\x9e"},
        {"language parts", "|en|Level|de|F\xc3\xbcllstand"},
        {"empty object", ordered_json::object()},
        {"empty array", ordered_json::array()},
        {"array of scalars", ordered_json::array({1, "two", nullptr, 4.5, false})},
        {"members kept in order", ordered_json::parse(R"({"z": 1, "a": {"y": [], "b": {}}, "m": [[1, [2]], {"k": "v"}]})")},
        {"escaped key", ordered_json{{"ke\"y\n", 1}}},
        {"item as dump writes it",
         ordered_json::parse(R"({"name": "tag", "attributes": {"item": {"name": "tag", "kind": "variable"}, "label": "|en|Tag",
                                 "entries": null, "indexValues": [{"type": "i2", "value": 3}], "valid": true}})")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonText(c.value), c.value.dump(2)) << c.what;
    }
}

// A value written inside others, at their depth, as it stands in the whole.
TEST(JsonText, WritesAValueAtItsDepth) {
    const ordered_json inner = ordered_json::parse(R"({"a": [1, {"b": []}], "c": "d"})");
    for (unsigned depth : {0u, 1u, 2u, 3u}) {
        ordered_json whole = inner;
        for (unsigned i = 0; i < depth; ++i) whole = ordered_json::array({whole});
        std::string text;
        // Depth 2 opens with "[", two spaces and "[", then four spaces, each bracket ending its
        // line. The indent of the value's first line is thus already in the text before AppendJson
        // runs.
        for (unsigned i = 0; i < depth; ++i) text += "[\n" + std::string(2 * (i + 1), ' ');
        // The last argument counts spaces, not levels: depth 3 passes 6.
        AppendJson(text, inner, 2 * depth);
        for (unsigned i = depth; i > 0; --i) text += "\n" + std::string(2 * (i - 1), ' ') + "]";
        EXPECT_EQ(text, whole.dump(2)) << "depth " << depth;
    }
}

TEST(JsonText, RefusesTextThatIsNotUtf8AsTheLibraryDoes) {
    // In order: a byte UTF-8 never uses, a cut two-byte sequence, an overlong slash, the surrogate
    // U+D800, U+110000 just past the last code point, a cut three-byte sequence and a lone
    // continuation byte.
    const char* bad[] = {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"};
    for (const char* text : bad) {
        const ordered_json value = ordered_json::array({std::string(text)});
        EXPECT_THROW(value.dump(2), nlohmann::json::type_error) << text;
        EXPECT_THROW(JsonText(value), nlohmann::json::type_error) << text;
    }
}

}  // namespace
