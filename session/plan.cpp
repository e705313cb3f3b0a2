#include "session/plan.hpp"

#include <algorithm>
#include <functional>

#include "instrument/codec.hpp"
#include "session/on_demand.hpp"

namespace kvx::session {

struct Planner::Tables {
    std::vector<std::pair<host::Text, Step>> reads, writes;  // variable -> step, first declared first
    std::map<std::pair<std::int32_t, std::string>, std::vector<host::Text>> requests, replies;
    std::vector<host::Text> readable;
    // The description the plan was made from: the instrument's, or for a
    // session with none (a set at the desk) one of its own.
    refhost::Description* catalogue = nullptr;
    std::shared_ptr<refhost::Description> own;
    // Worked out on first use (Planner::Exchanges): reads, writes.
    mutable std::optional<std::vector<Exchange>> readExchanges, writeExchanges;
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
    std::map<SetKey, std::size_t> index;  // wanted key -> item number
    for (const auto& k : keys) index.try_emplace(k, index.size());
    std::vector<std::vector<std::size_t>> brings(exchanges.size());
    std::map<SetKey, std::vector<std::size_t>> carriers;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        for (const auto& k : exchanges[i].Keys()) {
            auto it = index.find(k);
            if (it == index.end()) continue;
            if (std::find(brings[i].begin(), brings[i].end(), it->second) != brings[i].end()) continue;
            brings[i].push_back(it->second);
            carriers[k].push_back(i);
        }
    }
    const auto best = LeastCover(index.size(), brings);
    std::vector<bool> chosen(exchanges.size(), false), emitted(exchanges.size(), false);
    for (auto i : best) chosen[i] = true;
    std::vector<const Exchange*> out;
    for (const auto& k : keys) {
        auto it = carriers.find(k);
        if (it == carriers.end()) continue;
        for (std::size_t i : it->second) {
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

std::shared_ptr<const Planner::Tables> BuildPlan(refhost::Session& s, Scope scope) {
    auto t = std::make_shared<Planner::Tables>();
    auto& h = s.Host();
    auto* instrument = h.GetInstrument();
    auto* codec = instrument ? instrument->Codec() : nullptr;
    if (codec) {
        t->catalogue = &codec->Catalogue();
    } else {
        t->own = std::make_shared<refhost::Description>(s.DataModelRef());
        t->catalogue = t->own.get();
    }
    auto& description = *t->catalogue;
    for (const auto& c : description.Commands()) {
        if (scope == Scope::Universal && !IsUniversalCommand(c.number)) continue;
        const std::int32_t op = c.operation;
        if (op != refhost::kOperationRead && op != refhost::kOperationWrite) continue;
        // The layout under the host's values tells the index variable of the
        // request; the values it can take come from its declaration.
        auto hostValue = [&h](const host::Text& name) {
            auto v = h.Var(name);
            return v ? v->value : host::Variant();
        };
        auto base = description.Layout(c.number, hostValue);
        if (!base) continue;
        std::optional<host::Text> index;
        for (const auto& item : base->request) {
            if (item.index && item.kind == refhost::FieldItem::Kind::Variable) index = item.variable;
        }
        std::vector<host::Variant> values;
        if (index) {
            if (const auto* info = description.Variable(*index)) {
                auto add = [&](std::int32_t v) {
                    values.push_back(v >= -32768 && v <= 32767 ? host::Variant::i2(static_cast<std::int16_t>(v)) : host::Variant::i4(v));
                };
                for (auto v : info->indexValues) add(v);
                if (values.empty()) {
                    for (auto v : info->enumValues) add(v);
                }
            }
        }
        if (values.empty()) values.emplace_back();
        for (const auto& value : values) {
            Planner::Step step{c.number, {}};
            std::optional<refhost::CommandLayout> layout;
            if (index && !value.isEmpty()) {
                step.index = std::make_pair(*index, value);
                layout = description.Layout(c.number, [&](const host::Text& name) { return name == *index ? value : hostValue(name); });
            } else {
                layout = base;
            }
            if (!layout) continue;
            std::vector<host::Text> request, reply;
            for (const auto& item : layout->request) {
                if (item.kind == refhost::FieldItem::Kind::Variable) request.push_back(item.variable);
            }
            for (const auto& item : layout->reply) {
                if (item.kind == refhost::FieldItem::Kind::Variable) reply.push_back(item.variable);
            }
            const auto key = KeyOf(step);
            t->requests[key] = request;
            t->replies[key] = reply;
            const auto& items = op == refhost::kOperationRead ? reply : request;
            for (const auto& name : items) {
                if (name == u"response_code" || name == u"device_status") continue;
                if (index && name == *index) continue;
                (op == refhost::kOperationRead ? t->reads : t->writes).emplace_back(name, step);
                if (op == refhost::kOperationRead && std::find(t->readable.begin(), t->readable.end(), name) == t->readable.end()) {
                    t->readable.push_back(name);
                }
            }
        }
    }
    return t;
}

Planner::Planner(refhost::Session& s, Scope scope) : s_(s), scope_(scope) {
    if (auto* demand = dynamic_cast<OnDemand*>(s.Host().GetValueSource())) {
        t_ = demand->Plan(scope);
    } else {
        t_ = BuildPlan(s, scope);
    }
}

std::vector<Planner::Step> Planner::ReadsFor(const std::vector<host::Text>& variables, std::vector<host::Text>* unreadable,
                                             const std::vector<Step>& done) const {
    const auto& reads_ = t_->reads;
    // The reads in declaration order, each with the wanted variables it brings.
    std::vector<Step> candidates;
    std::vector<std::vector<std::size_t>> brings;  // candidate -> wanted indices
    std::vector<host::Text> wanted;
    for (const auto& v : variables) {
        if (std::find(wanted.begin(), wanted.end(), v) != wanted.end()) continue;
        bool readable = false, brought = false;
        for (const auto& [name, step] : reads_) {
            if (name != v) continue;
            readable = true;
            brought = brought || std::find(done.begin(), done.end(), step) != done.end();
        }
        if (!readable) {
            if (unreadable && std::find(unreadable->begin(), unreadable->end(), v) == unreadable->end()) unreadable->push_back(v);
            continue;
        }
        if (!brought) wanted.push_back(v);
    }
    for (const auto& [name, step] : reads_) {
        auto w = std::find(wanted.begin(), wanted.end(), name);
        if (w == wanted.end()) continue;
        const auto wi = static_cast<std::size_t>(w - wanted.begin());
        auto c = std::find(candidates.begin(), candidates.end(), step);
        const auto ci = static_cast<std::size_t>(c - candidates.begin());
        if (c == candidates.end()) {
            candidates.push_back(step);
            brings.emplace_back();
        }
        if (std::find(brings[ci].begin(), brings[ci].end(), wi) == brings[ci].end()) brings[ci].push_back(wi);
    }
    // The fewest reads that bring every wanted variable.
    const auto best = LeastCover(wanted.size(), brings);
    std::vector<Step> steps;
    for (auto ci : best) steps.push_back(candidates[ci]);
    return steps;
}

std::vector<Planner::Step> Planner::ReadersOf(const host::Text& variable) const {
    std::vector<Step> out;
    for (const auto& [name, step] : t_->reads) {
        if (name == variable && std::find(out.begin(), out.end(), step) == out.end()) out.push_back(step);
    }
    return out;
}

bool Planner::Carries(const host::Text& variable) const {
    auto is = [&](const auto& r) { return r.first == variable; };
    return std::any_of(t_->reads.begin(), t_->reads.end(), is) || std::any_of(t_->writes.begin(), t_->writes.end(), is);
}

std::optional<Planner::Step> Planner::WriteFor(const host::Text& variable) const {
    for (const auto& [v, step] : t_->writes) {
        if (v == variable) return step;
    }
    return std::nullopt;
}

std::vector<host::Text> Planner::RequestOf(const Step& step) const {
    auto it = t_->requests.find(KeyOf(step));
    return it == t_->requests.end() ? std::vector<host::Text>() : it->second;
}

std::vector<host::Text> Planner::ReplyOf(const Step& step) const {
    auto it = t_->replies.find(KeyOf(step));
    return it == t_->replies.end() ? std::vector<host::Text>() : it->second;
}

std::vector<host::Text> Planner::Readable() const { return t_->readable; }

const std::vector<Exchange>& Planner::Exchanges(std::int32_t operation) const {
    auto& slot = operation == refhost::kOperationRead ? t_->readExchanges : t_->writeExchanges;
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
            if (item.kind != refhost::FieldItem::Kind::Variable) continue;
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
            const auto& list = operation == refhost::kOperationRead ? layout->reply : layout->request;
            // A reply begins with the response code and the device status.
            const std::size_t first = operation == refhost::kOperationRead ? 2 : 0;
            for (std::size_t i = first; i < list.size(); ++i) {
                const auto& item = list[i];
                if (item.kind != refhost::FieldItem::Kind::Variable || !h.Var(item.variable)) continue;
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

std::vector<Exchange> Exchanges(refhost::Session& s, std::int32_t operation) { return Planner(s).Exchanges(operation); }

std::pair<std::int32_t, std::int32_t> SendStep(refhost::Session& s, const Planner::Step& step) {
    auto* instrument = s.Host().GetInstrument();
    if (!instrument) throw LinkFailed("no instrument");
    refhost::Selection selection;
    if (step.index) selection.push_back(*step.index);
    refhost::RefHost::SelectionScope scope(s.Host(), step.index ? &selection : nullptr);
    if (auto* demand = ValuesOf(s)) demand->Stepped();
    return instrument->Send(s.Host(), step.command);
}

}  // namespace kvx::session
