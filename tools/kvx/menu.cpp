#include "menu.hpp"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "describe.hpp"
#include "support/texts.hpp"

namespace kvx::tool {

using refhost::Utf16;
using refhost::Utf8;

namespace {

std::string Lang(const std::optional<host::Text>& text, const std::string& language) {
    if (!text) return "";
    return Utf8(support::TextForLanguage(*text, language));
}

// The unit of a variable: its constant unit, else the current entry of the
// unit variable of a unit relation that names it.
std::string UnitOf(refhost::Session& s, refhost::RefVariable& v, const std::string& language) {
    if (v.constantUnit) return Lang(v.constantUnit, language);
    for (const auto& name : s.Names(host::kKindUnitRelation)) {
        auto relation = s.Host().Find<refhost::RefUnitRelation>(name, host::kKindUnitRelation);
        if (!relation || !relation->dependents || relation->dependents->refs.empty()) {
            relation = s.ComputeUnitRelation(name);
        }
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

std::string FormatNumber(const host::Variant& value, const std::optional<host::Text>& format) {
    double number = 0;
    if (!value.toNumber(number)) return refhost::FormatVariant(value);
    if (value.isEmpty()) return "(no value)";
    std::string f = format ? Utf8(*format) : "%G";
    if (f.empty() || f[0] != '%') f = "%" + f;
    char buf[64];
    char conversion = f.back();
    if (conversion == 'd' || conversion == 'u' || conversion == 'x') {
        std::snprintf(buf, sizeof buf, (f.substr(0, f.size() - 1) + "lld").c_str(), static_cast<long long>(number));
    } else {
        std::snprintf(buf, sizeof buf, f.c_str(), number);
    }
    std::string out = buf;
    auto first = out.find_first_not_of(' ');
    return first == std::string::npos ? out : out.substr(first);
}

}  // namespace

std::string ValueText(refhost::Session& s, refhost::RefVariable& v, const std::string& language, bool withUnit) {
    const auto& t = *v.varType;
    double number = 0;
    if (t.typeCode && *t.typeCode == 4 && v.value.toNumber(number) && !v.value.isEmpty()) {
        auto it = t.enumValues.find(static_cast<std::int32_t>(number));
        if (it != t.enumValues.end()) return Utf8(support::TextForLanguage(it->second->description, language));
    }
    if (v.value.type() == host::Variant::Type::Str) return "\"" + Utf8(v.value.asText()) + "\"";
    if (v.value.isEmpty()) return "(no value)";
    std::string text = FormatNumber(v.value, t.displayFormat);
    if (withUnit && t.typeCode && (*t.typeCode == 0 || *t.typeCode == 2 || *t.typeCode == 3)) {
        std::string unit = UnitOf(s, v, language);
        if (!unit.empty()) text += " " + unit;
    }
    return text;
}

namespace {

struct Walker {
    refhost::Session& s;
    std::string language;
    bool json;
    std::set<host::Text> open;  // menus on the current path, against cycles

    nlohmann::ordered_json Menu(const host::Text& name, int depth) {
        auto menu = s.ComputeMenu(name);
        nlohmann::ordered_json node{{"menu", Utf8(name)}, {"label", Lang(menu->label, language)}};
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        if (!json) std::cout << std::string(static_cast<std::size_t>(depth * 2), ' ') << "[" << Lang(menu->label, language) << "]  (" << Utf8(name) << ")\n";
        open.insert(name);
        for (const auto& entry : menu->items->items) entries.push_back(Entry(*entry, depth + 1));
        open.erase(name);
        node["entries"] = entries;
        return node;
    }

    nlohmann::ordered_json Entry(refhost::RefMenuItem& entry, int depth) {
        std::string pad(static_cast<std::size_t>(depth * 2), ' ');
        if (!entry.itemRef) {
            if (!json) std::cout << pad << "(unresolved entry)\n";
            return {{"item", nullptr}};
        }
        const auto& ref = *entry.itemRef;
        switch (ref.kind) {
            case host::kKindMenu:
                if (open.count(ref.name)) {
                    if (!json) std::cout << pad << "[" << Utf8(ref.name) << "] (already open above)\n";
                    return {{"menu", Utf8(ref.name)}, {"cycle", true}};
                }
                return Menu(ref.name, depth);
            case host::kKindVariable: {
                auto v = s.Host().Var(ref.name);
                if (!v) break;
                bool valid = s.VariableValidity(ref.name);
                std::string label = v->label ? Lang(v->label, language) : Utf8(ref.name);
                std::string value = ValueText(s, *v, language);
                if (!json) {
                    std::cout << pad << label << ": " << value << (valid ? "" : "   [not valid]") << "\n";
                }
                return {{"variable", Utf8(ref.name)}, {"label", label}, {"value", value}, {"valid", valid}};
            }
            case host::kKindMethod: {
                auto m = s.ComputeMethod(ref.name);
                bool valid = s.MethodValidity(ref.name);
                std::string label = m->label && !m->label->empty() ? Lang(m->label, language) : Utf8(ref.name);
                if (!json) std::cout << pad << "> " << label << (valid ? "" : "   [not valid]") << "\n";
                return {{"method", Utf8(ref.name)}, {"label", label}, {"valid", valid}};
            }
            default:
                break;
        }
        if (!json) std::cout << pad << Utf8(ref.name) << " (" << KindName(ref.kind) << ")\n";
        return {{"item", Utf8(ref.name)}, {"kind", KindName(ref.kind)}};
    }
};

}  // namespace

int PrintMenu(refhost::Session& s, const host::Text& menu, const std::string& language, bool json) {
    if (!s.Host().Registered(menu, host::kKindMenu)) {
        std::cerr << "kvx: no menu named '" << Utf8(menu) << "' is registered (kvx items menu lists them)\n";
        return 2;
    }
    Walker walker{s, language, json, {}};
    auto tree = walker.Menu(menu, 0);
    if (json) std::cout << tree.dump(2) << "\n";
    return 0;
}

}  // namespace kvx::tool
