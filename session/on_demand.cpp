/*
 * Keeps a state for each variable that says whether the value the host holds can still be used,
 * and sends a read when a wanted one cannot. Asked fetches a single variable as it is asked for,
 * and Ensure plans the reads for a list. Both depend on Exchanged, which takes in a reply and
 * updates the entries; assignments, given values and writes change the same entries. The free
 * functions at the end put such a source on a session's host and find it there again.
 */
#include "session/on_demand.hpp"

#include <algorithm>

#include "instrument/codec.hpp"
#include "instrument/description.hpp"

namespace kvx::session {

namespace {

constexpr std::int32_t kConfigurationChangedBit = 0x40;

bool Contains(const std::vector<host::Text>& list, const host::Text& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool IsStatus(const host::Text& name) { return name == u"response_code" || name == u"device_status"; }

}  // namespace

OnDemand::OnDemand(instrument::StartedHost& session, Scope scope) : s_(session), scope_(scope) {}

std::string OnDemand::PlanKey() const {
    std::string key;
    auto* instrument = s_.Host().GetInstrument();
    auto* codec = instrument ? instrument->Codec() : nullptr;
    if (!codec) return key;
    for (const auto& name : codec->Catalogue().IndexVariables()) {
        auto v = s_.Host().Var(name);
        key += refhost::FormatVariant(v ? v->value : host::Variant());
        // The separator keeps the values 1 and 23 from giving the same key as 12 and 3.
        key += '\x1f';
    }
    return key;
}

std::shared_ptr<Planner::Tables> OnDemand::Plan(Scope scope) {
    auto key = PlanKey();
    auto& cached = plans_[scope];
    // The plan is built again when an index variable has changed. The null test is needed too,
    // because without a codec the key is empty and would match a slot never filled.
    if (!cached.tables || cached.key != key) {
        cached.tables = BuildPlan(s_, scope);
        cached.key = std::move(key);
    }
    return cached.tables;
}

std::string OnDemand::LineOf(const std::vector<host::Text>& request, const std::optional<host::Text>& index) const {
    std::string line;
    for (const auto& name : request) {
        // The index is left out, so a request of the index alone gives an empty line, which Fresh
        // takes as good for any line.
        if (index && name == *index) continue;
        line += refhost::FormatVariant(s_.Host().ValueForExchange(name));
        line += '\x1f';
    }
    return line;
}

bool OnDemand::Fresh(const host::Text& variable) {
    auto it = entries_.find(variable);
    if (it == entries_.end()) return false;
    const Entry& e = it->second;
    // A read must not replace a given or assigned value, and an unreadable one would be asked for
    // in vain, so none of these leads to a read.
    if (e.state == State::Given || e.state == State::Unreadable || e.state == State::Assigned) return true;
    if (e.state != State::Read && e.state != State::Written) return false;
    if (e.line.empty()) return true;
    // A value of one line of a table is fresh for that line only.
    Planner planner(s_, scope_);
    auto readers = planner.ReadersOf(variable);
    if (readers.empty()) return true;
    const auto& step = readers.front();
    // Exchanged stored this text in the same form. A value read with the selector at 2 is no
    // longer fresh once the selector is 3.
    return LineOf(planner.RequestOf(step), step.index ? std::optional<host::Text>(step.index->first) : std::nullopt) == e.line;
}

void OnDemand::Asked(const host::Text& variable) {
    // Recording comes before the pause test, so a name is noted, once, even when no read may be
    // sent.
    if (recording_ && std::find(recording_->begin(), recording_->end(), variable) == recording_->end()) recording_->push_back(variable);
    // Taking in a reply can itself ask for values, and that must not start another exchange.
    if (paused_ || inExchange_) return;
    if (Fresh(variable)) return;
    Planner planner(s_, scope_);
    auto readers = planner.ReadersOf(variable);
    if (readers.empty()) {
        entries_[variable].state = State::Unreadable;
        return;
    }
    // The first declared read that brings it; what else it brings is held too.
    SendStep(s_, readers.front());
    ++sentOnDemand_;
    ++least_;
    // The entry is looked up after the send, because taking in the reply changes its state.
    auto& e = entries_[variable];
    if (e.state != State::Read && e.state != State::Written) e.state = State::Unreadable;  // refused: not asked again
}

std::vector<Planner::Step> OnDemand::Ensure(const std::vector<host::Text>& names, std::size_t* least) {
    std::vector<host::Text> wanted;
    for (const auto& n : names) {
        if (!Fresh(n) && !Contains(wanted, n)) wanted.push_back(n);
    }
    Planner planner(s_, scope_);
    // All stale names are planned together, so that one read can serve several of them; duplicates
    // were dropped above.
    auto steps = planner.ReadsFor(wanted);
    if (least) *least = steps.size();
    least_ += steps.size();
    for (const auto& step : steps) {
        SendStep(s_, step);
        ++sentOnDemand_;
    }
    return steps;
}

void OnDemand::Exchanged(const Exchange& x) {
    ++exchanges_;
    if (!x.complete) return;  // an error reply carries no values
    inExchange_ = true;
    // Clears the flag on every way out, also when an exception leaves; otherwise Asked would send
    // nothing more.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{inExchange_};
    const auto now = std::chrono::system_clock::now();
    const auto* selection = s_.Host().CurrentSelection();
    std::optional<host::Text> index;
    if (selection && !selection->empty()) index = selection->front().first;
    const bool read = x.operation == instrument::kOperationRead;
    // Only a read remembers its line. Values from a write or command keep an empty one.
    const std::string line = read ? LineOf(x.request, index) : std::string();
    for (const auto& name : x.reply) {
        if (IsStatus(name) || (index && name == *index)) continue;
        auto& e = entries_[name];
        if (e.state == State::Given) continue;
        // Written means that the command sent the variable and the reply carried it back; whatever
        // else the reply brings counts as read.
        e.state = !read && Contains(x.request, name) ? State::Written : State::Read;
        e.when = now;
        e.line = line;
    }
    if (!read) {
        // What the command wrote and its reply does not carry, and what the
        // refresh relations name, is no longer what the host holds.
        std::vector<host::Text> written, stale;
        for (const auto& name : x.request) {
            if (IsStatus(name) || (index && name == *index)) continue;
            written.push_back(name);
            if (!Contains(x.reply, name)) stale.push_back(name);
        }
        for (const auto& name : Planner(s_, scope_).RefreshAfter(written)) {
            if (!Contains(x.reply, name)) stale.push_back(name);
        }
        MakeStale(stale);
    }
    // The configuration-changed bit turning on in the answer to a read means
    // another master changed the instrument: nothing held is sure any more.
    // After our own write or command it is expected.
    const bool changed = (x.deviceStatus & kConfigurationChangedBit) != 0;
    // The bit must have been seen off before, so the first exchange cannot set this off, nor can a
    // bit that stays on. Values in this very reply are new and are kept.
    if (read && changed && lastConfigChanged_ && !*lastConfigChanged_) {
        for (auto& [name, e] : entries_) {
            if ((e.state == State::Read || e.state == State::Written) && !Contains(x.reply, name)) e.state = State::Stale;
        }
    }
    // Stored after writes as well, so that a bit turned on by our own command is not taken for
    // another master's change at the next read.
    lastConfigChanged_ = changed;
}

void OnDemand::Assigned(const host::Text& variable) {
    auto& e = entries_[variable];
    if (e.state != State::Given) e.state = State::Assigned;
}

OnDemand::Entry OnDemand::EntryOf(const host::Text& variable) const {
    auto it = entries_.find(variable);
    return it == entries_.end() ? Entry{} : it->second;
}

void OnDemand::Given(const host::Text& variable) {
    // The strongest state: replies, assignments and staleness all leave it as it is.
    entries_[variable].state = State::Given;
    s_.Host().Pin(variable);
}

void OnDemand::MakeStale(const std::vector<host::Text>& variables) {
    for (const auto& name : variables) {
        auto it = entries_.find(name);
        if (it != entries_.end() && it->second.state != State::Given) it->second.state = State::Stale;
    }
}

void OnDemand::MakeAllStale() {
    for (auto& [name, e] : entries_) {
        // A variable never read has no value that could go stale.
        if (e.state != State::Given && e.state != State::NotRead) e.state = State::Stale;
    }
}

// Null when the host has no value source or one of another type; Want and WantEvery then send
// nothing.
OnDemand* ValuesOf(instrument::StartedHost& session) { return dynamic_cast<OnDemand*>(session.Host().GetValueSource()); }

std::vector<Planner::Step> Want(instrument::StartedHost& session, const std::vector<host::Text>& names, std::size_t* least) {
    auto* demand = ValuesOf(session);
    if (!demand) {
        if (least) *least = 0;
        return {};
    }
    return demand->Ensure(names, least);
}

std::vector<Planner::Step> WantEvery(instrument::StartedHost& session, std::size_t* least) {
    auto* demand = ValuesOf(session);
    if (!demand) {
        if (least) *least = 0;
        return {};
    }
    return demand->Ensure(Planner(session, demand->GetScope()).Readable(), least);
}

void PrepareHeld(instrument::StartedHost& session) {
    // The named object holds the pause until Prepare has returned or thrown; a temporary would end
    // it before the call.
    OnDemand::Pause pause(ValuesOf(session));
    session.Prepare();
}

OnDemand& ReadOnDemand(instrument::StartedHost& session, Scope scope) {
    auto demand = std::make_shared<OnDemand>(session, scope);
    session.Host().SetValueSource(demand);
    // After the return this function no longer shares ownership, so the reference is good only
    // while the host keeps the source.
    return *demand;
}

}  // namespace kvx::session
