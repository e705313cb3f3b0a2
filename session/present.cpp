#include "session/present.hpp"

#include <map>
#include <algorithm>
#include <cstdio>

#include "session/values.hpp"
#include "session/words.hpp"
#include "host/language_text.hpp"

namespace kvx::session {

using refhost::Utf8;

namespace {

std::string FormatWith(const host::Variant& value, const std::optional<host::Text>& format) {
    double number = 0;
    if (!value.toNumber(number)) return refhost::FormatVariant(value);
    std::string f = format ? Utf8(*format) : "%G";
    if (f.empty() || f[0] != '%') f = "%" + f;
    // Only one plain conversion is accepted from a display format; anything
    // else is shown the standard way.
    const char conversion = f.back();
    bool plain = f.find('%', 1) == std::string::npos && f.find('*') == std::string::npos && f.size() <= 10;
    char buf[64];
    if (plain && (conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'o')) {
        std::snprintf(buf, sizeof buf, (f.substr(0, f.size() - 1) + "ll" + conversion).c_str(), static_cast<long long>(number));
    } else if (plain && (conversion == 'f' || conversion == 'e' || conversion == 'E' || conversion == 'g' || conversion == 'G')) {
        std::snprintf(buf, sizeof buf, f.c_str(), number);
    } else {
        std::snprintf(buf, sizeof buf, "%G", number);
    }
    std::string out = buf;
    auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? out : out.substr(first);
}

}  // namespace

std::string UnitOf(refhost::Session& s, refhost::RefVariable& v, const std::string& language) {
    if (v.constantUnit) return DisplayText(v.constantUnit, language);
    for (const auto& name : s.Names(host::kKindUnitRelation)) {
        auto relation = s.Host().Find<refhost::RefUnitRelation>(name, host::kKindUnitRelation);
        if (!relation || !relation->dependents || relation->dependents->refs.empty()) relation = s.ComputeUnitRelation(name);
        if (!relation->dependents || !relation->unit) continue;
        for (const auto& d : relation->dependents->refs) {
            if (d->name == v.itemRef->name) {
                auto unit = s.Host().Var(relation->unit->name);
                if (!unit) return "";
                return ValueText(s, *unit, language);
            }
        }
    }
    return "";
}

std::vector<host::Text> UnitVariablesOf(refhost::Session& s, const std::vector<host::Text>& variables) {
    std::vector<host::Text> out;
    for (const auto& name : s.Names(host::kKindUnitRelation)) {
        auto relation = s.Host().Find<refhost::RefUnitRelation>(name, host::kKindUnitRelation);
        if (!relation || !relation->dependents || relation->dependents->refs.empty()) relation = s.ComputeUnitRelation(name);
        if (!relation->dependents || !relation->unit) continue;
        for (const auto& d : relation->dependents->refs) {
            const bool wanted = std::find(variables.begin(), variables.end(), d->name) != variables.end();
            if (wanted && std::find(out.begin(), out.end(), relation->unit->name) == out.end()) out.push_back(relation->unit->name);
        }
    }
    return out;
}

std::string ValueText(refhost::Session& s, refhost::RefVariable& v, const std::string& language, bool withUnit) {
    const auto& t = *v.varType;
    double number = 0;
    if (v.value.isEmpty()) return Say("no-value", language);
    if (t.typeCode && *t.typeCode == 4 && v.value.toNumber(number)) {
        auto it = t.enumValues.find(static_cast<std::int32_t>(number));
        if (it != t.enumValues.end()) return DisplayText(it->second->description, language);
    }
    if (v.value.type() == host::Variant::Type::Str) return "\"" + Utf8(v.value.asText()) + "\"";
    std::string text = FormatWith(v.value, t.displayFormat);
    if (withUnit && t.typeCode && (*t.typeCode == 0 || *t.typeCode == 2 || *t.typeCode == 3)) {
        std::string unit = UnitOf(s, v, language);
        if (!unit.empty()) text += " " + unit;
    }
    return text;
}

std::string LabelText(const std::optional<host::Text>& label, const host::Text& name, const std::string& language) {
    std::string text = label ? DisplayText(label, language) : std::string();
    if (text.empty()) text = Utf8(name);
    while (!text.empty() && (text.back() == ':' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> UniqueLabels(std::vector<std::string> labels, const std::vector<host::Text>& names) {
    std::map<std::string, std::size_t> count;
    for (const auto& l : labels) ++count[l];
    for (std::size_t i = 0; i < labels.size() && i < names.size(); ++i) {
        if (count[labels[i]] > 1) labels[i] += " (" + Utf8(names[i]) + ")";
    }
    return labels;
}

std::string ExpandText(refhost::Session& s, const host::Text& text, const host::Variant& ids, const std::string& language) {
    std::string out = Utf8(host::TextForLanguage(text, language));
    for (std::size_t pos = out.find("%{"); pos != std::string::npos; pos = out.find("%{", pos)) {
        auto close = out.find('}', pos);
        if (close == std::string::npos) break;
        std::string value = "?";
        int n = std::atoi(out.substr(pos + 2, close - pos - 2).c_str());
        if (ids.type() == host::Variant::Type::I4Array && n >= 0 && static_cast<std::size_t>(n) < ids.asI4Array().size()) {
            if (auto v = s.Host().VariableById(ids.asI4Array()[static_cast<std::size_t>(n)])) {
                value = ValueText(s, *v, language, false);
            }
        }
        out.replace(pos, close - pos + 1, value);
        pos += value.size();
    }
    return out;
}

}  // namespace kvx::session
