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


std::string KeyText(const SetKey& key) {
    return Utf8(key.name) + (key.line ? "[" + std::to_string(*key.line) + "]" : "");
}

const SetValue* ParameterSet::Find(const SetKey& key) const {
    for (const auto& v : values) {
        if (v.key == key) return &v;
    }
    return nullptr;
}

std::vector<SetKey> Exchange::Keys() const {
    std::vector<SetKey> keys;
    for (const auto& c : carried) keys.push_back({c, line});
    return keys;
}

// ---------------------------------------------------------------------------
// Exchanges

std::vector<Exchange> Exchanges(Session& s, std::int32_t operation) {
    auto& h = s.Host();
    auto& messages = h.model()->messages->messages;
    const std::size_t messagesBefore = messages.size();
    struct Declared {
        Text name;
        std::int32_t number, operation;
        std::vector<Ref<refhost::RefDataItem>> request;
    };
    std::vector<Declared> commands;
    std::set<Text> lineSelectors;
    for (const auto& name : s.Names(host::kKindCommand)) {
        auto c = s.ComputeCommand(name);
        if (!c->number || !c->transactions || c->transactions->items.empty()) continue;
        const auto& t = c->transactions->items.back();
        Declared d{name, *c->number, c->operation.value_or(refhost::kOperationRead), {}};
        if (t->request) d.request = t->request->items;
        if (d.operation == refhost::kOperationRead) {
            for (const auto& item : d.request) {
                if (item->reference && !item->indexFlag.value_or(false) && h.Var(item->reference->name)) {
                    lineSelectors.insert(item->reference->name);
                }
            }
        }
        commands.push_back(std::move(d));
    }
    std::vector<Exchange> out;
    for (const auto& d : commands) {
        if (d.operation != operation) continue;
        std::vector<Text> selectors;
        std::vector<std::vector<Variant>> choices;
        for (const auto& item : d.request) {
            if (!item->reference) continue;
            const Text& name = item->reference->name;
            auto v = h.Var(name);
            if (!v || std::find(selectors.begin(), selectors.end(), name) != selectors.end()) continue;
            if (item->indexFlag.value_or(false) || lineSelectors.count(name)) {
                selectors.push_back(name);
                choices.push_back(SelectionValues(*v));
            }
        }
        std::size_t combinations = 1;
        for (const auto& c : choices) combinations = std::min(kMostCombinations, combinations * std::max<std::size_t>(1, c.size()));
        Keep keep(s);
        for (const auto& name : selectors) keep.Save(name);
        for (std::size_t n = 0; n < combinations; ++n) {
            Exchange e;
            e.command = d.name;
            e.number = d.number;
            e.operation = d.operation;
            std::size_t rest = n;
            for (std::size_t i = 0; i < selectors.size(); ++i) {
                const auto& values = choices[i];
                const Variant& value = values.empty() ? Variant() : values[rest % values.size()];
                rest /= std::max<std::size_t>(1, values.size());
                e.selection.emplace_back(selectors[i], value);
                h.SetValue(selectors[i], value);
                if (lineSelectors.count(selectors[i])) e.line = WholeOf(value);
            }
            auto c = s.ComputeCommand(d.name);
            if (!c->transactions || c->transactions->items.empty()) continue;
            const auto& t = c->transactions->items.back();
            const auto& list = operation == refhost::kOperationRead ? t->reply : t->request;
            if (!list) continue;
            // A reply begins with the response code and the device status.
            const std::size_t first = operation == refhost::kOperationRead ? 2 : 0;
            for (std::size_t i = first; i < list->items.size(); ++i) {
                const auto& item = list->items[i];
                if (!item->reference || !h.Var(item->reference->name)) continue;
                const Text& name = item->reference->name;
                if (std::find(selectors.begin(), selectors.end(), name) != selectors.end()) continue;
                if (std::find(e.carried.begin(), e.carried.end(), name) == e.carried.end()) e.carried.push_back(name);
            }
            if (!e.carried.empty()) out.push_back(std::move(e));
        }
    }
    // Elements missing under some index values are no news to the person.
    messages.resize(messagesBefore);
    return out;
}

std::vector<Text> UploadVariables(Session& s) {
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

std::vector<SetKey> Layout(Session& s, const std::vector<Exchange>& reads, const std::vector<Exchange>& writes) {
    std::set<SetKey> held, writable, taken;
    std::set<Text> selection;
    for (const auto& e : reads) {
        for (const auto& k : e.Keys()) held.insert(k);
        for (const auto& [name, value] : e.selection) selection.insert(name);
    }
    for (const auto& e : writes) {
        for (const auto& k : e.Keys()) writable.insert(k);
        for (const auto& [name, value] : e.selection) selection.insert(name);
    }
    std::vector<SetKey> keys;
    auto add = [&](const SetKey& k) {
        if (taken.insert(k).second) keys.push_back(k);
    };
    for (const auto& name : UploadVariables(s)) {
        if (held.count({name, std::nullopt})) add({name, std::nullopt});
    }
    // Actions a person triggers by writing a number (resets, locking) are
    // no settings: the menus the host offers for them name them.
    std::set<Text> actions;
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

std::vector<const Exchange*> Cover(const std::vector<SetKey>& keys, const std::vector<Exchange>& exchanges) {
    std::set<SetKey> wanted(keys.begin(), keys.end());
    std::map<SetKey, std::vector<std::size_t>> carriers;
    std::vector<std::vector<SetKey>> carries(exchanges.size());
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        for (const auto& k : exchanges[i].Keys()) {
            if (wanted.count(k)) {
                carriers[k].push_back(i);
                carries[i].push_back(k);
            }
        }
    }
    std::set<std::size_t> chosen;
    std::set<SetKey> covered;
    auto choose = [&](std::size_t i) {
        if (!chosen.insert(i).second) return;
        covered.insert(carries[i].begin(), carries[i].end());
    };
    for (const auto& [k, list] : carriers) {
        if (list.size() == 1) choose(list.front());
    }
    while (covered.size() < carriers.size()) {
        std::size_t best = exchanges.size(), bestCount = 0;
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            if (chosen.count(i)) continue;
            std::size_t n = 0;
            for (const auto& k : carries[i]) n += covered.count(k) ? 0 : 1;
            if (n > bestCount) best = i, bestCount = n;
        }
        if (best == exchanges.size()) break;
        choose(best);
    }
    std::vector<const Exchange*> out;
    std::set<std::size_t> emitted;
    for (const auto& k : keys) {
        auto it = carriers.find(k);
        if (it == carriers.end()) continue;
        for (std::size_t i : it->second) {
            if (chosen.count(i)) {
                if (emitted.insert(i).second) out.push_back(&exchanges[i]);
                break;
            }
        }
    }
    return out;
}

std::int32_t SendCommand(refhost::RefHost& host, std::int32_t number, bool* wasForced) {
    auto forced = host.ForcedResponse(number);
    std::int32_t code = 0;
    auto* instrument = host.GetInstrument();
    if (instrument && !(forced && *forced != 0)) code = instrument->Send(host, number).first;
    if (forced) code = *forced;
    if (wasForced) *wasForced = forced.has_value();
    return code;
}

CodeKind KindOfCode(Session& s, const Text& command, std::int32_t code) {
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

std::string CodeText(Session& s, const Text& command, std::int32_t code, const std::string& language, bool forced) {
    auto c = s.ComputeCommand(command);
    std::string text = "response code " + std::to_string(code);
    if (c->responseCodes) {
        for (const auto& r : c->responseCodes->items) {
            if (r->code && *r->code == code && r->description) text += " \"" + DisplayText(r->description, language) + "\"";
        }
    }
    if (forced) text += " - " + ForcedNote(code, language);
    return text;
}


}  // namespace kvx::session
