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
};

namespace {

std::pair<std::int32_t, std::string> KeyOf(const Planner::Step& step) {
    return {step.command, step.index ? refhost::FormatVariant(step.index->second) : std::string()};
}

}  // namespace

std::shared_ptr<const Planner::Tables> BuildPlan(refhost::Session& s, Scope scope) {
    auto t = std::make_shared<Planner::Tables>();
    auto& h = s.Host();
    auto* instrument = h.GetInstrument();
    auto* codec = instrument ? instrument->Codec() : nullptr;
    if (!codec) return t;
    auto& description = codec->Catalogue();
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
    std::vector<std::vector<std::size_t>> readers;  // wanted index -> candidates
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
    readers.resize(wanted.size());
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
        if (std::find(brings[ci].begin(), brings[ci].end(), wi) == brings[ci].end()) {
            brings[ci].push_back(wi);
            readers[wi].push_back(ci);
        }
    }
    // The fewest reads that bring every wanted variable: a search that
    // settles first the variable with the fewest reads bringing it (most
    // have one), and gives up a branch that cannot beat the best found.
    std::vector<int> covered(wanted.size(), 0);
    std::vector<std::size_t> chosen, best;
    bool found = false;
    std::function<void()> search = [&] {
        if (found && chosen.size() >= best.size()) return;
        std::size_t pick = wanted.size();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (covered[i] == 0 && (pick == wanted.size() || readers[i].size() < readers[pick].size())) pick = i;
        }
        if (pick == wanted.size()) {
            best = chosen;
            found = true;
            return;
        }
        if (found && chosen.size() + 1 >= best.size()) return;
        for (auto ci : readers[pick]) {
            chosen.push_back(ci);
            for (auto wi : brings[ci]) ++covered[wi];
            search();
            for (auto wi : brings[ci]) --covered[wi];
            chosen.pop_back();
        }
    };
    search();
    std::sort(best.begin(), best.end());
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
