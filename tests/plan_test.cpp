// The command plan's cover and its exchanges: the least cover is exact
// (not the first-best guess), and listing the exchanges of a session leaves
// the host's values alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "instrument/codec.hpp"
#include "instrument/started_host.hpp"
#include "session/plan.hpp"
#include "session/start.hpp"
#include "shell/server.hpp"

namespace kvx {
namespace {

using Brings = std::vector<std::vector<std::size_t>>;

struct CoverCase {
    const char* what;
    std::size_t wanted;
    Brings brings;
    std::vector<std::size_t> least;
};

TEST(LeastCover, FindsTheFewestCandidates) {
    const CoverCase cases[] = {
        {"nothing wanted", 0, {{}, {}}, {}},
        {"one candidate each", 3, {{0}, {1}, {2}}, {0, 1, 2}},
        {"one candidate brings all", 3, {{0}, {0, 1, 2}, {2}}, {1}},
        // Taking the candidate that brings most first needs three here
        // (0-7, then 8-11, then 12-13); two halves bring everything.
        {"the largest first is not least",
         14,
         {{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13}, {0, 2, 4, 6, 8, 10, 12}, {1, 3, 5, 7, 9, 11, 13}},
         {3, 4}},
        {"an item nobody brings stays out", 3, {{0}, {0, 2}}, {1}},
        {"of two covers of one size the first in order wins", 2, {{0, 1}, {0, 1}}, {0}},
        {"a candidate listing an item twice", 2, {{0, 0}, {1}}, {0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session::LeastCover(c.wanted, c.brings), c.least) << c.what;
    }
}

TEST(LeastCover, ManyChoicesOfEqualSizeEndQuickly) {
    // Forty items, each brought by two candidates that bring it alone: a
    // search without a bound would try 2^40 covers.
    Brings brings;
    for (std::size_t i = 0; i < 40; ++i) {
        brings.push_back({i});
        brings.push_back({i});
    }
    const auto least = session::LeastCover(40, brings);
    ASSERT_EQ(least.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(least[i], 2 * i);
}

session::Exchange Made(const char* command, std::vector<const char16_t*> carried, std::optional<std::int32_t> line = {}) {
    session::Exchange e;
    e.command = refhost::Utf16(command);
    e.line = line;
    for (const auto* c : carried) e.carried.push_back(c);
    return e;
}

TEST(Cover, ListsTheChosenExchangesInTheOrderOfTheKeys) {
    const std::vector<session::Exchange> exchanges = {
        Made("both", {u"a", u"b"}),
        Made("b alone", {u"b"}),
        Made("c", {u"c"}),
        Made("line 1", {u"v"}, 1),
        Made("line 2", {u"v"}, 2),
    };
    const std::vector<session::SetKey> keys = {{u"c", {}}, {u"v", 2}, {u"b", {}}, {u"a", {}}, {u"missing", {}}};
    std::vector<std::string> names;
    for (const auto* e : session::Cover(keys, exchanges)) names.push_back(refhost::Utf8(e->command));
    EXPECT_EQ(names, (std::vector<std::string>{"c", "line 2", "both"}));
}

// One key is covered by the first exchange that carries it, as the search
// over several keys covers it.
TEST(Cover, OneKeyAsTheSearchCoversIt) {
    const std::vector<session::Exchange> fixture = {Made("both", {u"a", u"b"}), Made("b alone", {u"b"}), Made("line 1", {u"v"}, 1)};
    const auto one = session::Cover({{u"b", {}}}, fixture);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one.front(), &fixture[0]);
    EXPECT_TRUE(session::Cover({{u"v", {}}}, fixture).empty()) << "a line's value is no plain one";
    EXPECT_TRUE(session::Cover({{u"missing", {}}}, fixture).empty());
    auto s = session::Start(shell::MakeDataModel(), {});
    for (const auto operation : {instrument::kOperationRead, instrument::kOperationWrite}) {
        const auto exchanges = session::Exchanges(*s, operation);
        for (const auto& e : exchanges) {
            for (const auto& key : e.Keys()) {
                // The same key twice is one wanted item for the search.
                EXPECT_EQ(session::Cover({key}, exchanges), session::Cover({key, key}, exchanges)) << refhost::Utf8(key.name);
            }
        }
    }
}

// The exchanges a live session plans with: every selection value listed,
// and the host's own values of the selection variables as they were.
TEST(PlannedExchanges, ListEverySelectionWithoutTouchingTheHostsValues) {
    auto s = session::Start(shell::MakeDataModel(), {});
    const auto reads = session::Exchanges(*s, instrument::kOperationRead);
    const auto writes = session::Exchanges(*s, instrument::kOperationWrite);
    ASSERT_FALSE(reads.empty());
    ASSERT_FALSE(writes.empty());
    std::vector<std::pair<host::Text, std::string>> selectors;
    bool lines = false, indexed = false;
    for (const auto* list : {&reads, &writes}) {
        for (const auto& e : *list) {
            EXPECT_FALSE(e.carried.empty()) << refhost::Utf8(e.command);
            lines = lines || e.line.has_value();
            indexed = indexed || (!e.selection.empty() && !e.line);
            for (const auto& [name, value] : e.selection) {
                EXPECT_EQ(std::find(e.carried.begin(), e.carried.end(), name), e.carried.end())
                    << "a selection variable is carried as a value: " << refhost::Utf8(name);
            }
        }
    }
    EXPECT_TRUE(lines) << "no table line is planned";
    EXPECT_TRUE(indexed) << "no indexed element is planned";
    // The values the selection variables had are still there.
    auto again = session::Start(shell::MakeDataModel(), {});
    for (const auto& e : reads) {
        for (const auto& [name, value] : e.selection) {
            EXPECT_EQ(refhost::FormatVariant(s->Host().Var(name)->value), refhost::FormatVariant(again->Host().Var(name)->value))
                << refhost::Utf8(name);
        }
    }
    // A session with no instrument (a set at the desk) plans the same writes.
    auto desk = std::make_unique<instrument::StartedHost>(shell::MakeDataModel());
    desk->InitAll();
    desk->Prepare();
    const auto deskWrites = session::Exchanges(*desk, instrument::kOperationWrite);
    ASSERT_EQ(deskWrites.size(), writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(deskWrites[i].command, writes[i].command);
        EXPECT_EQ(deskWrites[i].carried, writes[i].carried);
    }
}

// The plan works out an indexed command under every index value only when a
// question needs it; what it answers must be what the whole plan answers.
TEST(CommandPlan, AskedAboutOneVariableAnswersAsTheWholePlan) {
    instrument::StartedHost s(shell::MakeDataModel());
    s.InitAll();
    s.Prepare();
    const session::Planner whole(s);
    ASSERT_FALSE(whole.Readable().empty());  // every command worked out
    std::size_t indexed = 0;
    for (const auto& name : s.Names(host::kKindVariable)) {
        SCOPED_TRACE(refhost::Utf8(name));
        const auto readers = whole.ReadersOf(name);
        for (const auto& step : readers) indexed += step.index ? 1 : 0;
        EXPECT_EQ(session::Planner(s).ReadersOf(name), readers);
        EXPECT_EQ(session::Planner(s).ReadsFor({name}), whole.ReadsFor({name}));
        EXPECT_EQ(session::Planner(s).WriteFor(name), whole.WriteFor(name));
        EXPECT_EQ(session::Planner(s).Carries(name), whole.Carries(name));
    }
    EXPECT_GT(indexed, 0u) << "no variable is read by an indexed command";
}

}  // namespace
}  // namespace kvx
