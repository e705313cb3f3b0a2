/*
 * Turns kind words and bare names into item kinds, and computes registered items through the
 * session's host. A name given alone goes through KindOfName to get its kind, and Compute then
 * picks the session call for that kind. ComputeEvery runs Compute and Validity over the names of a
 * kind and hands over one answer at a time, while Registered only lists what the component model
 * holds and computes nothing.
 */
#include "session/mentions.hpp"
#include "session/items.hpp"

#include <stdexcept>

#include "session/errors.hpp"
#include "session/start.hpp"

namespace kvx::session {

using refhost::Utf16;

std::string KindName(std::int32_t kind) {
    switch (kind) {
        case host::kKindVariable: return "variable";
        case host::kKindCommand: return "command";
        case host::kKindMenu: return "menu";
        case host::kKindEditDisplay: return "edit-display";
        case host::kKindMethod: return "method";
        case host::kKindRefreshRelation: return "refresh-relation";
        case host::kKindUnitRelation: return "unit-relation";
        case host::kKindArray: return "array";
        case host::kKindCollection: return "collection";
        // An unlisted number still gets printable text, so 42 gives "kind 42" and messages built
        // from it never fail. An edit-display has a word here, but KindOfWord refuses that word
        // and Compute throws for that kind.
        default: return "kind " + std::to_string(kind);
    }
}

std::int32_t KindOfWord(const std::string& kind) {
    static const std::pair<const char*, std::int32_t> kinds[] = {
        {"variable", host::kKindVariable}, {"command", host::kKindCommand},
        {"menu", host::kKindMenu},         {"method", host::kKindMethod},
        {"array", host::kKindArray},       {"collection", host::kKindCollection},
        {"refresh-relation", host::kKindRefreshRelation}, {"unit-relation", host::kKindUnitRelation}};
    for (const auto& [name, code] : kinds) {
        if (kind == name) return code;
    }
    throw BadRequest("unknown item kind '" + kind +
                     "' (variable, command, menu, method, array, collection, refresh-relation, unit-relation)");
}

std::int32_t KindOfName(instrument::StartedHost& s, const std::string& name, const std::string& language) {
    std::vector<std::int32_t> kinds;
    for (std::int32_t k : kItemKinds) {
        // The same name may be registered under several kinds, so each kind is tried and the
        // search does not stop at the first hit.
        if (s.Host().Registered(Utf16(name), k)) kinds.push_back(k);
    }
    if (kinds.size() == 1) return kinds.front();
    if (kinds.size() > 1) {
        std::string list;
        for (auto k : kinds) list += (list.empty() ? "" : ", ") + KindName(k);
        // The example in the message uses the first kind found. A name held by a variable and a
        // menu lists "variable, menu" and suggests showing the variable.
        throw BadRequest("'" + name + "' names items of several kinds (" + list + "): give the kind, e.g. " + Mention(Action::ShowItem, {KindName(kinds[0]), name}));
    }
    std::vector<std::string> all;
    for (std::int32_t k : kItemKinds) {
        for (auto& n : NamesOf(s, k)) all.push_back(n);
    }
    throw NoSuch("item", name, all, language);
}

ComputedItem Compute(instrument::StartedHost& s, std::int32_t kind, const host::Text& name) {
    switch (kind) {
        case host::kKindVariable: return s.ComputeVariable(name);
        case host::kKindCommand: return s.ComputeCommand(name);
        case host::kKindMenu: return s.ComputeMenu(name);
        case host::kKindMethod: return s.ComputeMethod(name);
        case host::kKindArray: return s.ComputeArray(name);
        case host::kKindCollection: return s.ComputeCollection(name);
        case host::kKindRefreshRelation: return s.ComputeRefreshRelation(name);
        case host::kKindUnitRelation: return s.ComputeUnitRelation(name);
        default: throw std::invalid_argument(KindName(kind) + " is not a kind of registered item");
    }
}

std::optional<bool> Validity(instrument::StartedHost& s, std::int32_t kind, const host::Text& name) {
    if (kind == host::kKindVariable) return s.VariableValidity(name);
    if (kind == host::kKindMethod) return s.MethodValidity(name);
    return std::nullopt;
}

void ComputeEvery(instrument::StartedHost& s, std::int32_t kind, const std::function<void(const ItemAnswer&)>& each) {
    for (const auto& name : s.Names(kind)) {
        ItemAnswer answer{name, {}, {}, {}};
        try {
            answer.item = Compute(s, kind, name);
            // Both calls share one try block: a host error from the validity question also drops
            // the item already computed, so an answer never carries a result and an error
            // together. Exceptions of other types leave the walk.
            answer.valid = Validity(s, kind, name);
        } catch (const host::HostError& e) {
            answer.item.reset();
            answer.valid.reset();
            answer.hostError = e.what();
        }
        // Called outside the try block, so a host error thrown by the callback ends the walk and
        // is not taken for the item's answer.
        each(answer);
    }
}

std::vector<RegisteredItem> Registered(instrument::StartedHost& s, std::optional<std::int32_t> kind) {
    std::vector<RegisteredItem> out;
    for (const auto& c : s.Host().model()->components->components) {
        auto item = c->Item();
        // Components without an item or a reference have no kind or name to list. The filter tests
        // whether a kind was given, not its value, so kind 0 would still filter.
        if (!item || !item->itemRef || (kind && item->itemRef->kind != *kind)) continue;
        out.push_back({item->itemRef->kind, item->itemRef->name});
    }
    return out;
}

}  // namespace kvx::session
