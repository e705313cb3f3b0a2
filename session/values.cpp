/*
 * Checks a value typed as text against a variable's declared type and turns it into a host
 * variant, and words numbers, texts and accepted ranges for messages. CheckValue settles access
 * and typed prefixes such as i2:, hands numbers to CheckNumber and the rest to CheckText, and puts
 * the variable's name before a refusal. Both helpers dereference varType and typeCode, so
 * CheckValue must have found them present. No state is kept between calls: the answer depends on
 * the size, bounds and entries the variable holds at that moment, which is why ApplySets computes
 * it first.
 */
#include "session/mentions.hpp"
#include "session/values.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "instrument/simulator.hpp"
#include "session/names.hpp"
#include "session/words.hpp"
#include "host/language_text.hpp"

namespace kvx::session {

using refhost::Utf16;
using refhost::Utf8;
namespace tc = host::type_code;

namespace {

std::string Trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// Reads the whole text as one finite number or gives nothing: from_chars must stop exactly at the
// end, so "12 mA" fails. It takes only a dot as decimal sign whatever the locale, which is why
// CheckValue deals with a decimal comma itself.
std::optional<double> ParseNumber(std::string_view text) {
    std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    if (t.front() == '+') t.erase(0, 1);
    double value = 0;
    // Hexadecimal whole numbers (0x..) are common for bit sets.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        std::uint64_t u = 0;
        auto [p, ec] = std::from_chars(t.data() + 2, t.data() + t.size(), u, 16);
        // Limits hexadecimal to 32 bits: 0xFF gives 255, 0x100000000 gives nothing.
        if (ec != std::errc() || p != t.data() + t.size() || u > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<double>(u);
    }
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> NumberOf(const std::optional<host::Variant>& v) {
    double d = 0;
    // An empty variant counts as no number whatever toNumber makes of it, so an empty bound sets
    // no limit.
    if (!v || !v->toNumber(d) || v->isEmpty()) return std::nullopt;
    return d;
}

// Only the bound stored under key 0 is used; without it, or when it is not numeric, that side has
// no limit.
std::optional<double> Bound(const std::map<std::int32_t, host::Variant>& bounds) {
    auto it = bounds.find(0);
    if (it == bounds.end()) return std::nullopt;
    return NumberOf(it->second);
}

std::string Name(const refhost::RefVariable& v) { return v.itemRef ? Utf8(v.itemRef->name) : std::string("?"); }

// Each language part of a multi-language text, untagged.
std::vector<std::string> AllParts(const host::Text& text) {
    std::vector<std::string> parts;
    // Lower case and trimmed, to match what CheckText prepares from the typed text. Empty parts
    // are left out, so empty input never matches an entry.
    for (const char* lang : {"en", "de", "fr", "kt", "it"}) {
        std::string part = Lower(Trim(Utf8(host::TextForLanguage(text, lang))));
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

host::Variant WholeVariant(double d) {
    if (d >= -32768 && d <= 32767) return host::Variant::i2(static_cast<std::int16_t>(d));
    return host::Variant::i4(static_cast<std::int32_t>(d));
}

// The range the field's size allows for the integer types.
std::pair<double, double> SizeRange(std::int32_t typeCode, std::int32_t size) {
    // A size outside 1 to 4 falls back to 2 bytes for kInteger and 1 byte otherwise. Size 2 gives
    // a span of 65536: -32768 to 32767 for kInteger, 0 to 65535 for kUnsigned.
    if (size <= 0 || size > 4) size = typeCode == tc::kInteger ? 2 : 1;
    const double span = std::ldexp(1.0, 8 * size);
    if (typeCode == tc::kInteger) return {-span / 2, span / 2 - 1};
    return {0, span - 1};
}

std::string EntryList(const refhost::RefVariable& v, std::string_view language) {
    const auto& entries = v.varType->enumValues;
    std::string out;
    std::size_t shown = 0;
    for (const auto& [value, entry] : entries) {
        // Stops after 12 entries and tells how many are left: with 15 entries the thirteenth pass
        // adds the closing phrase with 3. Exactly 12 entries get no such phrase.
        if (shown == 12) {
            out += " " + Say("and-more", language, {std::to_string(entries.size() - shown), Mention(Action::ShowItem, {Name(v)})});
            break;
        }
        if (shown++) out += ", ";
        out += std::to_string(value) + " \"" + DisplayText(entry->description, language) + "\"";
    }
    return out;
}

std::string BitList(const refhost::RefVariable& v, std::string_view language) {
    std::string out;
    for (const auto& [bit, entry] : v.varType->bitEnumValues) {
        if (!out.empty()) out += ", ";
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(bit));
        out += std::string(hex) + " \"" + DisplayText(entry->description, language) + "\"";
    }
    return out;
}

// The range holds capitals but no small letters, so CheckText capitalises before it asks.
bool PackedAsciiChar(char32_t c) { return c >= 0x20 && c <= 0x5F; }

ValueCheck Fail(std::string reason) { return ValueCheck{std::nullopt, std::move(reason)}; }
ValueCheck Pass(host::Variant v) { return ValueCheck{std::move(v), {}}; }

// Checks d by the rules of the variable's type; shown is the text quoted in a refusal. When typed
// is given, it is passed on unchanged once d is accepted: r8:5 for a kInteger variable is checked
// as 5 and stays an r8.
ValueCheck CheckNumber(const refhost::RefVariable& v, double d, const std::string& shown, std::optional<host::Variant> typed,
                       std::string_view language) {
    const auto& t = *v.varType;
    const std::int32_t code = *t.typeCode;
    auto keep = [&](host::Variant canonical) { return Pass(typed ? *typed : std::move(canonical)); };
    switch (code) {
        case tc::kFloat: {
            if (std::fabs(d) > std::numeric_limits<float>::max()) {
                return Fail(Say("out-of-range", language, {shown, FormatNumber(-std::numeric_limits<float>::max()),
                                                            FormatNumber(std::numeric_limits<float>::max())}));
            }
            auto lo = Bound(t.minValues), hi = Bound(t.maxValues);
            if (lo && hi && (d < *lo || d > *hi)) {
                return Fail(Say("out-of-range", language, {shown, FormatNumber(*lo), FormatNumber(*hi)}));
            }
            if (lo && d < *lo) return Fail(Say("below-min", language, {shown, FormatNumber(*lo)}));
            if (hi && d > *hi) return Fail(Say("above-max", language, {shown, FormatNumber(*hi)}));
            return keep(host::Variant::r8(d));
        }
        case tc::kInteger:
        case tc::kUnsigned:
        case tc::kIndex: {
            if (d != std::floor(d)) return Fail(Say("not-whole", language, {shown}));
            // With declared index values only membership counts; size and bounds are not looked
            // at. The list is built on the way for the refusal and also names values that are not
            // numeric, which cannot match.
            if (code == tc::kIndex && t.indexValues && !t.indexValues->values.empty()) {
                std::string list;
                for (const auto& iv : t.indexValues->values) {
                    auto n = NumberOf(iv);
                    if (n && *n == d) return keep(WholeVariant(d));
                    if (!list.empty()) list += ", ";
                    list += n ? FormatNumber(*n) : refhost::FormatVariant(iv);
                }
                return Fail(Say("not-entry", language, {shown, list}));
            }
            // Declared bounds can only narrow what the size allows: for kUnsigned of size 1, a
            // maximum of 100 gives 0 to 100, while a maximum of 1000 still gives 0 to 255.
            auto [lo, hi] = SizeRange(code == tc::kIndex ? tc::kUnsigned : code, t.size.value_or(0));
            if (auto m = Bound(t.minValues)) lo = std::max(lo, *m);
            if (auto m = Bound(t.maxValues)) hi = std::min(hi, *m);
            if (d < lo || d > hi) return Fail(Say("out-of-range", language, {shown, FormatNumber(lo), FormatNumber(hi)}));
            return keep(WholeVariant(d));
        }
        case tc::kEnumerated: {
            // The cast to int32 must come last: it is undefined for a double out of range, so the
            // magnitude is tested first.
            if (d == std::floor(d) && std::fabs(d) < 2147483648.0 && t.enumValues.count(static_cast<std::int32_t>(d))) {
                return keep(WholeVariant(d));
            }
            return Fail(Say("not-entry", language, {shown, EntryList(v, language)}));
        }
        case tc::kBitEnumerated: {
            std::uint32_t declared = 0;
            for (const auto& [bit, entry] : t.bitEnumValues) declared |= static_cast<std::uint32_t>(bit);
            // Each set bit must be declared and the value must fit one byte. With 0x01 and 0x04
            // declared, 5 passes, while 6 fails because 6 & ~5 leaves 2. Zero passes, as it sets
            // no bit.
            if (d == std::floor(d) && d >= 0 && d <= 255 && (static_cast<std::uint32_t>(d) & ~declared) == 0) {
                return keep(WholeVariant(d));
            }
            return Fail(Say("not-bits", language, {shown, BitList(v, language)}));
        }
        case tc::kPackedAscii:
        case tc::kDate:
            return Fail(Say(code == tc::kDate ? "bad-date" : "not-text", language, {shown}));
        default:
            return keep(typed ? *typed : host::Variant::r8(d));
    }
}

ValueCheck CheckText(const refhost::RefVariable& v, const std::string& text, std::string_view language) {
    const auto& t = *v.varType;
    if (*t.typeCode == tc::kPackedAscii) {
        std::u16string wide = Utf16(text);
        std::u16string upper;
        for (char16_t c : wide) {
            char16_t u = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
            if (!PackedAsciiChar(u)) {
                return Fail(Say("bad-char", language, {text, Utf8(std::u16string(1, c))}));
            }
            upper += u;
        }
        // A missing, zero or negative size means no length limit. Counting UTF-16 units is exact
        // here, because every character left is plain ASCII.
        const std::size_t limit = static_cast<std::size_t>(std::max<std::int32_t>(0, t.size.value_or(0)));
        if (limit > 0 && upper.size() > limit) {
            return Fail(Say("too-long", language, {text, std::to_string(upper.size()), std::to_string(limit)}));
        }
        return Pass(host::Variant::text(upper));
    }
    if (*t.typeCode == tc::kDate) {
        int y = 0, m = 0, d = 0;
        // Catches anything after the day: "2024-01-5x" has ten characters, but sscanf then fills
        // four fields instead of three.
        char tail = 0;
        if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) == 3 && text[4] == '-' &&
            text[7] == '-' && y >= 1900 && y <= 2155 && m >= 1 && m <= 12 && d >= 1) {
            static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            int limit = days[m - 1] + (m == 2 && leap ? 1 : 0);
            if (d <= limit) return Pass(host::Variant::text(Utf16(text)));
        }
        return Fail(Say("bad-date", language, {text}));
    }
    if (*t.typeCode == tc::kEnumerated) {
        // The text may be in any language AllParts asks for, not just the one in use. If two
        // entries share a text, the first one met wins.
        const std::string wanted = Lower(Trim(text));
        for (const auto& [value, entry] : t.enumValues) {
            for (const auto& part : AllParts(entry->description)) {
                if (part == wanted) return Pass(WholeVariant(value));
            }
        }
        return Fail(Say("not-entry", language, {text, EntryList(v, language)}));
    }
    if (*t.typeCode == tc::kBitEnumerated) {
        // Bit texts joined by "+": every piece names one declared bit.
        std::uint32_t bits = 0;
        std::size_t from = 0;
        const std::string all = Lower(text);
        // The test is <= so that an empty last piece is still looked at: after "a+", from equals
        // the size, the empty piece names no bit, and the text is refused. Empty text is refused
        // the same way.
        while (from <= all.size()) {
            std::size_t plus = all.find('+', from);
            std::string piece = Trim(all.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
            bool found = false;
            for (const auto& [bit, entry] : t.bitEnumValues) {
                for (const auto& part : AllParts(entry->description)) {
                    if (part == piece) {
                        bits |= static_cast<std::uint32_t>(bit);
                        found = true;
                    }
                }
            }
            if (!found) return Fail(Say("not-bits", language, {text, BitList(v, language)}));
            if (plus == std::string::npos) break;
            from = plus + 1;
        }
        return Pass(WholeVariant(bits));
    }
    return Fail(Say("not-number", language, {text}));
}

}  // namespace

// Whole numbers below 1e15 are written in full, since %.7g would turn 4294967295 into
// 4.294967e+09. Others get seven significant digits, about what a float holds, so a float 0.1 is
// not shown as 0.10000000149.
std::string FormatNumber(double number) {
    char buf[48];
    if (number == std::floor(number) && std::fabs(number) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", number);
    } else {
        std::snprintf(buf, sizeof buf, "%.7g", number);
    }
    return buf;
}

std::string DisplayText(std::u16string_view text, std::string_view language) {
    std::string out = Utf8(host::TextForLanguage(text, language));
    // The markers go before the trailing blanks do, so blanks in front of a last marker are
    // trimmed as well: "Flow .e." gives "Flow".
    for (const char* marker : {".b.", ".e."}) {
        for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) out.erase(at, 3);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

std::string DisplayText(const host::Text& text, std::string_view language) {
    return DisplayText(std::u16string_view(text), language);
}

std::string DisplayText(const std::optional<host::Text>& text, std::string_view language) {
    return text ? DisplayText(std::u16string_view(*text), language) : std::string();
}

std::string Accepted(const refhost::RefVariable& v, std::string_view language) {
    if (!v.varType || !v.varType->typeCode) return "";
    const auto& t = *v.varType;
    switch (*t.typeCode) {
        case tc::kFloat: {
            auto lo = Bound(t.minValues), hi = Bound(t.maxValues);
            if (lo && hi) return Say("accept-range", language, {FormatNumber(*lo), FormatNumber(*hi)});
            return Say("accept-number", language);
        }
        case tc::kInteger:
        case tc::kUnsigned:
        case tc::kIndex: {
            // For kInteger and kUnsigned this must stay in step with CheckNumber, or the range
            // announced would differ from the one enforced.
            auto [lo, hi] = SizeRange(*t.typeCode == tc::kIndex ? tc::kUnsigned : *t.typeCode, t.size.value_or(0));
            if (auto m = Bound(t.minValues)) lo = std::max(lo, *m);
            if (auto m = Bound(t.maxValues)) hi = std::min(hi, *m);
            return Say("accept-range", language, {FormatNumber(lo), FormatNumber(hi)});
        }
        case tc::kEnumerated: return Say("accept-entries", language, {EntryList(v, language)});
        case tc::kBitEnumerated: return Say("accept-bits", language, {BitList(v, language)});
        case tc::kPackedAscii: return Say("accept-text", language, {std::to_string(t.size.value_or(0))});
        case tc::kDate: return Say("accept-date", language);
        default: return "";
    }
}

ValueCheck CheckValue(const refhost::RefVariable& v, std::string_view rawText, Purpose purpose, std::string_view language) {
    const std::string name = Name(v);
    auto fail = [&](const std::string& reason) { return Fail(name + ": " + reason); };
    // Access is tested for a write only; Purpose::Set can give a value to a variable that is
    // read-only or not valid.
    if (purpose == Purpose::Write) {
        if (!v.handlingWrite) return fail(Say("read-only", language));
        if (!v.valid) return fail(Say("not-valid", language));
    }
    std::string text(rawText);
    // Comes before the type test, so even a variable with no type can be emptied. For another
    // purpose the word is ordinary text.
    if (purpose == Purpose::Set && text == "empty") return Pass(host::Variant());
    if (!v.varType || !v.varType->typeCode) return fail(Say("no-type", language));
    const std::int32_t code = *v.varType->typeCode;
    const bool textType = code == tc::kPackedAscii || code == tc::kDate;

    // The typed forms of the command line: the value is taken with the type
    // given and checked like any other.
    if (purpose == Purpose::Set) {
        // The first colon splits off the prefix. An unknown prefix leaves the text whole, so "A:B"
        // can still be given to a kPackedAscii variable; the literal text "i2:5" has to be given
        // as str:i2:5.
        auto colon = text.find(':');
        std::string prefix = colon == std::string::npos ? "" : text.substr(0, colon);
        std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
        if (prefix == "str") {
            auto r = textType ? CheckText(v, rest, language) : Fail(Say("not-text", language, {name}));
            return r ? r : fail(r.reason);
        }
        std::optional<host::Variant> typed;
        std::optional<double> number;
        if (prefix == "bool") {
            if (rest != "true" && rest != "false") return fail(Say("bad-typed", language, {text}));
            typed = host::Variant::boolean(rest == "true");
            // True counts as -1, the numeric form of a true VARIANT, so bool:true can fit a signed
            // kInteger but is refused for kUnsigned, whose range starts at 0.
            number = rest == "true" ? -1.0 : 0.0;
        } else if (prefix == "i2" || prefix == "i4" || prefix == "r8") {
            number = ParseNumber(rest);
            if (!number) return fail(Say("bad-typed", language, {text}));
            // r8 takes any finite number; i2 and i4 need a whole one in their range, which also
            // keeps the casts below defined. i2:40000 is refused, i4:40000 goes on to CheckNumber.
            if (prefix == "r8") {
                typed = host::Variant::r8(*number);
            } else if (*number != std::floor(*number) ||
                       (prefix == "i2" ? (*number < -32768 || *number > 32767) : (*number < -2147483648.0 || *number > 2147483647.0))) {
                return fail(Say("bad-typed", language, {text}));
            } else {
                typed = prefix == "i2" ? host::Variant::i2(static_cast<std::int16_t>(*number))
                                       : host::Variant::i4(static_cast<std::int32_t>(*number));
            }
        }
        if (typed) {
            if (textType) return fail(Say(code == tc::kDate ? "bad-date" : "not-number", language, {text}));
            auto r = CheckNumber(v, *number, rest, typed, language);
            return r ? r : fail(r.reason);
        }
    }
    // Must come before the plain number parsing, or a kPackedAscii value such as 0012 would be
    // checked as the number 12.
    if (textType) {
        auto r = CheckText(v, text, language);
        return r ? r : fail(r.reason);
    }
    // A number wins over entry texts: 3 means the entry with value 3, even if another entry is
    // described as "3".
    if (auto number = ParseNumber(text)) {
        auto r = CheckNumber(v, *number, Trim(text), std::nullopt, language);
        return r ? r : fail(r.reason);
    }
    // A decimal comma (1,5): taken where the language writes numbers so,
    // otherwise refused with a hint rather than read as something else.
    if (const auto comma = text.find(','); comma != std::string::npos && text.find(',', comma + 1) == std::string::npos &&
                                             text.find('.') == std::string::npos &&
                                             (code == tc::kFloat || code == tc::kInteger || code == tc::kUnsigned)) {
        // Only a single comma with no dot gets here: 1,5 becomes 1.5, while 1,234,567 goes on to
        // CheckText and is refused as no number.
        std::string dotted = text;
        dotted[comma] = '.';
        if (auto number = ParseNumber(dotted)) {
            if (language == "de" || language == "fr") {
                auto r = CheckNumber(v, *number, Trim(text), std::nullopt, language);
                return r ? r : fail(r.reason);
            }
            return fail(Say("decimal-comma", language, {Trim(text), Trim(dotted), Mention(Action::DecimalComma)}));
        }
    }
    auto r = CheckText(v, text, language);
    return r ? r : fail(r.reason);
}

}  // namespace kvx::session
