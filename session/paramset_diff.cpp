/*
 * Turns parameter-set values into what people read: single values with label and unit, the
 * differences between two sets, and the offline menu tree as text or as JSON. Diff and the two
 * menu functions first put a copy of the set into the session with Apply, because units and menus
 * are computed from the session's variables. Those values stay in the session on return, so a
 * caller that needs the earlier ones must apply them again. The menu walks remember the menus they
 * have visited, which ends the recursion when a menu leads back to itself.
 */
#include "shell/atomic_file.hpp"
#include "instrument/bounded_json.hpp"
#include "session/mentions.hpp"
#include "session/paramset.hpp"
#include "session/paramset_shared.hpp"
#include "session/errors.hpp"
#include "session/cancel.hpp"
#include "session/on_demand.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "instrument/simulator.hpp"
#include "session/names.hpp"
#include "session/present.hpp"
#include "session/responses.hpp"
#include "session/start.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

// The names every parameter-set file uses (session/paramset_shared.hpp).
using namespace set_detail;

// ---------------------------------------------------------------------------
// Presentation

std::string ShowValue(StartedHost& s, const SetKey& key, const Variant& value, const std::string& language) {
    // A name the session does not know still gets a text, the plain form of the value without
    // entry texts or display format.
    auto v = VarOf(s, key.name);
    if (!v) return refhost::FormatVariant(value);
    if (value.isEmpty()) return "(no value)";
    if (value.type() == Variant::Type::Str) return Utf8(value.asText());
    double d = 0;
    if (TypeOf(*v) == tc::kBitEnumerated && value.toNumber(d)) {
        std::string out;
        // With entries for bits 1, 2 and 4, the value 5 gives the texts of 1 and 4 joined by " +
        // ". A set bit without an entry adds nothing, so a value made only of such bits reads
        // "(none)", just as 0 does.
        for (const auto& [bit, entry] : v->varType->bitEnumValues) {
            if ((static_cast<std::uint32_t>(d) & static_cast<std::uint32_t>(bit)) != 0) {
                out += (out.empty() ? "" : " + ") + DisplayText(entry->description, language);
            }
        }
        return out.empty() ? "(none)" : out;
    }
    // The text is made from the variable's own value, so the given one is put in for the call and
    // the old one put back. This lets several lines of one table variable be shown in turn without
    // changing what the session holds.
    const Variant before = v->value;
    v->value = value;
    std::string text = ValueText(s, *v, language, false);
    v->value = before;
    return text;
}

std::string LabelOf(StartedHost& s, const Text& name, const std::string& language) {
    auto v = VarOf(s, name);
    return LabelText(v ? v->label : std::nullopt, name, language);
}

// Walks the tree depth first, in item order, and keeps the first label for a variable: one found
// in menu A and later in menu B stays under A. Menus without items add nothing.
std::map<Text, std::string> MenusOf(StartedHost& s, const std::string& root, const std::string& language) {
    std::map<Text, std::string> out;
    std::set<Text> seen;
    std::function<void(const Text&)> walk = [&](const Text& menu) {
        if (!seen.insert(menu).second) return;
        auto m = s.ComputeMenu(menu);
        if (!m->items) return;
        const std::string label = LabelText(m->label, menu, language);
        for (const auto& item : m->items->items) {
            if (!item->itemRef) continue;
            if (item->itemRef->kind == host::kKindVariable) {
                out.try_emplace(item->itemRef->name, label);
            } else if (item->itemRef->kind == host::kKindMenu) {
                walk(item->itemRef->name);
            }
        }
    };
    walk(Utf16(root));
    return out;
}

// The value with its unit, under the set's own configuration (applied to s).
std::string ShownWithUnit(StartedHost& s, const SetValue& v, const std::string& language, std::string* unitOut) {
    std::string text = ShowValue(s, v.key, v.value, language);
    auto var = VarOf(s, v.key.name);
    const std::int32_t code = TypeOf(*var);
    // Only these three numeric types get a unit. For the others unitOut is not touched, so callers
    // pass in an empty string and read it as "no unit".
    if (code == tc::kFloat || code == tc::kInteger || code == tc::kUnsigned) {
        std::string unit = UnitText(s, *var, language);
        if (unitOut) *unitOut = unit;
        if (!unit.empty()) text += " " + unit;
    }
    return text;
}

std::size_t Differing(const std::vector<Difference>& diffs) {
    return static_cast<std::size_t>(std::count_if(diffs.begin(), diffs.end(), [](const Difference& d) { return d.Comparable(); }));
}

std::vector<Difference> Diff(StartedHost& s, const ParameterSet& a, const ParameterSet& b, const std::string& language) {
    // The union of both key lists: a's order first, then the keys that only b has, each once.
    std::vector<SetKey> keys;
    std::set<SetKey> seen;
    for (const auto* set : {&a, &b}) {
        for (const auto& v : set->values) {
            if (seen.insert(v.key).second) keys.push_back(v.key);
        }
    }
    std::map<SetKey, std::pair<std::string, std::string>> textA, textB;  // value, unit
    // Each set is shown under its own configuration, and both go through the same session one
    // after the other. The texts are therefore made and stored here before anything is compared.
    // Apply also rewrites validity, so it works on a copy and the caller's sets stay as they are.
    for (auto [set, texts] : {std::pair{&a, &textA}, std::pair{&b, &textB}}) {
        ParameterSet copy = *set;
        Apply(s, copy);
        for (const auto& v : copy.values) {
            std::string unit;
            std::string text = ShownWithUnit(s, v, language, &unit);
            (*texts)[v.key] = {text, unit};
        }
    }
    // Menus and labels are computed once, with b's values in the session, since b was applied
    // last.
    const auto menus = MenusOf(s, "offline_root_menu", language);
    std::vector<Difference> out;
    for (const auto& k : keys) {
        const SetValue* va = a.Find(k);
        const SetValue* vb = b.Find(k);
        // The stored values are compared, not the texts. A 10 on both sides is not listed even
        // when its unit differs; the variable that selects the unit is listed itself if the sets
        // hold it.
        if (va && vb && va->value == vb->value) continue;
        Difference d;
        d.key = k;
        auto menu = menus.find(k.name);
        d.menu = menu != menus.end() ? menu->second : Say(k.line ? "p-tables" : "p-configuration", language);
        d.label = LabelOf(s, k.name, language);
        if (va) d.a = textA[k].first;
        if (vb) d.b = textB[k].first;
        // A side that lacks the key counts as valid, so a valid value that only one set has is
        // counted by Differing.
        d.aValid = !va || va->valid;
        d.bValid = !vb || vb->valid;
        d.unit = va ? textA[k].second : textB[k].second;
        out.push_back(std::move(d));
    }
    std::stable_sort(out.begin(), out.end(), [&](const Difference& x, const Difference& y) {
        auto rank = [&](const std::string& menu) {
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (out[i].menu == menu) return i;
            }
            return out.size();
        };
        return rank(x.menu) < rank(y.menu);
    });
    return out;
}

std::string OfflineMenu(StartedHost& s, const ParameterSet& original, const std::string& language) {
    // Validity printed below comes from this fresh Apply, not from the flags the caller's set
    // carried.
    ParameterSet set = original;
    Apply(s, set);
    std::string out;
    std::set<Text> seen;
    std::function<void(const Text&, int)> walk = [&](const Text& menu, int depth) {
        // A menu reached a second time prints nothing, not even its label.
        if (!seen.insert(menu).second) return;
        auto m = s.ComputeMenu(menu);
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + LabelText(m->label, menu, language) + "\n";
        if (!m->items) return;
        for (const auto& item : m->items->items) {
            if (!item->itemRef) continue;
            if (item->itemRef->kind == host::kKindMenu) {
                walk(item->itemRef->name, depth + 1);
            } else if (item->itemRef->kind == host::kKindVariable) {
                // Only keys without a line are looked up, so table lines do not appear here, and a
                // variable the set lacks is left out. Indentation is two spaces a level: under a
                // menu at depth 1, a variable starts after four.
                const SetValue* v = set.Find({item->itemRef->name, std::nullopt});
                if (!v) continue;
                out += std::string(static_cast<std::size_t>(depth + 1) * 2, ' ') + LabelOf(s, v->key.name, language) + ": " +
                       ShownWithUnit(s, *v, language) + (v->valid ? "" : "  (not valid)") + "\n";
            }
        }
    };
    walk(u"offline_root_menu", 0);
    return out;
}

std::string OfflineMenuJson(StartedHost& s, const ParameterSet& original, const std::string& language) {
    ParameterSet set = original;
    Apply(s, set);
    std::set<Text> seen;
    std::function<json(const Text&)> walk = [&](const Text& menu) {
        json node{{"menu", Utf8(menu)}};
        // A menu reached again becomes a node with just its name and "cycle", without label or
        // entries. This also happens when two separate branches lead to it, not only for a true
        // loop.
        if (!seen.insert(menu).second) {
            node["cycle"] = true;
            return node;
        }
        auto m = s.ComputeMenu(menu);
        node["label"] = LabelText(m->label, menu, language);
        json entries = json::array();
        if (m->items) {
            for (const auto& item : m->items->items) {
                if (!item->itemRef) continue;
                if (item->itemRef->kind == host::kKindMenu) {
                    entries.push_back(walk(item->itemRef->name));
                } else if (item->itemRef->kind == host::kKindVariable) {
                    const SetValue* v = set.Find({item->itemRef->name, std::nullopt});
                    if (!v) continue;
                    std::string unit;
                    const std::string shown = ShownWithUnit(s, *v, language, &unit);
                    auto var = VarOf(s, v->key.name);
                    entries.push_back({{"variable", Utf8(v->key.name)},
                                       {"label", LabelOf(s, v->key.name, language)},
                                       {"value", ValueJson(*var, v->value)},
                                       {"display", shown},
                                       {"unit", unit.empty() ? json(nullptr) : json(unit)},
                                       {"valid", v->valid}});
                }
            }
        }
        node["entries"] = entries;
        return node;
    };
    return walk(u"offline_root_menu").dump(2) + "\n";
}


}  // namespace kvx::session
