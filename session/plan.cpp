#include "session/plan.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>

#include "instrument/codec.hpp"
#include "instrument/description.hpp"
#include "session/on_demand.hpp"

namespace kvx::session {

struct Planner::Tables {
    // One read or write command of the scope, in registration order. A
    // command whose request carries an index variable is expanded (its
    // layout under every index value) when a question needs it: the
    // variables it may carry at some index value are those of its layout
    // under the host's values and the elements of arrays.
    struct Command {
        std::int32_t number = 0, operation = 0;
        std::optional<host::Text> index;
        std::vector<host::Variant> values;  // the index values to expand with
        // What it carries under every index value (sorted), and the arrays
        // its indexed items select from: an element's variables are carried
        // under that element's index value only.
        std::vector<host::Text> plain;
        std::vector<const instrument::Description::ArrayReach*> arrays;
        std::vector<bool> done;  // per index value (one entry without values): worked out
        std::vector<std::vector<std::pair<host::Text, Step>>> at;  // per index value: variable -> step
        bool expanded = false;                                   // every index value worked out
        std::vector<std::pair<host::Text, Step>> reads, writes;  // variable -> step, in index value order
    };
    std::vector<Command> commands;
    std::map<std::pair<std::int32_t, std::string>, std::vector<host::Text>> requests, replies;
    std::vector<host::Text> indexVariables;
    std::vector<host::Variant> indexValues;  // the host's values of the index variables when the plan was made
    std::optional<std::vector<host::Text>> readable;
    // The description the plan was made from: the instrument's, or for a
    // session with none (a set at the desk) one of its own.
    instrument::Description* catalogue = nullptr;
    std::shared_ptr<instrument::Description> own;
    // Worked out on first use (Planner::Exchanges): reads, writes.
    std::optional<std::vector<Exchange>> readExchanges, writeExchanges;

    host::Variant HostValue(const host::Text& name) const {
        for (std::size_t i = 0; i < indexVariables.size(); ++i) {
            if (indexVariables[i] == name) return indexValues[i];
        }
        return host::Variant();
    }
    // Fills the command's steps under one index value (by its position), under
    // every index value, or under the index value of a step.
    void ExpandAt(Command& c, std::size_t position, bool order = true);
    void Order(Command& c);  // the command's steps listed in index value order
    void Expand(Command& c);
    void ExpandFor(Command& c, const Step& step);
    // Expands every command of the operation (reads, writes, or both when
    // none is given) that may carry the variable: a read plan needs no write
    // command's layout at every index value.
    void Need(const host::Text& variable, std::optional<std::int32_t> operation = std::nullopt);
    void NeedAll(std::int32_t operation) {
        for (auto& c : commands) {
            if (c.operation == operation) Expand(c);
        }
    }
};

namespace {

// The most selection value combinations one command is planned with.
constexpr std::size_t kMostCombinations = 4096;

std::pair<std::int32_t, std::string> KeyOf(const Planner::Step& step) {
    return {step.command, step.index ? refhost::FormatVariant(step.index->second) : std::string()};
}

}  // namespace

std::vector<SetKey> Exchange::Keys() const {
    std::vector<SetKey> keys;
    for (const auto& c : carried) keys.push_back({c, line});
    return keys;
}

std::vector<host::Variant> SelectionValues(const refhost::RefVariable& v) {
    std::vector<host::Variant> values;
    const auto& t = *v.varType;
    if (t.indexValues && !t.indexValues->values.empty()) return t.indexValues->values;
    for (const auto& entry : t.enumValues) values.push_back(host::Variant::i2(static_cast<std::int16_t>(entry.first)));
    if (!values.empty()) return values;
    auto lo = t.minValues.find(0), hi = t.maxValues.find(0);
    if (lo != t.minValues.end() && hi != t.maxValues.end()) {
        auto a = WholeOf(lo->second), b = WholeOf(hi->second);
        if (a && b && *b >= *a && *b - *a < 256) {
            for (std::int32_t i = *a; i <= *b; ++i) values.push_back(host::Variant::i2(static_cast<std::int16_t>(i)));
            return values;
        }
    }
    values.push_back(v.value);
    return values;
}

std::vector<std::size_t> LeastCover(std::size_t wanted, const std::vector<std::vector<std::size_t>>& brings) {
    std::vector<std::vector<std::size_t>> readers(wanted);
    std::size_t most = 1;  // the most items one candidate brings
    for (std::size_t ci = 0; ci < brings.size(); ++ci) {
        for (auto wi : brings[ci]) {
            if (wi < wanted && (readers[wi].empty() || readers[wi].back() != ci)) readers[wi].push_back(ci);
        }
        most = std::max(most, brings[ci].size());
    }
    // Items no candidate brings are left out of the search.
    std::vector<int> covered(wanted, 0);
    std::size_t open = 0;
    for (std::size_t i = 0; i < wanted; ++i) {
        if (readers[i].empty()) {
            covered[i] = 1;
        } else {
            ++open;
        }
    }
    std::vector<std::size_t> chosen, best;
    bool found = false;
    // The search stops looking for a smaller cover after this many steps
    // (the cover found first is complete; a table of this size never gets
    // near it).
    std::size_t budget = 2'000'000;
    auto bring = [&](std::size_t ci, int by) {
        for (auto wi : brings[ci]) {
            if (wi >= wanted) continue;
            if (by > 0 && covered[wi]++ == 0) --open;
            if (by < 0 && --covered[wi] == 0) ++open;
        }
    };
    std::function<void()> search = [&] {
        if (found && (budget == 0 || chosen.size() + (open + most - 1) / most >= best.size())) return;
        if (budget > 0) --budget;
        std::size_t pick = wanted;
        for (std::size_t i = 0; i < wanted; ++i) {
            if (covered[i] == 0 && (pick == wanted || readers[i].size() < readers[pick].size())) pick = i;
        }
        if (pick == wanted) {
            best = chosen;
            found = true;
            return;
        }
        if (found && chosen.size() + 1 >= best.size()) return;
        for (auto ci : readers[pick]) {
            chosen.push_back(ci);
            bring(ci, +1);
            search();
            bring(ci, -1);
            chosen.pop_back();
        }
    };
    search();
    std::sort(best.begin(), best.end());
    return best;
}

std::vector<const Exchange*> Cover(const std::vector<SetKey>& keys, const std::vector<Exchange>& exchanges) {
    // One key: the least cover is the first exchange that carries it.
    if (keys.size() == 1) {
        for (const auto& e : exchanges) {
            if (e.line == keys.front().line && std::find(e.carried.begin(), e.carried.end(), keys.front().name) != e.carried.end()) return {&e};
        }
        return {};
    }
    // Wanted key -> item number, looked up by a view of the name: nothing is
    // copied for each variable an exchange carries.
    using KeyView = std::pair<std::u16string_view, std::optional<std::int32_t>>;
    struct KeyHash {
        std::size_t operator()(const KeyView& k) const noexcept {
            return std::hash<std::u16string_view>{}(k.first) ^ (k.second ? static_cast<std::size_t>(*k.second) * 0x9e3779b97f4a7c15ULL : 0);
        }
    };
    std::unordered_map<KeyView, std::size_t, KeyHash> index;
    index.reserve(keys.size());
    for (const auto& k : keys) index.try_emplace(KeyView{k.name, k.line}, index.size());
    std::vector<std::vector<std::size_t>> brings(exchanges.size());
    std::vector<std::vector<std::size_t>> carriers(index.size());  // item number -> exchanges, in order
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        for (const auto& name : exchanges[i].carried) {
            auto it = index.find(KeyView{name, exchanges[i].line});
            if (it == index.end()) continue;
            if (std::find(brings[i].begin(), brings[i].end(), it->second) != brings[i].end()) continue;
            brings[i].push_back(it->second);
            carriers[it->second].push_back(i);
        }
    }
    const auto best = LeastCover(index.size(), brings);
    std::vector<bool> chosen(exchanges.size(), false), emitted(exchanges.size(), false);
    for (auto i : best) chosen[i] = true;
    std::vector<const Exchange*> out;
    for (const auto& k : keys) {
        for (std::size_t i : carriers[index.at(KeyView{k.name, k.line})]) {
            if (!chosen[i]) continue;
            if (!emitted[i]) {
                emitted[i] = true;
                out.push_back(&exchanges[i]);
            }
            break;
        }
    }
    return out;
}

void Planner::Tables::ExpandAt(Command& c, std::size_t position, bool order) {
    if (c.done.empty()) {
        c.done.assign(std::max<std::size_t>(1, c.values.size()), false);
        c.at.resize(c.done.size());
    }
    if (position >= c.done.size() || c.done[position]) return;
    c.done[position] = true;
    auto& description = *catalogue;
    const host::Variant value = c.values.empty() ? host::Variant() : c.values[position];
    Planner::Step step{c.number, {}};
    const instrument::CommandLayout* layout = nullptr;
    if (c.index && !value.isEmpty()) {
        step.index = std::make_pair(*c.index, value);
        layout = description.Layout(c.number, [&](const host::Text& name) { return name == *c.index ? value : HostValue(name); });
    } else {
        layout = description.Layout(c.number, [&](const host::Text& name) { return HostValue(name); });
    }
    if (layout) {
        std::vector<host::Text> request, reply;
        for (const auto& item : layout->request) {
            if (item.kind == instrument::FieldItem::Kind::Variable) request.push_back(item.variable);
        }
        for (const auto& item : layout->reply) {
            if (item.kind == instrument::FieldItem::Kind::Variable) reply.push_back(item.variable);
        }
        const auto key = KeyOf(step);
        requests[key] = request;
        replies[key] = reply;
        const auto& items = c.operation == instrument::kOperationRead ? reply : request;
        for (const auto& name : items) {
            if (name == u"response_code" || name == u"device_status") continue;
            if (c.index && name == *c.index) continue;
            c.at[position].emplace_back(name, step);
        }
    }
    if (order) Order(c);
}

void Planner::Tables::Order(Command& c) {
    // The steps in index value order.
    auto& list = c.operation == instrument::kOperationRead ? c.reads : c.writes;
    list.clear();
    for (const auto& steps : c.at) list.insert(list.end(), steps.begin(), steps.end());
    c.expanded = std::all_of(c.done.begin(), c.done.end(), [](bool d) { return d; });
}

void Planner::Tables::Expand(Command& c) {
    if (c.expanded) return;
    const std::size_t n = std::max<std::size_t>(1, c.values.size());
    for (std::size_t i = 0; i < n; ++i) ExpandAt(c, i, false);
    Order(c);
}

void Planner::Tables::ExpandFor(Command& c, const Step& step) {
    if (c.expanded) return;
    if (!step.index) return Expand(c);
    const auto wanted = refhost::FormatVariant(step.index->second);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        if (refhost::FormatVariant(c.values[i]) == wanted) return ExpandAt(c, i);
    }
}

void Planner::Tables::Need(const host::Text& variable, std::optional<std::int32_t> operation) {
    for (auto& c : commands) {
        if (c.expanded || (operation && c.operation != *operation)) continue;
        if (std::binary_search(c.plain.begin(), c.plain.end(), variable)) {
            Expand(c);
            continue;
        }
        // Only the index values whose element reaches the variable.
        for (const auto* array : c.arrays) {
            if (!std::binary_search(array->all.begin(), array->all.end(), variable)) continue;
            for (const auto& [index, reached] : array->elements) {
                if (!std::binary_search(reached.begin(), reached.end(), variable)) continue;
                for (std::size_t i = 0; i < c.values.size(); ++i) {
                    if (WholeOf(c.values[i]) == index) ExpandAt(c, i);
                }
            }
        }
    }
}

std::shared_ptr<Planner::Tables> BuildPlan(instrument::StartedHost& s, Scope scope) {
    auto t = std::make_shared<Planner::Tables>();
    auto& h = s.Host();
    auto* instrument = h.GetInstrument();
    auto* codec = instrument ? instrument->Codec() : nullptr;
    if (codec) {
        t->catalogue = &codec->Catalogue();
    } else {
        t->own = std::make_shared<instrument::Description>(s.DataModelRef());
        t->catalogue = t->own.get();
    }
    auto& description = *t->catalogue;
    // The index variables' values the layouts are computed under.
    t->indexVariables = description.IndexVariables();
    for (const auto& name : t->indexVariables) {
        auto v = h.Var(name);
        t->indexValues.push_back(v ? v->value : host::Variant());
    }
    const auto& arrays = description.ElementVariables();
    for (const auto& c : description.Commands()) {
        if (scope == Scope::Universal && !IsUniversalCommand(c.number)) continue;
        const std::int32_t op = c.operation;
        if (op != instrument::kOperationRead && op != instrument::kOperationWrite) continue;
        // The layout under the host's values tells the index variable of the
        // request; the values it can take come from its declaration.
        auto base = description.Layout(c.number, [&](const host::Text& name) { return t->HostValue(name); });
        if (!base) continue;
        Planner::Tables::Command command;
        command.number = c.number;
        command.operation = op;
        for (const auto& item : base->request) {
            if (item.index && item.kind == instrument::FieldItem::Kind::Variable) command.index = item.variable;
        }
        if (command.index) {
            if (const auto* info = description.Variable(*command.index)) {
                auto add = [&](std::int32_t v) {
                    command.values.push_back(v >= -32768 && v <= 32767 ? host::Variant::i2(static_cast<std::int16_t>(v))
                                                                       : host::Variant::i4(v));
                };
                for (auto v : info->indexValues) add(v);
                if (command.values.empty()) {
                    for (auto v : info->enumValues) add(v);
                }
            }
        }
        // What it may carry under some index value: what its layout carries
        // under the first index value, and every element of the arrays its
        // indexed items select from there (all arrays' when none is found).
        if (!command.values.empty()) {
            const host::Variant first = command.values.front();
            auto layout = description.Layout(c.number, [&](const host::Text& name) { return name == *command.index ? first : t->HostValue(name); });
            std::vector<host::Text> carried;
            for (const auto& l : {base, layout}) {
                if (!l) continue;
                for (const auto* list : {&l->request, &l->reply}) {
                    for (const auto& item : *list) {
                        if (item.kind == instrument::FieldItem::Kind::Variable) carried.push_back(item.variable);
                    }
                }
            }
            const auto at = WholeOf(first);
            for (const auto& array : arrays) {
                auto element = at ? array.elements.find(*at) : array.elements.end();
                if (element == array.elements.end()) continue;
                const bool selects = std::any_of(carried.begin(), carried.end(), [&](const host::Text& name) {
                    return std::binary_search(element->second.begin(), element->second.end(), name);
                });
                if (selects) command.arrays.push_back(&array);
            }
            if (command.arrays.empty()) {
                for (const auto& array : arrays) command.arrays.push_back(&array);
            }
            // What the first index value's element brings is no plain item.
            for (const auto& name : carried) {
                const bool element = std::any_of(command.arrays.begin(), command.arrays.end(), [&](const auto* array) {
                    auto e = at ? array->elements.find(*at) : array->elements.end();
                    return e != array->elements.end() && std::binary_search(e->second.begin(), e->second.end(), name);
                });
                if (!element) command.plain.push_back(name);
            }
            std::sort(command.plain.begin(), command.plain.end());
            command.plain.erase(std::unique(command.plain.begin(), command.plain.end()), command.plain.end());
        }
        t->commands.push_back(std::move(command));
        // A command without index values is planned now: one step.
        if (t->commands.back().values.empty()) t->Expand(t->commands.back());
    }
    return t;
}

Planner::Planner(instrument::StartedHost& s, Scope scope) : s_(s), scope_(scope) {
    if (auto* demand = dynamic_cast<OnDemand*>(s.Host().GetValueSource())) {
        t_ = demand->Plan(scope);
    } else {
        t_ = BuildPlan(s, scope);
    }
}

std::vector<Planner::Step> Planner::ReadsFor(const std::vector<host::Text>& variables, std::vector<host::Text>* unreadable,
                                             const std::vector<Step>& done) const {
    for (const auto& v : variables) t_->Need(v, instrument::kOperationRead);
    // Each asked name's position, and for each the read steps that carry it.
    std::unordered_map<host::Text, std::size_t> asked;
    for (const auto& v : variables) asked.try_emplace(v, asked.size());
    std::vector<std::vector<const Step*>> carriers(asked.size());
    for (const auto& c : t_->commands) {
        for (const auto& [name, step] : c.reads) {
            if (auto a = asked.find(name); a != asked.end()) carriers[a->second].push_back(&step);
        }
    }
    // The wanted ones, in the order asked: readable, and not brought by a
    // step done already.
    std::vector<host::Text> wanted;
    std::unordered_map<host::Text, std::size_t> wantedAt;
    for (const auto& v : variables) {
        const std::size_t a = asked.at(v);
        if (wantedAt.count(v)) continue;
        const auto& readers = carriers[a];
        if (readers.empty()) {
            if (unreadable && std::find(unreadable->begin(), unreadable->end(), v) == unreadable->end()) unreadable->push_back(v);
            continue;
        }
        const bool brought = std::any_of(readers.begin(), readers.end(), [&](const Step* step) {
            return std::find(done.begin(), done.end(), *step) != done.end();
        });
        if (!brought && wantedAt.try_emplace(v, wanted.size()).second) wanted.push_back(v);
    }
    // The reads in declaration order, each with the wanted variables it
    // brings. A command lists the variables of one step together: the step
    // met last is looked at first.
    std::vector<Step> candidates;
    std::size_t last = 0;
    std::vector<std::vector<std::size_t>> brings;  // candidate -> wanted indices
    for (const auto& c : t_->commands) {
        for (const auto& [name, step] : c.reads) {
            auto w = wantedAt.find(name);
            if (w == wantedAt.end()) continue;
            const auto wi = w->second;
            if (candidates.empty() || !(candidates[last] == step)) {
                last = static_cast<std::size_t>(std::find(candidates.begin(), candidates.end(), step) - candidates.begin());
                if (last == candidates.size()) {
                    candidates.push_back(step);
                    brings.emplace_back();
                }
            }
            auto& b = brings[last];
            if (std::find(b.begin(), b.end(), wi) == b.end()) b.push_back(wi);
        }
    }
    // The fewest reads that bring every wanted variable.
    const auto best = LeastCover(wanted.size(), brings);
    std::vector<Step> steps;
    for (auto ci : best) steps.push_back(candidates[ci]);
    return steps;
}

std::vector<Planner::Step> Planner::ReadersOf(const host::Text& variable) const {
    t_->Need(variable, instrument::kOperationRead);
    std::vector<Step> out;
    for (const auto& c : t_->commands) {
        for (const auto& [name, step] : c.reads) {
            if (name == variable && std::find(out.begin(), out.end(), step) == out.end()) out.push_back(step);
        }
    }
    return out;
}

bool Planner::Carries(const host::Text& variable) const {
    t_->Need(variable);
    auto is = [&](const auto& r) { return r.first == variable; };
    for (const auto& c : t_->commands) {
        if (std::any_of(c.reads.begin(), c.reads.end(), is) || std::any_of(c.writes.begin(), c.writes.end(), is)) return true;
    }
    return false;
}

std::optional<Planner::Step> Planner::WriteFor(const host::Text& variable) const {
    t_->Need(variable, instrument::kOperationWrite);
    for (const auto& c : t_->commands) {
        for (const auto& [v, step] : c.writes) {
            if (v == variable) return step;
        }
    }
    return std::nullopt;
}

std::vector<host::Text> Planner::RequestOf(const Step& step) const {
    for (auto& c : t_->commands) {
        if (c.number == step.command) t_->ExpandFor(c, step);
    }
    auto it = t_->requests.find(KeyOf(step));
    return it == t_->requests.end() ? std::vector<host::Text>() : it->second;
}

std::vector<host::Text> Planner::ReplyOf(const Step& step) const {
    for (auto& c : t_->commands) {
        if (c.number == step.command) t_->ExpandFor(c, step);
    }
    auto it = t_->replies.find(KeyOf(step));
    return it == t_->replies.end() ? std::vector<host::Text>() : it->second;
}

std::vector<host::Text> Planner::Readable() const {
    if (!t_->readable) {
        t_->NeedAll(instrument::kOperationRead);
        std::vector<host::Text> readable;
        for (const auto& c : t_->commands) {
            for (const auto& [name, step] : c.reads) {
                if (std::find(readable.begin(), readable.end(), name) == readable.end()) readable.push_back(name);
            }
        }
        t_->readable = std::move(readable);
    }
    return *t_->readable;
}

const std::vector<Exchange>& Planner::Exchanges(std::int32_t operation) const {
    auto& slot = operation == instrument::kOperationRead ? t_->readExchanges : t_->writeExchanges;
    if (slot) return *slot;
    slot.emplace();
    auto& h = s_.Host();
    if (!t_->catalogue) return *slot;
    auto& description = *t_->catalogue;
    auto hostValue = [&h](const host::Text& name) {
        auto v = h.Var(name);
        return v ? v->value : host::Variant();
    };
    for (const auto& c : description.Commands()) {
        if (scope_ == Scope::Universal && !IsUniversalCommand(c.number)) continue;
        if (c.operation != operation) continue;
        // The selection variables of the request under the host's values,
        // and the values each can take.
        auto base = description.Layout(c.number, hostValue);
        if (!base) continue;
        std::vector<host::Text> selectors;
        std::vector<std::vector<host::Variant>> choices;
        std::vector<bool> isLine;
        for (const auto& item : base->request) {
            if (item.kind != instrument::FieldItem::Kind::Variable) continue;
            auto v = h.Var(item.variable);
            if (!v || !v->varType || std::find(selectors.begin(), selectors.end(), item.variable) != selectors.end()) continue;
            const bool line = description.IsLineSelector(item.variable);
            if (!item.index && !line) continue;
            selectors.push_back(item.variable);
            choices.push_back(SelectionValues(*v));
            isLine.push_back(line);
        }
        std::size_t combinations = 1;
        for (const auto& values : choices) combinations = std::min(kMostCombinations, combinations * std::max<std::size_t>(1, values.size()));
        for (std::size_t n = 0; n < combinations; ++n) {
            Exchange e;
            e.command = c.name;
            e.number = c.number;
            e.operation = c.operation;
            std::size_t rest = n;
            for (std::size_t i = 0; i < selectors.size(); ++i) {
                const auto& values = choices[i];
                const host::Variant value = values.empty() ? host::Variant() : values[rest % values.size()];
                rest /= std::max<std::size_t>(1, values.size());
                e.selection.emplace_back(selectors[i], value);
                if (isLine[i]) e.line = WholeOf(value);
            }
            // The layout under the selection's values, passed to the
            // description (the host's values are not touched).
            auto layout = description.Layout(c.number, [&](const host::Text& name) {
                for (const auto& [selector, value] : e.selection) {
                    if (selector == name) return value;
                }
                return hostValue(name);
            });
            if (!layout) continue;
            const auto& list = operation == instrument::kOperationRead ? layout->reply : layout->request;
            // A reply begins with the response code and the device status.
            const std::size_t first = operation == instrument::kOperationRead ? 2 : 0;
            for (std::size_t i = first; i < list.size(); ++i) {
                const auto& item = list[i];
                if (item.kind != instrument::FieldItem::Kind::Variable || !h.Var(item.variable)) continue;
                if (std::find(selectors.begin(), selectors.end(), item.variable) != selectors.end()) continue;
                if (std::find(e.carried.begin(), e.carried.end(), item.variable) == e.carried.end()) e.carried.push_back(item.variable);
            }
            if (!e.carried.empty()) slot->push_back(std::move(e));
        }
    }
    return *slot;
}

std::vector<host::Text> Planner::RefreshAfter(const std::vector<host::Text>& written) const {
    std::vector<host::Text> out;
    auto* instrument = s_.Host().GetInstrument();
    auto* codec = instrument ? instrument->Codec() : nullptr;
    if (!codec) return out;
    // Asked in the codec's own host: nothing computed in the session's.
    for (const auto& relation : codec->Catalogue().RefreshRelations()) {
        bool triggered = false;
        for (const auto& t : relation.triggers) triggered = triggered || std::find(written.begin(), written.end(), t) != written.end();
        if (!triggered) continue;
        for (const auto& d : relation.dependents) {
            if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
        }
    }
    return out;
}

std::vector<Exchange> Exchanges(instrument::StartedHost& s, std::int32_t operation) { return Planner(s).Exchanges(operation); }

std::pair<std::int32_t, std::int32_t> SendStep(instrument::StartedHost& s, const Planner::Step& step) {
    auto* instrument = s.Host().GetInstrument();
    if (!instrument) throw LinkFailed("no instrument");
    refhost::Selection selection;
    if (step.index) selection.push_back(*step.index);
    refhost::RefHost::SelectionScope scope(s.Host(), step.index ? &selection : nullptr);
    if (auto* demand = ValuesOf(s)) demand->Stepped();
    return instrument->Send(s.Host(), step.command);
}

}  // namespace kvx::session
