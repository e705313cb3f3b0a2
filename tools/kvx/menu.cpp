/*
 * Prints the tree under a menu as indented text or as one JSON document. Outside a
 * description-only build, Menu at the end starts the session with a callback that reads what the
 * tree needs, then passes it to PrintMenu, which checks the name and sets a Walker going at the
 * root. The Walker goes down by mutual calls: its Menu hands the entries to Entry, and Entry
 * returns to Menu for a submenu. Text is written during the walk, while JSON nodes are returned
 * upwards and written at the end. The open menus and the current label table are shared along the
 * way down and put back on the way up.
 */
#include "menu.hpp"
#include "session/on_demand.hpp"

#include <map>
#include <iostream>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <set>

#include "app.hpp"
#include "describe.hpp"
#include "session/live.hpp"
#include "session/menus.hpp"
#include "session/present.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::tool {

using refhost::Utf16;
using refhost::Utf8;

namespace {

// Both output forms come out of the same walk, so they cover the same entries in the same order;
// json decides only whether a line is written now or the returned node is used later.
struct Walker : session::MenuWalk {
    Walker(instrument::StartedHost& session, std::string lang, bool asJson, const session::Planner* universalPlanner)
        : MenuWalk(session, universalPlanner), language(std::move(lang)), json(asJson) {}

    std::string language;
    bool json;
    std::map<host::Text, std::string> shownLabels;  // the open menu's variables, as its view tells them apart

    std::string Mark(bool valid) const { return valid ? "" : "   [" + session::Say("not-valid-mark", language) + "]"; }

    // Must not be called for a menu that is already open; Entry checks that first. The node is
    // built in text mode too, where nobody prints it.
    nlohmann::ordered_json Menu(const host::Text& name, int depth) {
        auto menu = s.ComputeMenu(name);
        const std::string label = session::LabelText(menu->label, name, language);
        nlohmann::ordered_json node{{"menu", Utf8(name)}, {"label", label}};
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        if (!json) std::cout << std::string(static_cast<std::size_t>(depth * 2), ' ') << "[" << label << "]  (" << Utf8(name) << ")\n";
        // Open for as long as the entries are walked, so that an entry leading back here ends in
        // Entry's cycle branch instead of recursing without end. The erase below lets the same
        // menu appear again in another branch.
        open.insert(name);
        // The variables' labels of this menu, told apart where two are equal.
        std::vector<std::string> labels;
        std::vector<host::Text> names;
        for (const auto& entry : menu->items->items) {
            if (!entry->itemRef || entry->itemRef->kind != host::kKindVariable) continue;
            // A name the host has no variable for is left out of both lists, which keeps labels
            // and names in step for the index loop below.
            if (auto v = s.Host().Var(entry->itemRef->name)) {
                labels.push_back(session::LabelText(v->label, entry->itemRef->name, language));
                names.push_back(entry->itemRef->name);
            }
        }
        // The result is read by the index of names, so it needs one label per name in the same
        // order. Variables that Shown leaves out later have been counted here as well.
        labels = session::UniqueLabels(labels, names);
        // A submenu builds its own table in the same member. The parent's table is kept here and
        // put back afterwards, because entries that follow the submenu still look their labels up
        // in it.
        auto saved = std::move(shownLabels);
        shownLabels.clear();
        for (std::size_t i = 0; i < names.size(); ++i) shownLabels[names[i]] = labels[i];
        for (const auto& entry : menu->items->items) {
            if (Shown(*entry)) entries.push_back(Entry(*entry, depth + 1));
        }
        shownLabels = std::move(saved);
        open.erase(name);
        node["entries"] = entries;
        return node;
    }

    // The cases that end in break, and kinds without a case, reach the last two lines, which give
    // the bare name and its kind.
    nlohmann::ordered_json Entry(refhost::RefMenuItem& entry, int depth) {
        std::string pad(static_cast<std::size_t>(depth * 2), ' ');
        if (!entry.itemRef) {
            if (!json) std::cout << pad << "(unresolved entry)\n";
            return {{"item", nullptr}};
        }
        const auto& ref = *entry.itemRef;
        switch (ref.kind) {
            case host::kKindMenu:
                // If A holds B and B holds A, the inner A is printed as already open and not
                // entered again.
                if (open.count(ref.name)) {
                    if (!json) std::cout << pad << "[" << Utf8(ref.name) << "] (already open above)\n";
                    return {{"menu", Utf8(ref.name)}, {"cycle", true}};
                }
                return Menu(ref.name, depth);
            case host::kKindVariable: {
                auto v = s.Host().Var(ref.name);
                if (!v) break;
                // Any maker's instrument: what the protocol calls the item and
                // its value as sent, no validity of this description's rules.
                if (auto p = universal ? session::AsProtocolItem(s, *universal, ref.name, language) : std::nullopt) {
                    if (!json) {
                        std::cout << pad << p->label << ": " << p->display << "\n";
                        // An empty result is a JSON null. It lands in an entries array that text
                        // mode does not print.
                        return {};
                    }
                    nlohmann::ordered_json j{{"variable", Utf8(ref.name)}, {"label", p->label}};
                    j["value"] = ValueJson(v->value);
                    j["display"] = p->display;
                    j["unit"] = p->unit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(p->unit);
                    if (p->unlistedUnit) j["unlistedUnitCode"] = *p->unlistedUnit;
                    return j;
                }
                bool valid = s.VariableValidity(ref.name);
                std::string label = session::LabelText(v->label, ref.name, language);
                std::string shown = session::ValueText(s, *v, language);
                if (!json) {
                    // Only the text needs the labels told apart; in JSON the variable's name
                    // stands beside its plain label.
                    auto told = shownLabels.find(ref.name);
                    std::cout << pad << (told != shownLabels.end() ? told->second : label) << ": " << shown << Mark(valid) << "\n";
                    return {};
                }
                nlohmann::ordered_json j{{"variable", Utf8(ref.name)}, {"label", label}};
                j["value"] = ValueJson(v->value);
                j["display"] = shown;
                std::string unit = session::UnitOf(s, *v, language);
                j["unit"] = unit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unit);
                j["valid"] = valid;
                return j;
            }
            case host::kKindMethod: {
                auto m = s.ComputeMethod(ref.name);
                bool valid = s.MethodValidity(ref.name);
                std::string label = session::LabelText(m->label, ref.name, language);
                if (!json) std::cout << pad << "> " << label << Mark(valid) << "\n";
                return {{"method", Utf8(ref.name)}, {"label", label}, {"valid", valid}};
            }
            default:
                break;
        }
        if (!json) std::cout << pad << Utf8(ref.name) << " (" << KindName(ref.kind) << ")\n";
        return {{"item", Utf8(ref.name)}, {"kind", KindName(ref.kind)}};
    }

    // The value itself: a number, a text, or null when the host holds none.
    static nlohmann::ordered_json ValueJson(const host::Variant& v) {
        using T = host::Variant::Type;
        switch (v.type()) {
            case T::Empty: return nullptr;
            case T::Str: return Utf8(v.asText());
            case T::Bool: return v.asBool();
            case T::R8: return v.asR8();
            default: {
                double d = 0;
                // R8 has left above with its fraction. Other types that convert are written as
                // whole numbers, so a 7 appears as 7 and not 7.0; what does not convert becomes
                // FormatVariant's text.
                if (v.toNumber(d)) return static_cast<long long>(d);
                return refhost::FormatVariant(v);
            }
        }
    }
};

}  // namespace

int PrintMenu(instrument::StartedHost& s, const std::string& menu, const std::string& language, bool json,
              const session::Planner* universal) {
    if (!s.Host().Registered(Utf16(menu), host::kKindMenu)) throw NoSuch("menu", menu, NamesOf(s, host::kKindMenu), language);
    Walker walker{s, language, json, universal};
    auto tree = walker.Menu(Utf16(menu), 0);
    if (json) {
        // The counts of exchanges are added only when the session has such a record; otherwise
        // both keys are absent, not zero.
        if (auto* demand = session::ValuesOf(s)) {
            tree["sent"] = demand->Exchanges();
            tree["least"] = demand->Least();
        }
        std::cout << tree.dump(2) << "\n";
    }
    return 0;
}

}  // namespace kvx::tool

namespace kvx::tool {

int Menu(const Options& o, const std::string& menu) {
#ifdef KVX_DESCRIPTION_ONLY
    auto s = Start(o);
    return PrintMenu(*s, menu, o.lang, o.json);
#else
    std::optional<session::Planner> universal;
    auto read = [&](instrument::StartedHost& s) { session::ReadMenu(s, menu, o.generic, o.device != "sim", o.lang); };
    auto s = Start(o, session::Preparation::Computed, read);
    // The planner is built from the started host, so it cannot exist before Start returns; that is
    // why the read callback goes by o.generic instead.
    if (o.generic) universal.emplace(*s, session::Scope::Universal);
    return PrintMenu(*s, menu, o.lang, o.json, universal ? &*universal : nullptr);
#endif
}

}  // namespace kvx::tool
