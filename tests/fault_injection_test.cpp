// A host call that fails inside a question: for every question about every
// registered item and for every host call k the question makes, the host
// raises an error at call k. The error must reach the caller unchanged, no
// call may follow the failing one, and the next question on the same data
// model and host must be answered exactly as on a host that never failed
// (the component keeps nothing between calls).
//
// A failing call records no trace line: a setter counts the call before it
// records, and a getter counts it on entry and records on its way out, so in
// both cases the trace of a question failed at call k is the first k - 1
// lines of the clean trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "question_support.hpp"

namespace {

using namespace kvx;
using namespace kvx::questions;

// A code of its own for every k, so that an error made up on the way could
// not pass for the injected one.
std::int32_t CodeFor(std::size_t k) { return static_cast<std::int32_t>(0x80047000u + (k & 0xFFFu)); }

// The trace is exactly the first n lines of the expected one.
bool IsPrefix(const Lines& got, const Lines& expected, std::size_t n) {
    return got.size() == n && n <= expected.size() && std::equal(got.begin(), got.end(), expected.begin());
}

struct Sweep {
    std::size_t questions = 0;
    std::size_t calls = 0;  // sum of the calls of the clean runs
};

// Fails question (op, name) at each of its calls on `work`; `fresh` has the
// same history of clean questions and gives the expected trace. With
// `checkNext`, after every failure the same question is asked again on
// `work` and must be answered as on `fresh`. Returns false after the first
// failed expectation (one report per question).
template <class Prepare>
bool FailAtEveryCall(StartedHost& fresh, StartedHost& work, Op op, const Text& name, bool checkNext, Prepare&& prepare,
                     Sweep& sweep) {
    const std::string what = std::string(OpName(op)) + " " + refhost::Utf8(name);
    prepare(fresh);
    const Lines expected = Record(fresh.Host(), [&] { Ask(fresh, op, name); });
    ++sweep.questions;
    sweep.calls += expected.size();

    auto& h = work.Host();
    for (std::size_t k = 1; k <= expected.size(); ++k) {
        prepare(work);
        h.ArmFault(k, CodeFor(k));
        bool raised = false;
        auto& recorder = h.recorder();
        recorder.Clear();
        recorder.Start();
        try {
            Ask(work, op, name);
        } catch (const host::HostError& e) {
            raised = true;
            recorder.Stop();
            h.DisarmFault();
            if (e.code() != CodeFor(k) || e.source() != u"RefHost" || e.description() != u"injected failure") {
                ADD_FAILURE() << what << ": failure at call " << k << " came back as another error: " << e.what();
                return false;
            }
        } catch (const std::exception& e) {
            recorder.Stop();
            h.DisarmFault();
            ADD_FAILURE() << what << ": failure at call " << k << " came back as " << e.what();
            return false;
        }
        recorder.Stop();
        h.DisarmFault();
        if (!raised) {
            ADD_FAILURE() << what << ": the failure at call " << k << " of " << expected.size()
                          << " did not reach the caller";
            return false;
        }
        const Lines got = Renumber(recorder.Lines());
        if (!IsPrefix(got, expected, k - 1)) {
            ADD_FAILURE() << what << ": failed at call " << k << ", the calls before it differ or calls followed it "
                          << FirstDifference(got, expected, k - 1);
            return false;
        }
        if (checkNext) {
            prepare(work);
            const Lines again = Record(h, [&] { Ask(work, op, name); });
            if (again != expected) {
                ADD_FAILURE() << what << ": after a failure at call " << k
                              << " the same question is answered differently " << FirstDifference(again, expected);
                return false;
            }
        }
    }
    return true;
}

void NoPreparation(StartedHost&) {}

// ---------------------------------------------------------------------------
// Questions about items, by kind. Each parameter is one ctest test so that
// the kinds run in parallel.

struct KindCase {
    const char* label;
    std::vector<Op> ops;  // the questions asked about every item of the kind
    std::int32_t kind;
    // Items are shared out among `parts` cases by the work their sweep
    // takes; this case takes share `part`.
    int part = 0;
    int parts = 1;
};

// Shares the items out among the parts so that each part's sweep takes about
// the same time: a sweep over a question of n calls records about 1.5 n^2
// lines. Largest first, each to the part with the least work so far.
std::vector<int> ShareOut(StartedHost& s, const std::vector<Text>& names, const std::vector<Op>& ops, int parts) {
    std::vector<std::pair<double, std::size_t>> work;
    for (std::size_t i = 0; i < names.size(); ++i) {
        double cost = 0;
        for (Op op : ops) {
            const double n = static_cast<double>(Record(s.Host(), [&] { Ask(s, op, names[i]); }).size());
            cost += n * n + 1;
        }
        work.emplace_back(cost, i);
    }
    std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<double> load(static_cast<std::size_t>(parts), 0);
    std::vector<int> part(names.size(), 0);
    for (const auto& [cost, i] : work) {
        auto least = std::min_element(load.begin(), load.end());
        *least += cost;
        part[i] = static_cast<int>(least - load.begin());
    }
    return part;
}

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.label; }

class ItemQuestions : public ::testing::TestWithParam<KindCase> {};

TEST_P(ItemQuestions, HostErrorAtEveryCallReachesTheCallerAndLeavesNothingBehind) {
    const KindCase& c = GetParam();
    const auto names = Prepared()->Names(c.kind);
    ASSERT_FALSE(names.empty());
    std::vector<int> part(names.size(), 0);
    if (c.parts > 1) part = ShareOut(*Prepared(), names, c.ops, c.parts);
    auto fresh = Prepared();
    auto work = Prepared();
    Sweep sweep;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (part[i] != c.part) continue;
        for (Op op : c.ops) {
            // ComputeVarType is ComputeVarAttrs again: its repeated question
            // after each failure is left to the ComputeVarAttrs sweep.
            FailAtEveryCall(*fresh, *work, op, names[i], op != Op::VarType, NoPreparation, sweep);
        }
    }
    // Every kind has items whose questions call the host.
    EXPECT_GT(sweep.calls, 0u) << c.label;
    RecordProperty("questions", static_cast<int>(sweep.questions));
    RecordProperty("calls", static_cast<int>(sweep.calls));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ItemQuestions,
    ::testing::Values(
        KindCase{"variable_attrs_0", {Op::VarAttrs}, host::kKindVariable, 0, 3},
        KindCase{"variable_attrs_1", {Op::VarAttrs}, host::kKindVariable, 1, 3},
        KindCase{"variable_attrs_2", {Op::VarAttrs}, host::kKindVariable, 2, 3},
        KindCase{"variable_type_and_validity_0", {Op::VarType, Op::VarValidity}, host::kKindVariable, 0, 2},
        KindCase{"variable_type_and_validity_1", {Op::VarType, Op::VarValidity}, host::kKindVariable, 1, 2},
        KindCase{"commands", {Op::CmdAttrs}, host::kKindCommand},
        KindCase{"menus", {Op::MenuAttrs}, host::kKindMenu},
        KindCase{"arrays_0", {Op::ArrayAttrs}, host::kKindArray, 0, 2},
        KindCase{"arrays_1", {Op::ArrayAttrs}, host::kKindArray, 1, 2},
        KindCase{"collections", {Op::CollectionAttrs}, host::kKindCollection},
        KindCase{"refresh_relations", {Op::RefreshSpecifier}, host::kKindRefreshRelation},
        KindCase{"unit_relations", {Op::UnitSpecifier}, host::kKindUnitRelation},
        KindCase{"method_attrs_and_validity", {Op::MethodAttrs, Op::MethodValidity}, host::kKindMethod}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Method bodies: every registered method under every operator scenario. A
// run changes the host (variable identifiers, values the operator entered),
// so each method gets hosts of its own, and the operator starts its script
// anew for every run.

class MethodBodies : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MethodBodies, HostErrorAtEveryCallReachesTheCallerAndLeavesNothingBehind) {
    const MethodScenario& scenario = MethodScenarios()[GetParam()];
    const auto names = Prepared()->Names(host::kKindMethod);
    ASSERT_FALSE(names.empty());
    Sweep sweep;
    for (const auto& name : names) {
        auto fresh = Prepared();
        auto work = Prepared();
        ApplyScenario(fresh->Host(), scenario);
        ApplyScenario(work->Host(), scenario);
        FailAtEveryCall(*fresh, *work, Op::MethodBody, name, true,
                        [&](StartedHost& s) { ResetOperator(s.Host(), scenario); }, sweep);
    }
    EXPECT_GE(sweep.calls, sweep.questions) << scenario.label;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MethodBodies, ::testing::Range<std::size_t>(0, 3),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(MethodScenarios()[info.param].label);
                         });

// ---------------------------------------------------------------------------
// Questions that touch no host object give the host nothing to fail at.

TEST(NoCallQuestions, EditDisplaysAndWriteAsOneRelationsMakeNoCall) {
    auto s = Prepared();
    for (Op op : {Op::EditDisplayAttrs, Op::WriteAsOneSpecifier}) {
        for (std::int32_t kind : {host::kKindVariable, host::kKindMenu, host::kKindMethod}) {
            for (const auto& name : s->Names(kind)) {
                s->Host().ArmFault(1, CodeFor(1));
                EXPECT_TRUE(Record(s->Host(), [&] { Ask(*s, op, name); }).empty()) << OpName(op);
                s->Host().DisarmFault();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Init operations and GetCompilerAttrs: failed at every call on a host that
// has run the Init operations before it; running the same operation again on
// that host gives the clean trace.

// One Init operation on a host's model and lists.
using InitOp = void (*)(host::IDDDataModel&, refhost::RefHost&);

#define KVX_INIT_OP(Name) \
    [](host::IDDDataModel& dm, refhost::RefHost& h) { dm.Name(h.model(), h.commandList(), h.relationList()); }

struct InitCase {
    const char* label;
    InitOp op;
    int position;  // place in interface order (the Init operations before it run first)
};

const InitOp kInitOrder[] = {KVX_INIT_OP(InitVariables), KVX_INIT_OP(InitCommands),     KVX_INIT_OP(InitCollections),
                             KVX_INIT_OP(InitMenus),     KVX_INIT_OP(InitEditDisplays), KVX_INIT_OP(InitMethods),
                             KVX_INIT_OP(InitRelations), KVX_INIT_OP(InitArrays)};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.label; }

class InitOperations : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitOperations, HostErrorAtEveryCallReachesTheCaller) {
    const InitCase& c = GetParam();
    auto started = [&] {
        auto s = std::make_unique<StartedHost>(shell::MakeDataModel());
        s->Host().MakeCurrent();
        for (int i = 0; i < c.position; ++i) kInitOrder[i](s->DataModel(), s->Host());
        return s;
    };
    auto run = [&](StartedHost& s) {
        s.Host().MakeCurrent();
        c.op(s.DataModel(), s.Host());
    };
    auto fresh = started();
    const Lines raw = RecordRaw(fresh->Host(), [&] { run(*fresh); });
    const Lines expected = Renumber(raw);
    // The operations before this one run again for every k on a new host,
    // so that k failed registrations do not pile up in one host. Every k
    // checks the error; the trace (the long part: registration makes
    // thousands of calls) is compared at the first and last 32 calls and at
    // every 8th in between.
    const std::size_t n = raw.size();
    for (std::size_t k = 1; k <= n; ++k) {
        const bool traced = k <= 32 || k + 32 > n || k % 8 == 1;
        auto work = started();
        auto& h = work->Host();
        h.ArmFault(k, CodeFor(k));
        auto& recorder = h.recorder();
        recorder.Clear();
        if (traced) recorder.Start();
        bool raised = false;
        try {
            run(*work);
        } catch (const host::HostError& e) {
            raised = e.code() == CodeFor(k) && e.description() == u"injected failure";
        }
        recorder.Stop();
        h.DisarmFault();
        ASSERT_TRUE(raised) << c.label << ": failure at call " << k << " did not come back unchanged";
        if (!traced) continue;
        // Same history as the fresh host: the object numbers agree as well.
        const Lines& got = recorder.Lines();
        ASSERT_TRUE(IsPrefix(got, raw, k - 1))
            << c.label << " failed at call " << k << ": " << FirstDifference(got, raw, k - 1);
        // The same operation on the same host and data model registers as on
        // a fresh one.
        const Lines again = Record(h, [&] { run(*work); });
        ASSERT_EQ(again, expected) << c.label << " after a failure at call " << k << ": "
                                   << FirstDifference(again, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Registration, InitOperations,
                         ::testing::Values(InitCase{"InitVariables", kInitOrder[0], 0},
                                           InitCase{"InitCommands", kInitOrder[1], 1},
                                           InitCase{"InitCollections", kInitOrder[2], 2},
                                           InitCase{"InitMenus", kInitOrder[3], 3},
                                           InitCase{"InitMethods", kInitOrder[5], 5},
                                           InitCase{"InitRelations", kInitOrder[6], 6},
                                           InitCase{"InitArrays", kInitOrder[7], 7}),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.label); });

TEST(CompilerAttributes, HostErrorReachesTheCaller) {
    StartedHost s(shell::MakeDataModel());
    auto& h = s.Host();
    h.MakeCurrent();
    const Lines expected = Record(h, [&] { s.DataModel().GetCompilerAttrs(); });
    ASSERT_EQ(expected.size(), 1u);
    h.ArmFault(1, CodeFor(1));
    try {
        s.DataModel().GetCompilerAttrs();
        FAIL() << "no error";
    } catch (const host::HostError& e) {
        EXPECT_EQ(e.code(), CodeFor(1));
    }
    h.DisarmFault();
    EXPECT_EQ(Record(h, [&] { s.DataModel().GetCompilerAttrs(); }), expected);
}

}  // namespace
