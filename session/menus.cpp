/*
 * Walks a menu tree to find the variables it shows, and reads them from the instrument until the
 * view stops changing. ReadMenu calls MenuVariables on each pass, which starts a fresh MenuWalk;
 * Collect gathers the variables and asks Shown about each entry. Both keep the current path in the
 * walk's open set.
 */
#include "session/menus.hpp"
#include "session/on_demand.hpp"

#include <algorithm>

#include "session/present.hpp"
#include "session/start.hpp"

namespace kvx::session {

using refhost::Utf16;

bool MenuWalk::Shown(const refhost::RefMenuItem& entry) {
    if (!universal) return true;
#ifdef KVX_DESCRIPTION_ONLY
    return true;
#else
    if (!entry.itemRef) return false;
    const auto& ref = *entry.itemRef;
    if (ref.kind == host::kKindVariable) return universal->Carries(ref.name);
    // A menu already on the path counts as not shown. Otherwise two menus that contain each other
    // would recurse without end.
    if (ref.kind != host::kKindMenu || open.count(ref.name)) return false;
    auto menu = s.ComputeMenu(ref.name);
    open.insert(ref.name);
    bool any = false;
    for (const auto& e : menu->items->items) any = any || Shown(*e);
    open.erase(ref.name);
    return any;
#endif
}

void MenuWalk::Collect(const host::Text& name, std::vector<host::Text>& out) {
    auto menu = s.ComputeMenu(name);
    open.insert(name);
    for (const auto& entry : menu->items->items) {
        if (!entry->itemRef || !Shown(*entry)) continue;
        const auto& ref = *entry->itemRef;
        if (ref.kind == host::kKindMenu && !open.count(ref.name)) Collect(ref.name, out);
        // The same variable may stand in several menus; the search keeps its first place in the
        // order.
        if (ref.kind == host::kKindVariable && s.Host().Var(ref.name) &&
            std::find(out.begin(), out.end(), ref.name) == out.end())
            out.push_back(ref.name);
    }
    // Removed on the way out, so a menu reached again by another branch is walked there too.
    open.erase(name);
}

std::vector<host::Text> MenuVariables(instrument::StartedHost& s, const std::string& menu, const Planner* universal) {
    MenuWalk walker{s, universal};
    std::vector<host::Text> out;
    walker.Collect(Utf16(menu), out);
    return out;
}

#ifndef KVX_DESCRIPTION_ONLY
void ReadMenu(instrument::StartedHost& s, const std::string& menu, bool generic, bool commandZeroSent,
              const std::string& language) {
    if (!s.Host().Registered(Utf16(menu), host::kKindMenu)) throw NoSuch("menu", menu, NamesOf(s, host::kKindMenu), language);
    Planner planner(s, generic ? Scope::Universal : Scope::Description);
    (void)commandZeroSent;  // what command 0 brought at connection is held as read
    std::vector<host::Text> asked;
    // If the first pass shows A and B, and A's value then opens a menu with C, the second pass
    // reads only C and the third finds nothing new and ends.
    for (;;) {
        auto shown = MenuVariables(s, menu, generic ? &planner : nullptr);
        for (const auto& unit : UnitVariablesOf(s, shown)) shown.push_back(unit);
        std::vector<host::Text> fresh;
        for (const auto& v : shown) {
            if (std::find(asked.begin(), asked.end(), v) == asked.end()) fresh.push_back(v);
        }
        if (fresh.empty()) break;
        // What the walk's own conditions read on demand is held already; the
        // rest of the view is read as its least cover.
        Want(s, fresh);
        // Records what was asked for, whether or not a value came, so a variable without one
        // cannot keep the loop going.
        asked.insert(asked.end(), fresh.begin(), fresh.end());
        PrepareHeld(s);
    }
}
#endif

}  // namespace kvx::session
