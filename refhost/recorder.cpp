// Trace formatting: texts, numbers, variants and objects as the call recorder writes them.
#include "refhost/host.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "refhost/detail.hpp"

namespace kvx::refhost {

using namespace detail;

// ---------------------------------------------------------------------------
// Formatting

std::string Utf8(std::u16string_view text) {
    // Works on one code point at a time: a valid surrogate pair is joined first, then the size of
    // the number picks one to four output bytes. A surrogate without its partner still yields
    // output, so no input unit is dropped.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x3D << 10 = 0xF400, plus 0x200, plus
            // 0x10000, which is 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The default for a byte that starts no sequence, or whose sequence is cut off by the end
        // of the text: U+FFFD is written and only that one byte is consumed.
        std::uint32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 6 && i + 1 < text.size()) {
            // The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9.
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((b >> 4) == 14 && i + 2 < text.size()) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((b >> 3) == 30 && i + 3 < text.size()) {
            c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        if (c >= 0x10000) {
            // Code points above 0xFFFF need two units: 0x1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and whose low ten bits 0x200 give DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string JsonQuote(std::u16string_view text) {
    std::string out = "\"";
    // Room for the backslash, the u, four hex digits and the terminating null: seven characters.
    char buf[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // Both halves of a pair must reach Utf8 in one call, because a half passed alone would
        // come out as U+FFFD.
        bool pairedHigh = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        if (c == u'"') {
            out += "\\\"";
        } else if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF && !pairedHigh)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else if (pairedHigh) {
            out += Utf8(text.substr(i, 2));
            ++i;
        } else {
            out += Utf8(text.substr(i, 1));
        }
    }
    out += "\"";
    return out;
}

std::string FormatDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    // Gives the shortest digits that read back as the same double, independent of the locale: 0.1
    // prints as 0.1 and 3.0 as 3. No null is written, so result.ptr marks the end.
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string FormatVariant(const Variant& v) {
    // The prefix keeps equal numbers of different types apart in the trace: a five prints as i2:5,
    // i4:5 or r8:5. Strings need none, since their quotes mark them.
    switch (v.type()) {
        case Variant::Type::Empty: return "empty";
        case Variant::Type::UI1: return "ui1:" + std::to_string(v.asUI1());
        case Variant::Type::I2: return "i2:" + std::to_string(v.asI2());
        case Variant::Type::I4: return "i4:" + std::to_string(v.asI4());
        case Variant::Type::R8: return "r8:" + FormatDouble(v.asR8());
        case Variant::Type::Bool: return v.asBool() ? "bool:true" : "bool:false";
        case Variant::Type::Str: return JsonQuote(v.asText());
        case Variant::Type::Object: return FormatArg(v.asObject());
        case Variant::Type::I4Array: {
            // The elements 1 and 2 give array(i4:1, i4:2); an empty array gives array().
            std::string out = "array(";
            bool first = true;
            for (auto x : v.asI4Array()) {
                out += (first ? "i4:" : ", i4:") + std::to_string(x);
                first = false;
            }
            return out + ")";
        }
    }
    return "empty";
}

std::string FormatArg(const Variant& v) { return FormatVariant(v); }
std::string FormatArg(const Text& v) { return JsonQuote(v); }
std::string FormatArg(std::int32_t v) { return "i4:" + std::to_string(v); }
std::string FormatArg(std::int16_t v) { return "i2:" + std::to_string(v); }
std::string FormatArg(bool v) { return v ? "bool:true" : "bool:false"; }
std::string FormatArg(const Ref<host::HostObject>& v) { return FormatArg(v.get()); }
// Null prints as nothing, an object of this host by its Id, and an object of another
// implementation just as object, because it has no number here.
std::string FormatArg(const host::HostObject* v) {
    if (v == nullptr) return "nothing";
    if (auto* object = dynamic_cast<const RefObject*>(v)) return object->Id();
    return "object";
}

}  // namespace kvx::refhost
