/*
 * Writes JSON text into a buffer the caller owns, in a single pass and without building
 * intermediate strings for containers. Each key, value and opening bracket first goes through
 * Next, which places the comma, the line break and the indent from the stack of open levels. Key
 * sets keyed_ so that the value after it stays on the same line. Within an object a Key must
 * therefore come before each value, and each Open needs its End. Value drives these same calls
 * recursively for a whole tree.
 */
#include "json_text.hpp"

#include <array>

namespace kvx::tool {
namespace {

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool WellFormed(std::string_view s) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned c = byte(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The number of bytes that follow the lead byte.
        std::size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        // C0 and C1 could only begin overlong forms, so they fall through to the refusal below, as
        // do stray continuation bytes and leads above F4.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
            // surrogate. F0 and F4 below narrow the range likewise, against overlong forms and
            // values above U+10FFFF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // i + n is the index of the last byte needed. For E2 82 at the end of a two-byte text, 0 +
        // 2 >= 2 reports it as cut short.
        if (i + n >= s.size()) return false;
        if (byte(i + 1) < lo || byte(i + 1) > hi) return false;
        for (std::size_t k = 2; k <= n; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return false;
        }
        i += n + 1;
    }
    return true;
}

// Per byte: 1 where a text needs escaping (controls, quote, backslash), 2
// where it leaves ASCII (the whole text is then checked to be UTF-8).
constexpr auto kByteClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();

// One pass over the text combines the classes of its bytes, so a text without controls, quotes or
// backslashes is copied whole and only the others are built byte by byte. The casts to unsigned
// char keep bytes from 0x80 up from becoming negative indexes where char is signed.
void AppendString(std::string& out, std::string_view s) {
    unsigned found = 0;
    for (const char ch : s) found |= kByteClass[static_cast<unsigned char>(ch)];
    const bool plain = (found & 1) == 0, wide = (found & 2) != 0;
    // The library's own writer gives the error a malformed text earns.
    if (wide && !WellFormed(s)) {
        out += nlohmann::ordered_json(std::string(s)).dump();
        return;
    }
    out += '"';
    if (plain) {
        out += s;
    } else {
        static constexpr char kHex[] = "0123456789abcdef";
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '\b': out += "\\b"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\f': out += "\\f"; break;
                case '\r': out += "\\r"; break;
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0xF];
                    } else {
                        out += ch;
                    }
            }
        }
    }
    out += '"';
}

}  // namespace

// A value right after its key needs neither separator nor indent, and using up the flag here makes
// the next call a new member. The outermost value gets none either. Otherwise the innermost
// level's count decides between a bare line break for the first entry and a comma before it for
// later ones.
void JsonWriter::Next() {
    if (keyed_) {
        keyed_ = false;
        return;
    }
    if (open_.empty()) return;
    out_ += open_.back().count++ == 0 ? "\n" : ",\n";
    out_.append(Depth(), ' ');
}

void JsonWriter::Key(std::string_view key) {
    Next();
    AppendString(out_, key);
    out_ += ": ";
    keyed_ = true;
}

void JsonWriter::Raw(std::string_view text) {
    Next();
    out_ += text;
}

void JsonWriter::String(std::string_view text) {
    Next();
    AppendString(out_, text);
}

// Next runs before the new level is pushed, so the container is counted and indented as an entry
// of its parent.
void JsonWriter::Open(char open) {
    Next();
    out_ += open;
    open_.push_back({open == '{' ? '}' : ']', 0});
}

// The level is popped before Depth is asked, which puts the closing bracket at the parent's
// indent. An empty container closes at once, as {} or []. A level must be open, since back() on an
// empty stack is undefined.
void JsonWriter::End() {
    const auto [close, count] = open_.back();
    open_.pop_back();
    if (count > 0) {
        out_ += '\n';
        out_.append(Depth(), ' ');
    }
    out_ += close;
}

void JsonWriter::Value(const nlohmann::ordered_json& value) {
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case T::object:
            BeginObject();
            for (const auto& [key, member] : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
                Key(key);
                Value(member);
            }
            End();
            return;
        case T::array:
            BeginArray();
            for (const auto& element : value.get_ref<const nlohmann::ordered_json::array_t&>()) Value(element);
            End();
            return;
        case T::string: String(value.get_ref<const std::string&>()); return;
        case T::boolean: Scalar(value.get<bool>()); return;
        // Signed and unsigned numbers are kept apart so that values above the signed 64-bit
        // maximum keep their digits.
        case T::number_integer: Scalar(value.get<std::int64_t>()); return;
        case T::number_unsigned: Scalar(value.get<std::uint64_t>()); return;
        case T::null: Null(); return;
        default:
            // Floating-point numbers (the library's shortest form), binary
            // values and the discarded value: the library's own text.
            Raw(value.dump());
            return;
    }
}

void AppendJson(std::string& out, const nlohmann::ordered_json& value, unsigned indent) { JsonWriter(out, indent).Value(value); }

std::string JsonText(const nlohmann::ordered_json& value) {
    std::string out;
    AppendJson(out, value);
    return out;
}

}  // namespace kvx::tool
