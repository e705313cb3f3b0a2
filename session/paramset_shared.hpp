// What the parameter-set files share: reading a selection's values, the
// wire form of a value, one-line texts, the variables of a menu tree, and
// keeping the host's values while an exchange selects others.
#pragma once

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "instrument/codec.hpp"
#include "instrument/started_host.hpp"
#include "session/paramset.hpp"
#include "session/present.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session::set_detail {

using host::Ref;
using host::Text;
using host::Variant;
using refhost::RefVariable;
using instrument::StartedHost;
using refhost::Utf16;
using refhost::Utf8;
using json = nlohmann::ordered_json;
namespace tc = host::type_code;




// Variables of the HART universal identity (command 0's reply).
inline const char16_t* const kIdentityVariables[] = {u"manufacturer_id",     u"device_type",        u"device_id",
                                              u"universal_revision",  u"transmitter_revision", u"software_revision",
                                              u"hardware_revision"};

inline Ref<RefVariable> VarOf(StartedHost& s, const Text& name) { return s.Host().Var(name); }

inline std::string SelectionText(const std::vector<std::pair<Text, Variant>>& selection) {
    std::string out;
    for (const auto& [name, value] : selection) out += Utf8(name) + "=" + refhost::FormatVariant(value) + ";";
    return out;
}

inline std::string ExchangeId(const Exchange& e) { return std::to_string(e.number) + ":" + SelectionText(e.selection); }

inline instrument::VarFormat FormatOfVar(const RefVariable& v) { return instrument::FormatOf(*v.varType); }

// The value as the wire carries it (values of types without wire form as they are).
inline Variant Wire(const RefVariable& v, const Variant& value) {
    auto format = FormatOfVar(v);
    if (!instrument::FieldWidth(format) || value.isEmpty()) return value;
    return instrument::Normalize(format, value);
}

inline std::int32_t TypeOf(const RefVariable& v) { return v.varType && v.varType->typeCode ? *v.varType->typeCode : -1; }

inline bool IsTextType(std::int32_t code) { return code == tc::kPackedAscii || code == tc::kDate; }

// The shortest decimal that a single-precision value comes back from.
inline double ShortFloat(double d) {
    const float f = static_cast<float>(d);
    char buf[40];
    for (int p = 1; p <= 9; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(f));
        double back = std::strtod(buf, nullptr);
        if (static_cast<float>(back) == f) return back;
    }
    return static_cast<double>(f);
}

// One line: no control characters, no bytes of broken UTF-8 text.
// A text for a one-line message: control characters (a line break, an
// escape sequence) and bytes that are not UTF-8 become '?'; letters of any
// language stay as they are.
inline std::string OneLine(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed sequence, and its code point.
        const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        std::uint32_t cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
        bool ok = n != 0 && i + n <= text.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        ok = ok && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF) &&
             !(cp >= 0x80 && cp <= 0x9F);
        if (ok) {
            out.append(text, i, n);
            i += n;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

inline std::string NowUtc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Variables of a menu tree, depth first in entry order.
inline void TreeVariables(StartedHost& s, const Text& menu, std::set<Text>& seen, std::vector<Text>& out) {
    if (!seen.insert(menu).second) return;
    auto m = s.ComputeMenu(menu);
    if (!m->items) return;
    for (const auto& item : m->items->items) {
        if (!item->itemRef) continue;
        if (item->itemRef->kind == host::kKindVariable) {
            out.push_back(item->itemRef->name);
        } else if (item->itemRef->kind == host::kKindMenu) {
            TreeVariables(s, item->itemRef->name, seen, out);
        }
    }
}

// The unit, where the unit variable holds one.
inline std::string UnitText(StartedHost& s, RefVariable& v, const std::string& language) {
    std::string unit = UnitOf(s, v, language);
    return unit == Say("no-value", language) ? std::string() : unit;
}

// Restores variables' values when it goes out of scope.
class Keep {
public:
    explicit Keep(StartedHost& s) : s_(s) {}
    void Save(const Text& name) {
        if (auto v = VarOf(s_, name); v && !saved_.count(name)) saved_[name] = v->value;
    }
    ~Keep() {
        for (const auto& [name, value] : saved_) s_.Host().SetValue(name, value);
    }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;

private:
    StartedHost& s_;
    std::map<Text, Variant> saved_;
};

inline void Select(StartedHost& s, const Exchange& e, Keep& keep) {
    for (const auto& [name, value] : e.selection) {
        keep.Save(name);
        s.Host().SetValue(name, value);
    }
}


// A value as a set file holds it.
inline json ValueJson(const RefVariable& v, const Variant& value) {
    if (value.isEmpty()) return nullptr;
    if (value.type() == Variant::Type::Str) return Utf8(value.asText());
    if (value.type() == Variant::Type::Bool) return value.asBool();
    double d = 0;
    if (!value.toNumber(d)) return refhost::FormatVariant(value);
    if (TypeOf(v) == tc::kFloat || value.type() == Variant::Type::R8) {
        if (TypeOf(v) == tc::kFloat) return ShortFloat(d);
        return d;
    }
    return static_cast<std::int64_t>(d);
}

}  // namespace kvx::session::set_detail
