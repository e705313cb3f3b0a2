// Values on demand: a value is read when it is first wanted (by the
// component asking it, or by what is shown), with the one exchange that
// carries it, and held until something makes it stale: a write (its refresh
// targets, what its reply does not carry), a command a method sends, or the
// configuration-changed bit from another master. A refused value sends
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "instrument/simulator.hpp"
#include "session/cancel.hpp"
#include "session/on_demand.hpp"
#include "session/operations.hpp"
#include "session/present.hpp"
#include "session/start.hpp"
#include "shell/server.hpp"
#include "counting_instrument.hpp"

namespace kvx {
namespace {

using refhost::Utf16;
using State = session::OnDemand::State;

using Counting = testing_support::CountingInstrument;

struct Live {
    std::unique_ptr<instrument::StartedHost> s;
    instrument::SimulatedInstrument* sim = nullptr;
    std::shared_ptr<Counting> counting;
    session::OnDemand* demand = nullptr;

    explicit Live(session::StartOptions o = {}) {
        s = session::Start(shell::MakeDataModel(), o);
        sim = dynamic_cast<instrument::SimulatedInstrument*>(s->Host().GetInstrument());
        counting = std::make_shared<Counting>(s->Host().InstrumentRef());
        demand = session::ValuesOf(*s);
    }
    // The component asking a value, as a rule or a method body does.
    host::Variant Ask(const char16_t* name) { return s->Host().Var(name)->Value(); }
    void Count() { s->Host().SetInstrument(counting); }
    State StateOf(const char16_t* name) const { return demand->EntryOf(name).state; }
};

TEST(OnDemand, NothingIsReadAtStart) {
    Live l;
    ASSERT_NE(l.demand, nullptr);
    EXPECT_EQ(l.demand->Exchanges(), 0u);
    EXPECT_EQ(l.StateOf(u"tag"), State::NotRead);
}

TEST(OnDemand, AValueAskedIsReadOnceWithWhatItsExchangeBrings) {
    Live l;
    l.Count();
    auto first = l.Ask(u"tag");
    ASSERT_EQ(l.counting->sent.size(), 1u);
    EXPECT_EQ(l.StateOf(u"tag"), State::Read);
    EXPECT_FALSE(first.isEmpty());
    // Asked again, and a value the same reply carried: nothing is sent.
    l.Ask(u"tag");
    l.Ask(u"descriptor");
    EXPECT_EQ(l.counting->sent.size(), 1u);
    EXPECT_EQ(l.StateOf(u"descriptor"), State::Read);
}

TEST(OnDemand, ManyValuesWantedAtOnceAreReadAsTheirLeastCover) {
    Live l;
    l.Count();
    std::size_t least = 0;
    auto steps = session::Want(*l.s, {u"tag", u"descriptor", u"date", u"message"}, &least);
    EXPECT_EQ(steps.size(), least);
    EXPECT_EQ(l.counting->sent.size(), least);
    // Wanted again: all held.
    EXPECT_TRUE(session::Want(*l.s, {u"tag", u"descriptor", u"date", u"message"}).empty());
    EXPECT_EQ(l.counting->sent.size(), least);
}

// sensor_type_1 triggers a refresh relation; written with the value the
// instrument holds, so that nothing else about the instrument changes.
std::string Current(Live& l, const char16_t* name) {
    double number = 0;
    EXPECT_TRUE(l.Ask(name).toNumber(number));
    return std::to_string(static_cast<long long>(number));
}

// An interrupt that arrives while the first write is under way: that write
// is finished and reported, the next is not sent, nothing is read again.
TEST(OnDemand, AWriteInterruptedStopsBeforeTheNextWriteCommand) {
    Live l;
    session::Planner planner(*l.s);
    const auto tagWrite = planner.WriteFor(u"tag");
    const auto pollingWrite = planner.WriteFor(u"polling_address");
    ASSERT_TRUE(tagWrite && pollingWrite);
    ASSERT_NE(tagWrite->command, pollingWrite->command);
    // Asked for before the writes, so that only writes are sent below.
    session::Want(*l.s, planner.RequestOf(*tagWrite));
    session::Want(*l.s, planner.RequestOf(*pollingWrite));
    session::Cancellation cancel;
    struct Interrupting : Counting {
        Interrupting(std::shared_ptr<refhost::Instrument> inner, session::Cancellation& cancel)
            : Counting(std::move(inner)), cancel_(cancel) {}
        std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& h, std::int32_t command) override {
            auto r = Counting::Send(h, command);
            cancel_.Request(SIGHUP);
            return r;
        }
        session::Cancellation& cancel_;
    };
    auto instrument = std::make_shared<Interrupting>(l.s->Host().InstrumentRef(), cancel);
    l.s->Host().SetInstrument(instrument);
    auto report = session::WriteVariables(*l.s, planner, {{u"tag", "STOPPED"}, {u"polling_address", "0"}}, "en", cancel);
    EXPECT_TRUE(report.interrupted);
    EXPECT_FALSE(report.failure);
    ASSERT_EQ(report.written.size(), 1u);
    EXPECT_EQ(report.written.front().name, u"tag");
    EXPECT_EQ(report.notWritten, std::vector<host::Text>{u"polling_address"});
    EXPECT_EQ(instrument->sent, std::vector<std::int32_t>{tagWrite->command});
    EXPECT_TRUE(report.refreshed.empty());
}

TEST(OnDemand, AWriteMakesItsRefreshTargetsStaleAndTheyAreReadAgainWhenAsked) {
    Live l;
    session::Planner planner(*l.s);
    auto targets = planner.RefreshAfter({u"sensor_type_1"});
    ASSERT_FALSE(targets.empty());
    session::Want(*l.s, targets);
    for (const auto& t : targets) ASSERT_TRUE(l.demand->Fresh(t)) << refhost::Utf8(t);
    l.Count();
    auto report = session::WriteVariables(*l.s, planner, {{u"sensor_type_1", Current(l, u"sensor_type_1")}}, "en");
    ASSERT_FALSE(report.failure);
    ASSERT_EQ(report.written.size(), 1u);
    EXPECT_EQ(report.refreshed, targets);
    // The write's read-back read them again: each is read, none is stale.
    for (const auto& t : targets) EXPECT_EQ(l.demand->EntryOf(t).state, State::Read) << refhost::Utf8(t);
    // Written by the write command alone (as a method does), they are stale
    // until asked, then read with one exchange each carrying them.
    const auto before = l.counting->sent.size();
    auto write = planner.WriteFor(u"sensor_type_1");
    ASSERT_TRUE(write);
    session::SendStep(*l.s, *write);
    EXPECT_EQ(l.counting->sent.size(), before + 1);
    auto reply = planner.ReplyOf(*write);
    std::vector<host::Text> stale;
    for (const auto& t : targets) {
        if (std::find(reply.begin(), reply.end(), t) == reply.end()) stale.push_back(t);
    }
    ASSERT_FALSE(stale.empty());
    for (const auto& t : stale) EXPECT_EQ(l.demand->EntryOf(t).state, State::Stale) << refhost::Utf8(t);
    l.Ask(stale.front().c_str());
    EXPECT_EQ(l.counting->sent.size(), before + 2);
    EXPECT_EQ(l.demand->EntryOf(stale.front()).state, State::Read);
    l.Ask(stale.front().c_str());
    EXPECT_EQ(l.counting->sent.size(), before + 2);
}

TEST(OnDemand, ACommandAMethodSendsMakesWhatItWritesStale) {
    Live l;
    session::Planner planner(*l.s);
    auto targets = planner.RefreshAfter({u"sensor_type_1"});
    ASSERT_FALSE(targets.empty());
    session::Want(*l.s, targets);
    auto write = planner.WriteFor(u"sensor_type_1");
    ASSERT_TRUE(write);
    // As a method body sends it: its index variable set in the host, then
    // the command through the host's instrument, unplanned.
    Current(l, u"sensor_type_1");
    if (write->index) l.s->Host().SetValue(write->index->first, write->index->second);
    auto [code, status] = l.s->Host().GetInstrument()->Send(l.s->Host(), write->command);
    ASSERT_EQ(code, 0);
    auto reply = planner.ReplyOf(*write);
    std::size_t stale = 0;
    for (const auto& t : targets) {
        if (std::find(reply.begin(), reply.end(), t) != reply.end()) continue;
        EXPECT_EQ(l.demand->EntryOf(t).state, State::Stale) << refhost::Utf8(t);
        ++stale;
    }
    EXPECT_GT(stale, 0u);
}

// A command that changes the instrument, sent before anything was read (as
// a method body sends one), carries its request items as the instrument
// holds them: what the host does not hold is read first, never sent blank.
TEST(OnDemand, ACommandSentUnreadCarriesWhatTheInstrumentHolds) {
    Live l;
    ASSERT_NE(l.sim, nullptr);
    session::Planner planner(*l.s);
    auto write = planner.WriteFor(u"select_distance_unit");
    ASSERT_TRUE(write);
    auto request = planner.RequestOf(*write);
    std::vector<host::Variant> before;
    for (const auto& name : request) before.push_back(l.sim->Value(name));
    if (write->index) l.s->Host().SetValue(write->index->first, write->index->second);
    auto [code, status] = l.s->Host().GetInstrument()->Send(l.s->Host(), write->command);
    ASSERT_EQ(code, 0);
    for (std::size_t i = 0; i < request.size(); ++i) {
        if (write->index && request[i] == write->index->first) continue;  // the selection itself
        EXPECT_EQ(l.sim->Value(request[i]), before[i]) << refhost::Utf8(request[i]);
    }
}

TEST(OnDemand, ARefusedValueSendsNothing) {
    struct Case {
        const char* name;
        const char16_t* variable;
        const char* value;
    };
    for (const Case& c : {Case{"a name no variable has", u"tagg", "1"}, Case{"a value out of range", u"polling_address", "99"},
                          Case{"no entry of its list", u"select_distance_unit", "furlong"}}) {
        SCOPED_TRACE(c.name);
        Live l;
        l.Count();
        session::Planner planner(*l.s);
        EXPECT_THROW(session::WriteVariables(*l.s, planner, {{c.variable, c.value}}, "en"), std::invalid_argument);
        for (auto command : l.counting->sent) {
            auto* d = l.s->Host().GetInstrument()->Codec()->Catalogue().Find(command);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->operation, instrument::kOperationRead) << "command " << command << " sent for a refused value";
        }
    }
}

TEST(OnDemand, TheConfigurationChangedByAnotherMasterMakesEverythingStale) {
    Live l;
    l.Ask(u"tag");  // status as the instrument answers at start
    session::Want(*l.s, {u"select_distance_unit"});
    ASSERT_EQ(l.StateOf(u"tag"), State::Read);
    // Another master writes: the instrument's configuration-changed bit turns on.
    ASSERT_NE(l.sim, nullptr);
    auto store = l.sim->Snapshot();
    store.configurationChanged = true;
    l.sim->Restore(store);
    l.demand->MakeStale({u"descriptor"});
    l.Ask(u"descriptor");  // a read whose answer carries the bit
    EXPECT_EQ(l.StateOf(u"select_distance_unit"), State::Stale);
    EXPECT_EQ(l.StateOf(u"descriptor"), State::Read);
}

TEST(OnDemand, GivenValuesAreNeverReadOver) {
    session::StartOptions o;
    o.sets = {{"select_distance_unit", "ft"}};
    Live l(o);
    EXPECT_EQ(l.StateOf(u"select_distance_unit"), State::Given);
    auto given = l.s->Host().Var(u"select_distance_unit")->value;
    session::Want(*l.s, session::Planner(*l.s).Readable());
    EXPECT_EQ(l.s->Host().Var(u"select_distance_unit")->value, given);
}

TEST(OnDemand, AnIndexedReadLeavesTheHostsIndexValueAlone) {
    Live l;
    session::Planner planner(*l.s);
    for (const auto& name : planner.Readable()) {
        for (const auto& step : planner.ReadersOf(name)) {
            if (!step.index) continue;
            auto index = l.s->Host().Var(step.index->first);
            ASSERT_TRUE(index);
            const auto before = index->value;
            session::SendStep(*l.s, step);
            EXPECT_EQ(index->value, before) << refhost::Utf8(step.index->first);
            return;
        }
    }
    GTEST_FAIL() << "no indexed read declared";
}

// The look show takes at one variable (its value and its unit's wanted, then
// the variable computed), in a session that computed the variables only as
// far as that one and its unit variables: for every variable, the component
// makes the same calls (object numbers aside), and the same validity, value,
// text shown (with its unit), messages and count of exchanges result as in a
// session that computed every item at its start.
TEST(OnDemand, AVariableLookedAtAloneIsComputedAsAfterAFullStart) {
    struct Look {
        std::vector<std::string> calls;
        bool valid = false;
        std::string value, shown;
        std::vector<host::Text> messages;
        std::size_t exchanges = 0;
    };
    // Object numbers as met: each object named by its class and the order
    // in which its class's objects first appear in the calls.
    auto numbered = [](const std::vector<std::string>& lines) {
        static const std::regex object("([A-Za-z]+)#([0-9]+)");
        std::map<std::string, std::map<std::string, int>> seen;
        std::vector<std::string> out;
        for (const auto& line : lines) {
            std::string text;
            auto at = line.cbegin();
            for (std::sregex_iterator it(line.begin(), line.end(), object), end; it != end; ++it) {
                text.append(at, (*it)[0].first);
                auto& ids = seen[(*it)[1].str()];
                text += (*it)[1].str() + "@" + std::to_string(ids.try_emplace((*it)[2].str(), static_cast<int>(ids.size())).first->second);
                at = (*it)[0].second;
            }
            text.append(at, line.cend());
            out.push_back(text);
        }
        return out;
    };
    auto look = [&](const host::Text& name, bool alone) {
        session::StartOptions o;
        if (alone) o.lookAt = refhost::Utf8(name);
        auto s = session::Start(shell::MakeDataModel(), o, session::Preparation::CallerPlans);
        const std::size_t messagesBefore = s->Host().messages().size();
        std::vector<host::Text> shown{name};
        for (const auto& unit : session::UnitVariablesOf(*s, shown)) shown.push_back(unit);
        session::Want(*s, shown);
        auto& recorder = s->Host().recorder();
        recorder.Clear();
        recorder.Start();
        s->ComputeVariable(name);
        recorder.Stop();
        Look l;
        l.calls = numbered(recorder.Lines());
        l.valid = s->VariableValidity(name);
        l.value = refhost::FormatVariant(s->Host().Var(name)->value);
        l.shown = session::ValueText(*s, *s->Host().Var(name), "en");
        const auto& messages = s->Host().messages();
        l.messages.assign(messages.begin() + static_cast<std::ptrdiff_t>(messagesBefore), messages.end());
        l.exchanges = session::ValuesOf(*s)->Exchanges();
        return l;
    };
    instrument::StartedHost registry(shell::MakeDataModel());
    registry.InitAll();
    const auto names = registry.Names(host::kKindVariable);
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(refhost::Utf8(name));
        const Look full = look(name, false), alone = look(name, true);
        ASSERT_FALSE(full.calls.empty());
        EXPECT_EQ(alone.calls, full.calls);
        EXPECT_EQ(alone.valid, full.valid);
        EXPECT_EQ(alone.value, full.value);
        EXPECT_EQ(alone.shown, full.shown);
        EXPECT_EQ(alone.messages, full.messages);
        EXPECT_EQ(alone.exchanges, full.exchanges);
    }
}

}  // namespace
}  // namespace kvx
