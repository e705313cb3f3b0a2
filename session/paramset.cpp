/*
 * Decides which values belong in a parameter set and gives the helpers for its keys and for
 * command response codes. A key is a variable name with an optional line number, for values held
 * once per line. SetKeys draws on three sources in order, the description's upload list, the
 * offline menu tree and the per-line reads, and keeps the first appearance of each key. The
 * response helpers serve the sending side: SendCommand yields a code, KindOfCode classifies it and
 * CodeText words it.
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
#include <unordered_set>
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


std::string KeyText(const SetKey& key) {
    return Utf8(key.name) + (key.line ? "[" + std::to_string(*key.line) + "]" : "");
}

// The pointer goes into `values` and is good only until that vector changes; null means the set
// has no such key.
const SetValue* ParameterSet::Find(const SetKey& key) const {
    for (const auto& v : values) {
        if (v.key == key) return &v;
    }
    return nullptr;
}

// A menu of this name wins over a collection, and with neither the list is empty. Duplicates are
// kept here; SetKeys drops them.
std::vector<Text> UploadVariables(StartedHost& s) {
    std::vector<Text> out;
    const Text name = u"upload_variables";
    if (s.Host().Registered(name, host::kKindMenu)) {
        auto m = s.ComputeMenu(name);
        if (m->items) {
            for (const auto& item : m->items->items) {
                if (item->itemRef && item->itemRef->kind == host::kKindVariable) out.push_back(item->itemRef->name);
            }
        }
    } else if (s.Host().Registered(name, host::kKindCollection)) {
        auto c = s.ComputeCollection(name);
        if (c->members) {
            for (const auto& m : c->members->items) {
                if (m->itemRef && m->itemRef->kind == host::kKindVariable) out.push_back(m->itemRef->name);
            }
        }
    }
    return out;
}

std::vector<SetKey> SetKeys(StartedHost& s, const std::vector<Exchange>& reads, const std::vector<Exchange>& writes) {
    std::unordered_set<SetKey, SetKeyHash> held, writable, taken;
    // Variables by which an exchange selects what it carries, gathered from reads and writes
    // alike; `setting` keeps them out.
    std::unordered_set<Text> selection;
    for (const auto& e : reads) {
        for (const auto& k : e.Keys()) held.insert(k);
        for (const auto& [name, value] : e.selection) selection.insert(name);
    }
    for (const auto& e : writes) {
        for (const auto& k : e.Keys()) writable.insert(k);
        for (const auto& [name, value] : e.selection) selection.insert(name);
    }
    std::vector<SetKey> keys;
    // The set answers whether a key was taken, the vector keeps the order, so a key found by
    // several sources stays where it first appeared.
    auto add = [&](const SetKey& k) {
        if (taken.insert(k).second) keys.push_back(k);
    };
    // The description's own list is taken at its word: a name needs only to be readable, and
    // neither a write command nor the `setting` test is asked for.
    for (const auto& name : UploadVariables(s)) {
        if (held.count({name, std::nullopt})) add({name, std::nullopt});
    }
    // Actions a person triggers by writing a number (resets, locking) are
    // no settings: the menus the host offers for them name them.
    std::unordered_set<Text> actions;
    for (const char16_t* menu : {u"menu_Reset", u"menu_Lock"}) {
        std::set<Text> none;
        std::vector<Text> names;
        if (s.Host().Registered(menu, host::kKindMenu)) TreeVariables(s, menu, none, names);
        actions.insert(names.begin(), names.end());
    }
    auto setting = [&](const Text& name) {
        auto v = s.Host().Var(name);
        // Values the device changes while it runs, and read-only ones, are
        // measurements and identity, not configuration.
        return v && v->handlingWrite && !(v->classFlags && v->classFlags->IsSet(host::class_flag::kClassDynamic)) && !actions.count(name) &&
               !selection.count(name);
    };
    std::set<Text> seen;
    std::vector<Text> tree;
    TreeVariables(s, u"offline_root_menu", seen, tree);
    for (const auto& name : tree) {
        // A key without a line matches only an exchange without one, so a variable read solely per
        // line fails here and is picked up by the last loop.
        SetKey k{name, std::nullopt};
        if (held.count(k) && writable.count(k) && setting(name)) add(k);
    }
    for (const auto& e : reads) {
        if (!e.line) continue;
        for (const auto& k : e.Keys()) {
            if (writable.count(k) && setting(k.name)) add(k);
        }
    }
    return keys;
}

// A forced non-zero code is returned without sending; a forced 0 lets the command go out and then
// replaces the answer. With no instrument and nothing forced the result is 0. `wasForced` may be
// null.
std::int32_t SendCommand(refhost::RefHost& host, std::int32_t number, bool* wasForced) {
    auto forced = host.ForcedResponse(number);
    std::int32_t code = 0;
    auto* instrument = host.GetInstrument();
    if (instrument && !(forced && *forced != 0)) code = instrument->Send(host, number).first;
    if (forced) code = *forced;
    if (wasForced) *wasForced = forced.has_value();
    return code;
}

// The first declared entry with this code gives the type. A code the command does not declare
// leaves the type empty, and the class then rests on the number alone.
CodeKind KindOfCode(StartedHost& s, const Text& command, std::int32_t code) {
    auto c = s.ComputeCommand(command);
    std::optional<std::int32_t> type;
    if (c->responseCodes) {
        for (const auto& r : c->responseCodes->items) {
            if (r->code && *r->code == code) {
                type = r->type;
                break;
            }
        }
    }
    return host::ClassOfResponse(code, type);
}

std::string CodeText(StartedHost& s, const Text& command, std::int32_t code, const std::string& language, bool forced) {
    auto c = s.ComputeCommand(command);
    std::string text = "response code " + std::to_string(code);
    if (c->responseCodes) {
        for (const auto& r : c->responseCodes->items) {
            // Each matching entry that has a description is appended, unlike KindOfCode, which
            // stops at the first match; an undeclared code leaves just the number.
            if (r->code && *r->code == code && r->description) text += " \"" + DisplayText(r->description, language) + "\"";
        }
    }
    if (forced) text += " - " + ForcedNote(code, language);
    return text;
}


}  // namespace kvx::session
