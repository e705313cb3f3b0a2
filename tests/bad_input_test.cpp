// What a host may send that the component must survive: names that are almost
// the names of items, values of every type in the variables that rules and
// validity conditions read, and index variables that point nowhere.
//
// Every case runs against what the Init operations registered, so the tables
// below list only the kinds of bad input, not the items.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "question_support.hpp"

namespace {

using namespace kvx;
using namespace kvx::questions;
using refhost::Utf8;

// ---------------------------------------------------------------------------
// Names that select nothing

// Near misses of a registered name.
struct NameMutation {
    const char* label;
    Text (*mutate)(const Text& name);
};

Text Upper(const Text& n) {
    Text out = n;
    for (auto& c : out) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return out;
}

Text FirstLetterFlipped(const Text& n) {
    Text out = n;
    for (auto& c : out) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
            break;
        }
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
            break;
        }
    }
    return out;
}

const NameMutation kMutations[] = {
    {"other case", Upper},
    {"first letter in the other case", FirstLetterFlipped},
    {"trailing blank", [](const Text& n) { return n + u" "; }},
    {"leading blank", [](const Text& n) { return Text(1, u' ') + n; }},
    {"trailing tab", [](const Text& n) { return n + u"\t"; }},
    {"last character missing", [](const Text& n) { return n.substr(0, n.size() - 1); }},
    {"one character more", [](const Text& n) { return n + u"_"; }},
    {"NUL at the end", [](const Text& n) { return n + Text(1, u'\0'); }},
    {"NUL and more after the name", [](const Text& n) { return n + Text(1, u'\0') + u"x"; }},
    {"NUL in the middle", [](const Text& n) { return n.substr(0, n.size() / 2) + Text(1, u'\0') + n.substr(n.size() / 2); }},
    {"unpaired high surrogate after", [](const Text& n) { return n + Text(1, u'\xD800'); }},
    {"unpaired low surrogate before", [](const Text& n) { return Text(1, u'\xDC00') + n; }},
    {"full-width underscore", [](const Text& n) {
         Text out = n;
         for (auto& c : out) {
             if (c == u'_') c = u'\xFF3F';
         }
         return out == n ? n + u"\xFF3F" : out;
     }},
};

// Names that are nobody's.
const Text kStrangers[] = {
    u"",
    Text(1, u'\0'),
    u" ",
    u"\xD800",
    u"\xDFFF\xD800",
    u"no_such_item",
    Text(100000, u'a'),
    Text(70000, u'\0'),
};

// What a question with a name that selects nothing must do: return Obj as it
// came and make no call on it, or, for validity, answer the flag Obj carries
// with its one call; a method body returns without a call and leaves InAbort.
void ExpectNothingSelected(StartedHost& s, Op op, const Text& name, const std::string& why) {
    auto& h = s.Host();
    auto& dm = s.DataModel();
    const auto& k = h.kernel();
    const auto& m = h.model();
    const std::size_t messages = h.messages().size();
    const std::string what = std::string(OpName(op)) + " with " + why;
    auto noCalls = [&](const Lines& trace) { EXPECT_TRUE(trace.empty()) << what << ": " << trace.front(); };
    switch (op) {
        case Op::VarAttrs:
        case Op::VarType: {
            auto v = h.Make<refhost::RefVariable>();
            Ref<host::DDLVariable> obj = v;
            Ref<host::DDLVariable> result;
            noCalls(RecordRaw(h, [&] {
                result = op == Op::VarAttrs ? dm.ComputeVarAttrs(k, m, name, obj) : dm.ComputeVarType(k, m, name, obj);
            }));
            EXPECT_EQ(result, v) << what;
            EXPECT_EQ(obj, v) << what;
            break;
        }
        case Op::VarValidity:
        case Op::MethodValidity: {
            for (bool flag : {false, true}) {
                bool answer = !flag;
                std::string id;
                const Lines trace = RecordRaw(h, [&] {
                    if (op == Op::VarValidity) {
                        auto v = h.Make<refhost::RefVariable>();
                        v->valid = flag;
                        id = v->Id();
                        Ref<host::DDLVariable> obj = v;
                        answer = dm.ComputeVarValidity(k, m, name, obj);
                    } else {
                        auto me = h.Make<refhost::RefMethod>();
                        me->valid = flag;
                        id = me->Id();
                        Ref<host::DDLMethod> obj = me;
                        answer = dm.ComputeMethodValidity(k, m, name, obj);
                    }
                });
                EXPECT_EQ(answer, flag) << what;
                EXPECT_EQ(trace, Lines{id + ".Valid() -> " + (flag ? "bool:true" : "bool:false")}) << what;
            }
            break;
        }
        case Op::MethodBody: {
            auto me = h.Make<refhost::RefMethod>();
            Ref<host::DDLComponent> obj = me->ComponentView();
            auto before = obj;
            for (bool flag : {false, true}) {
                bool inAbort = flag;
                noCalls(RecordRaw(h, [&] { dm.ExecuteMethodBody(k, m, name, obj, inAbort); }));
                EXPECT_EQ(inAbort, flag) << what;
                EXPECT_EQ(obj, before) << what;
            }
            break;
        }
        default: {
            // The other attribute and specifier questions: Obj comes back.
            auto check = [&](auto fresh, auto call) {
                auto obj = fresh;
                decltype(call(obj)) result;
                noCalls(RecordRaw(h, [&] { result = call(obj); }));
                EXPECT_EQ(result, fresh) << what;
                EXPECT_EQ(obj, fresh) << what;
            };
            switch (op) {
                case Op::CmdAttrs:
                    check(Ref<host::DDLCommand>(h.Make<refhost::RefCommand>()),
                          [&](Ref<host::DDLCommand>& o) { return dm.ComputeCmdAttrs(k, m, name, o); });
                    break;
                case Op::MenuAttrs:
                    check(Ref<host::DDLMenu>(h.Make<refhost::RefMenu>()),
                          [&](Ref<host::DDLMenu>& o) { return dm.ComputeMenuAttrs(k, m, name, o); });
                    break;
                case Op::ArrayAttrs:
                    check(Ref<host::DDLArray>(h.Make<refhost::RefArray>()),
                          [&](Ref<host::DDLArray>& o) { return dm.ComputeArrayAttrs(k, m, name, o); });
                    break;
                case Op::CollectionAttrs:
                    check(Ref<host::DDLCollection>(h.Make<refhost::RefCollection>()),
                          [&](Ref<host::DDLCollection>& o) { return dm.ComputeCollectionAttrs(k, m, name, o); });
                    break;
                case Op::RefreshSpecifier:
                    check(Ref<host::DDLRefreshRelation>(h.Make<refhost::RefRefreshRelation>()),
                          [&](Ref<host::DDLRefreshRelation>& o) { return dm.ComputeRefreshSpecifier(k, m, name, o); });
                    break;
                case Op::UnitSpecifier:
                    check(Ref<host::DDLUnitRelation>(h.Make<refhost::RefUnitRelation>()),
                          [&](Ref<host::DDLUnitRelation>& o) { return dm.ComputeUnitSpecifier(k, m, name, o); });
                    break;
                case Op::MethodAttrs:
                    check(Ref<host::DDLMethod>(h.Make<refhost::RefMethod>()),
                          [&](Ref<host::DDLMethod>& o) { return dm.ComputeMethodAttrs(k, m, name, o); });
                    break;
                case Op::EditDisplayAttrs:
                    check(Ref<host::DDLEditDisplay>(h.Make<refhost::RefEditDisplay>()),
                          [&](Ref<host::DDLEditDisplay>& o) { return dm.ComputeEditDisplayAttrs(k, m, name, o); });
                    break;
                case Op::WriteAsOneSpecifier:
                    check(Ref<host::DDLWriteAsOneRelation>(h.Make<refhost::RefWriteAsOneRelation>()),
                          [&](Ref<host::DDLWriteAsOneRelation>& o) {
                              return dm.ComputeWriteAsOneSpecifier(k, m, name, o);
                          });
                    break;
                default: break;
            }
        }
    }
    EXPECT_EQ(h.messages().size(), messages) << what;
}

class Names : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session_ = Prepared().release(); }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    // Registered names per item kind.
    static std::map<std::int32_t, std::set<Text>> Registered() {
        std::map<std::int32_t, std::set<Text>> out;
        for (std::int32_t kind : {host::kKindVariable, host::kKindCommand, host::kKindMenu, host::kKindMethod,
                                  host::kKindRefreshRelation, host::kKindUnitRelation, host::kKindArray,
                                  host::kKindCollection}) {
            for (const auto& n : session_->Names(kind)) out[kind].insert(n);
        }
        return out;
    }
    static StartedHost* session_;
};
StartedHost* Names::session_ = nullptr;

TEST_F(Names, NearMissesOfEveryRegisteredNameSelectNothing) {
    auto registered = Registered();
    std::size_t cases = 0;
    for (Op op : kAllOps) {
        const auto& own = registered[KindOf(op)];
        for (const auto& [kind, names] : registered) {
            // An operation of a kind without items is tried with every kind's names.
            if (kind != KindOf(op) && KindOf(op) != host::kKindEditDisplay) continue;
            for (const auto& name : names) {
                for (const auto& mutation : kMutations) {
                    const Text mutated = mutation.mutate(name);
                    if (own.count(mutated) != 0) continue;  // another item's own name
                    ExpectNothingSelected(*session_, op, mutated, std::string(mutation.label) + " of " + Utf8(name));
                    ++cases;
                }
            }
        }
    }
    EXPECT_GT(cases, 5000u);
}

// The kind operations.def gives a question is the kind whose items it
// answers: every name registered under it is selected and its object filled.
// The fuzzers tell a selecting question from one that selects nothing by that
// kind. The validity questions and the method body are left out: what they
// call for a selected item depends on the item.
TEST_F(Names, EveryNameOfAQuestionsKindIsSelected) {
    auto registered = Registered();
    auto s = Prepared();
    for (Op op : kAllOps) {
        if (op == Op::VarValidity || op == Op::MethodValidity || op == Op::MethodBody) continue;
        // No item has the edit displays' kind: the near misses above try
        // those two questions with every name.
        if (KindOf(op) == host::kKindEditDisplay) continue;
        EXPECT_FALSE(registered[KindOf(op)].empty()) << OpName(op);
        for (const auto& name : registered[KindOf(op)]) {
            const Lines trace = RecordRaw(s->Host(), [&] { Ask(*s, op, name); });
            EXPECT_FALSE(trace.empty()) << OpName(op) << " " << Utf8(name) << " selected nothing";
        }
    }
}

TEST_F(Names, NamesOfAnotherKindSelectNothing) {
    auto registered = Registered();
    for (Op op : kAllOps) {
        const auto& own = registered[KindOf(op)];
        for (const auto& [kind, names] : registered) {
            if (kind == KindOf(op)) continue;
            for (const auto& name : names) {
                if (own.count(name) != 0) continue;  // registered under both kinds
                ExpectNothingSelected(*session_, op, name, "the name of a " + std::to_string(kind) + " " + Utf8(name));
            }
        }
    }
}

TEST_F(Names, StrangeNamesSelectNothing) {
    auto registered = Registered();
    for (Op op : kAllOps) {
        for (const auto& name : kStrangers) {
            ExpectNothingSelected(*session_, op, name, "a name of " + std::to_string(name.size()) + " code units");
        }
        // A very long name that begins with a registered name.
        for (const auto& [kind, names] : registered) {
            const Text& first = *names.begin();
            ExpectNothingSelected(*session_, op, first + Text(65536, u'x'), "a very long name");
        }
    }
}

// A registered name with no object to fill is the host's mistake: the
// component raises the error for an unset object and calls nothing.
TEST_F(Names, NoObjectForARegisteredNameIsAnErrorBeforeAnyCall) {
    auto& s = *session_;
    auto& h = s.Host();
    auto& dm = s.DataModel();
    const auto& k = h.kernel();
    const auto& m = h.model();
    auto expectUnset = [&](const std::string& what, auto&& call) {
        const Lines trace = RecordRaw(h, [&] {
            try {
                call();
                ADD_FAILURE() << what << ": no error";
            } catch (const host::HostError& e) {
                EXPECT_EQ(e.code(), static_cast<std::int32_t>(0x800A005B)) << what;
            }
        });
        EXPECT_TRUE(trace.empty()) << what << ": " << trace.front();
    };
    for (const auto& name : s.Names(host::kKindVariable)) {
        Ref<host::DDLVariable> none;
        expectUnset("ComputeVarAttrs " + Utf8(name), [&] { dm.ComputeVarAttrs(k, m, name, none); });
        expectUnset("ComputeVarType " + Utf8(name), [&] { dm.ComputeVarType(k, m, name, none); });
        expectUnset("ComputeVarValidity " + Utf8(name), [&] { dm.ComputeVarValidity(k, m, name, none); });
    }
    for (const auto& name : s.Names(host::kKindCommand)) {
        Ref<host::DDLCommand> none;
        expectUnset("ComputeCmdAttrs " + Utf8(name), [&] { dm.ComputeCmdAttrs(k, m, name, none); });
    }
    for (const auto& name : s.Names(host::kKindMenu)) {
        Ref<host::DDLMenu> none;
        expectUnset("ComputeMenuAttrs " + Utf8(name), [&] { dm.ComputeMenuAttrs(k, m, name, none); });
    }
    for (const auto& name : s.Names(host::kKindArray)) {
        Ref<host::DDLArray> none;
        expectUnset("ComputeArrayAttrs " + Utf8(name), [&] { dm.ComputeArrayAttrs(k, m, name, none); });
    }
    for (const auto& name : s.Names(host::kKindCollection)) {
        Ref<host::DDLCollection> none;
        expectUnset("ComputeCollectionAttrs " + Utf8(name), [&] { dm.ComputeCollectionAttrs(k, m, name, none); });
    }
    for (const auto& name : s.Names(host::kKindRefreshRelation)) {
        Ref<host::DDLRefreshRelation> none;
        expectUnset("ComputeRefreshSpecifier " + Utf8(name), [&] { dm.ComputeRefreshSpecifier(k, m, name, none); });
    }
    for (const auto& name : s.Names(host::kKindUnitRelation)) {
        Ref<host::DDLUnitRelation> none;
        expectUnset("ComputeUnitSpecifier " + Utf8(name), [&] { dm.ComputeUnitSpecifier(k, m, name, none); });
    }
    for (const auto& name : s.Names(host::kKindMethod)) {
        Ref<host::DDLMethod> none;
        expectUnset("ComputeMethodAttrs " + Utf8(name), [&] { dm.ComputeMethodAttrs(k, m, name, none); });
        expectUnset("ComputeMethodValidity " + Utf8(name), [&] { dm.ComputeMethodValidity(k, m, name, none); });
    }
}

// ---------------------------------------------------------------------------
// Values of the variables that rules and validity conditions read
//
// The component compares a controlling value with 16-bit constants as an
// automation client does: empty is 0, numeric types compare by value, a
// Boolean is -1 or 0, a text by the number it spells; a text that spells no
// number, an object and an array equal nothing. relay_exist_mask is used
// bitwise: its value is taken as a whole number (rounding half to even), and
// what is no number counts as 0.
//
// So every strange value must give exactly the answer of a plain 16-bit value:
// the same calls with the same arguments, for every item whose attributes or
// validity read the variable. Only the value read back differs.

struct Equivalence {
    Variant strange;
    Variant plain;  // the 16-bit value that must give the same answers
    std::string label;
};

constexpr std::int16_t kNoMatch = 999;  // equal to no constant of any rule

const Variant kAnObjectValue = Variant::object(nullptr);

// Cases for a variable compared for equality, around one value that matters
// to its rules.
std::vector<Equivalence> EqualityCases(std::int16_t x, std::int16_t outOfRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Equivalence> cases{
        {Variant(), Variant::i2(0), "empty"},
        {Variant::i4(x), Variant::i2(x), "32-bit"},
        {Variant::r8(x), Variant::i2(x), "double"},
        {Variant::text(refhost::Utf16(std::to_string(x))), Variant::i2(x), "text of the number"},
        {Variant::text(refhost::Utf16(" " + std::to_string(x) + " ")), Variant::i2(x), "text with blanks"},
        {Variant::text(refhost::Utf16(std::to_string(x) + ".0")), Variant::i2(x), "text with a point"},
        {Variant::boolean(true), Variant::i2(-1), "true"},
        {Variant::boolean(false), Variant::i2(0), "false"},
        {Variant::r8(-0.0), Variant::i2(0), "negative zero"},
        {Variant::r8(x + 0.5), Variant::i2(kNoMatch), "double half way"},
        {Variant::r8(x + 1e-9), Variant::i2(kNoMatch), "double just above"},
        {Variant::i4(x + 65536), Variant::i2(kNoMatch), "32-bit whose low half matches"},
        {Variant::i4(x - 65536), Variant::i2(kNoMatch), "negative 32-bit whose low half matches"},
        {Variant::i4(std::numeric_limits<std::int32_t>::max()), Variant::i2(kNoMatch), "largest 32-bit"},
        {Variant::i4(std::numeric_limits<std::int32_t>::min()), Variant::i2(kNoMatch), "smallest 32-bit"},
        {Variant::r8(nan), Variant::i2(kNoMatch), "NaN"},
        {Variant::r8(inf), Variant::i2(kNoMatch), "infinity"},
        {Variant::r8(-inf), Variant::i2(kNoMatch), "minus infinity"},
        {Variant::r8(1e300), Variant::i2(kNoMatch), "huge double"},
        {Variant::text(u"abc"), Variant::i2(kNoMatch), "text that is no number"},
        {Variant::text(u""), Variant::i2(kNoMatch), "empty text"},
        {Variant::text(refhost::Utf16(std::to_string(x)) + Text(1, u'\0')), Variant::i2(kNoMatch), "text with NUL"},
        {kAnObjectValue, Variant::i2(kNoMatch), "object"},
        {Variant::i4Array({x}), Variant::i2(kNoMatch), "array"},
        {Variant::i2(-1), Variant::i2(kNoMatch), "minus one"},
        {Variant::i2(outOfRange), Variant::i2(kNoMatch), "first value past the range"},
        {Variant::i2(32767), Variant::i2(kNoMatch), "largest 16-bit"},
        {Variant::i2(-32768), Variant::i2(kNoMatch), "smallest 16-bit"},
    };
    if (x >= 0 && x <= 255) cases.push_back({Variant::ui1(static_cast<std::uint8_t>(x)), Variant::i2(x), "byte"});
    return cases;
}

// Cases for relay_exist_mask, read bitwise: bits 0 to 4 are relays 1 to 5.
std::vector<Equivalence> MaskCases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        {Variant(), Variant::i2(0), "empty"},
        {Variant::ui1(5), Variant::i2(5), "byte"},
        {Variant::i4(5), Variant::i2(5), "32-bit"},
        {Variant::r8(5), Variant::i2(5), "double"},
        {Variant::text(u"5"), Variant::i2(5), "text of the number"},
        {Variant::boolean(true), Variant::i2(31), "true: every bit"},
        {Variant::boolean(false), Variant::i2(0), "false"},
        {Variant::r8(2.5), Variant::i2(2), "half way rounds to even (down)"},
        {Variant::r8(3.5), Variant::i2(4), "half way rounds to even (up)"},
        {Variant::r8(4.4), Variant::i2(4), "fraction rounds"},
        {Variant::i4(65536 + 5), Variant::i2(5), "32-bit with high bits"},
        {Variant::i4(-1), Variant::i2(31), "minus one: every bit"},
        {Variant::i2(-32768), Variant::i2(0), "only the sign bit"},
        {Variant::i2(32767), Variant::i2(31), "largest 16-bit"},
        {Variant::text(u"abc"), Variant::i2(0), "text that is no number"},
        {Variant::r8(nan), Variant::i2(0), "NaN"},
        {kAnObjectValue, Variant::i2(0), "object"},
        {Variant::i4Array({5}), Variant::i2(0), "array"},
    };
}

struct Control {
    const char* name;
    std::vector<Equivalence> cases;
};

// The variables read by rules and validity conditions, with the value that
// matters most to each and the first value past its range.
std::vector<Control> Controls() {
    return {
        {"operating_mode", EqualityCases(2, 11)},
        {"relay_exist_mask", MaskCases()},
        {"relay_select", EqualityCases(3, 6)},
        {"type_of_lin_1", EqualityCases(0, 1)},
        {"type_of_lin_2", EqualityCases(0, 1)},
        {"selector_array_index_1", EqualityCases(17, 19)},
        {"selector_array_index_2", EqualityCases(17, 19)},
        {"disp_format_dist_1", EqualityCases(3, 4)},
        {"disp_format_dist_2", EqualityCases(1, 4)},
        {"disp_format_vol_1", EqualityCases(4, 5)},
        {"disp_format_vol_2", EqualityCases(0, 5)},
        {"select_distance_unit", EqualityCases(44, 46)},
        {"sensor_type_1", EqualityCases(84, 89)},
        {"sensor_type_2", EqualityCases(80, 89)},
    };
}

// The names of the variables a question reads the value of.
std::set<std::string> ValuesRead(const Lines& trace) {
    std::set<std::string> out;
    std::map<std::string, std::string> refName;       // DDLItemRef#n -> name
    std::map<std::string, std::string> variableName;  // DDLVariable#n -> name
    for (const auto& line : trace) {
        auto dot = line.find('.');
        if (dot == std::string::npos) continue;
        const std::string object = line.substr(0, dot);
        if (line.compare(dot, 10, ".SetItem(\"") == 0) {
            auto close = line.find('"', dot + 10);
            refName[object] = line.substr(dot + 10, close - dot - 10);
        } else if (line.find(".Variable(DDLItemRef#") != std::string::npos) {
            auto open = line.find('(') + 1;
            auto ref = line.substr(open, line.find(')') - open);
            auto arrow = line.find(" -> ");
            if (arrow != std::string::npos && refName.count(ref)) variableName[line.substr(arrow + 4)] = refName[ref];
        } else if (line.compare(dot, 8, ".Value()") == 0 && variableName.count(object)) {
            out.insert(variableName[object]);
        }
    }
    return out;
}

// The trace with the values read back hidden: hosts that differ only in one
// value must otherwise see the same calls.
Lines WithoutValues(Lines trace) {
    for (auto& line : trace) {
        auto at = line.find(".Value() -> ");
        if (at != std::string::npos) line.resize(at + 12);
    }
    return trace;
}

struct Dependent {
    Op op;
    Text name;
};

class ControllingValues : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ControllingValues, StrangeValuesAnswerAsTheirPlainEquivalent) {
    const Control control = Controls()[GetParam()];
    const Text controlName = refhost::Utf16(control.name);
    auto a = Prepared();
    auto b = Prepared();
    // Where this variable is read: attributes and validity of variables and
    // methods.
    std::vector<Dependent> dependents;
    for (const auto& [kind, ops] : std::vector<std::pair<std::int32_t, std::vector<Op>>>{
             {host::kKindVariable, {Op::VarAttrs, Op::VarValidity}},
             {host::kKindMethod, {Op::MethodAttrs, Op::MethodValidity}}}) {
        for (const auto& name : a->Names(kind)) {
            for (Op op : ops) {
                if (ValuesRead(RecordRaw(a->Host(), [&] { Ask(*a, op, name); })).count(control.name)) {
                    dependents.push_back({op, name});
                }
            }
        }
    }
    ASSERT_FALSE(dependents.empty()) << control.name << " is read by no rule or validity condition";

    for (const auto& c : control.cases) {
        ASSERT_TRUE(a->Host().SetValue(controlName, c.strange));
        ASSERT_TRUE(b->Host().SetValue(controlName, c.plain));
        for (const auto& d : dependents) {
            const Lines strange = WithoutValues(Record(a->Host(), [&] { Ask(*a, d.op, d.name); }));
            const Lines plain = WithoutValues(Record(b->Host(), [&] { Ask(*b, d.op, d.name); }));
            if (strange != plain) {
                ADD_FAILURE() << control.name << " = " << refhost::FormatVariant(c.strange) << " (" << c.label
                              << ") is not taken as " << refhost::FormatVariant(c.plain) << " by " << OpName(d.op)
                              << " " << Utf8(d.name) << " " << FirstDifference(strange, plain);
                break;
            }
        }
    }
    EXPECT_TRUE(a->Host().messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Variables, ControllingValues, ::testing::Range<std::size_t>(0, Controls().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(Controls()[info.param].name);
                         });

// Every variable a rule or validity condition reads is in the table above.
TEST(ControllingValuesTable, NamesEveryVariableThatRulesRead) {
    auto s = Prepared();
    std::set<std::string> read;
    for (const auto& name : s->Names(host::kKindVariable)) {
        for (Op op : {Op::VarAttrs, Op::VarValidity}) {
            auto r = ValuesRead(RecordRaw(s->Host(), [&] { Ask(*s, op, name); }));
            read.insert(r.begin(), r.end());
        }
    }
    for (const auto& name : s->Names(host::kKindMethod)) {
        for (Op op : {Op::MethodAttrs, Op::MethodValidity}) {
            auto r = ValuesRead(RecordRaw(s->Host(), [&] { Ask(*s, op, name); }));
            read.insert(r.begin(), r.end());
        }
    }
    std::set<std::string> listed;
    for (const auto& c : Controls()) listed.insert(c.name);
    EXPECT_EQ(read, listed);
}

// ---------------------------------------------------------------------------
// Index variables that point nowhere
//
// An indexed data item whose index variable selects no element gets no
// reference, and its site's line "reference evaluates to Nothing" goes to the
// message list: once where the item names the element itself, twice where a
// collection member follows (the element and then the member are missing).

struct IndexSite {
    const char* command;
    const char* indexVariable;
    std::int16_t selects;               // an index value that selects an element
    std::vector<std::u16string> lines;  // in the order the command's items are built
};

const std::vector<IndexSite>& IndexSites() {
    static const std::vector<IndexSite> sites{
        {"read_member_of_sensor_table_1", "sensor_array_index_1", 0,
         {uR"(5D\\05\\0101\\KLT540:6210, 24: reference evaluates to Nothing)"}},
        {"write_member_of_sensor_table_1", "sensor_array_index_1", 0,
         {uR"(5D\\05\\0101\\KLT540:6231, 24: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6238, 24: reference evaluates to Nothing)"}},
        {"read_member_of_sensor_table_2", "sensor_array_index_2", 0,
         {uR"(5D\\05\\0101\\KLT540:6264, 24: reference evaluates to Nothing)"}},
        {"write_member_of_sensor_table_2", "sensor_array_index_2", 0,
         {uR"(5D\\05\\0101\\KLT540:6285, 24: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6292, 24: reference evaluates to Nothing)"}},
        {"read_member_of_service_variable_array", "service_variable_array_index", 113,
         {uR"(5D\\05\\0101\\KLT540:6153, 32: reference evaluates to Nothing)"}},
        {"write_member_of_service_variable_array", "service_variable_array_index", 113,
         {uR"(5D\\05\\0101\\KLT540:6173, 32: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6180, 32: reference evaluates to Nothing)"}},
        {"activate_sort_of_table", "sort_index", 1,
         {uR"(5D\\05\\0101\\KLT540:6339, 20: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6346, 20: reference evaluates to Nothing)"}},
        {"read_member_of_variable_array", "variable_array_index", 128,
         {uR"(5D\\05\\0202\\KLT540_2:2866, 24: reference evaluates to Nothing)"}},
        {"write_member_of_variable_array", "variable_array_index", 128,
         {uR"(5D\\05\\0202\\KLT540_2:2887, 24: reference evaluates to Nothing)",
          uR"(5D\\05\\0202\\KLT540_2:2895, 24: reference evaluates to Nothing)"}},
        {"read_display_format", "format_index", 72,
         {uR"(5D\\05\\0202\\KLT540_2:2839, 22: reference evaluates to Nothing)"}},
        {"read_member_of_relais_information", "relay_select", 5,
         {uR"(5D\\05\\0101\\KLT540:6093, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6093, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6092, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6092, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6091, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6091, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6090, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6090, 36: reference evaluates to Nothing)"}},
        {"write_member_of_relais_information", "relay_select", 5,
         {uR"(5D\\05\\0101\\KLT540:6117, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6117, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6116, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6116, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6115, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6115, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6114, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6114, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6127, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6127, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6126, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6126, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6125, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6125, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6124, 36: reference evaluates to Nothing)",
          uR"(5D\\05\\0101\\KLT540:6124, 36: reference evaluates to Nothing)"}},
    };
    return sites;
}

// Values that select no element of any of these arrays.
std::vector<std::pair<Variant, const char*>> Nowhere() {
    return {
        {Variant::i2(-1), "minus one"},
        {Variant::i2(32767), "largest 16-bit"},
        {Variant::i2(-32768), "smallest 16-bit"},
        {Variant::i4(100000), "32-bit past every array"},
        {Variant::r8(2.5), "a fraction"},
        {Variant::r8(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {Variant::text(u"abc"), "text"},
        {Variant::object(nullptr), "object"},
        {Variant::i4Array({1}), "array"},
    };
}

class IndexVariables : public ::testing::TestWithParam<std::size_t> {};

TEST_P(IndexVariables, PointingNowhereGivesEmptyReferencesAndTheSiteLines) {
    const IndexSite& site = IndexSites()[GetParam()];
    auto s = Prepared();
    auto& h = s->Host();
    const Text command = refhost::Utf16(site.command);
    const Text index = refhost::Utf16(site.indexVariable);
    ASSERT_TRUE(h.Registered(command, host::kKindCommand)) << site.command;

    // Counts the items of the transaction just built that were left
    // without a reference.
    auto unresolved = [&] {
        auto c = h.Find<refhost::RefCommand>(command, host::kKindCommand);
        std::size_t n = 0;
        if (c->transactions->items.empty()) return n;
        {
            const auto& t = c->transactions->items.back();
            for (const auto& list : {t->request, t->reply}) {
                if (!list) continue;
                for (const auto& item : list->items) n += item->referenceSet && !item->reference ? 1 : 0;
            }
        }
        return n;
    };
    for (const auto& [value, label] : Nowhere()) {
        ASSERT_TRUE(h.SetValue(index, value));
        const std::size_t before = h.messages().size();
        const Lines trace = RecordRaw(h, [&] { s->ComputeCommand(command); });
        const std::vector<Text> added(h.messages().begin() + static_cast<std::ptrdiff_t>(before), h.messages().end());
        EXPECT_EQ(added, site.lines) << site.command << " with " << site.indexVariable << " = "
                                     << refhost::FormatVariant(value) << " (" << label << ")";
        // The item references come out empty; the command is otherwise whole.
        std::set<std::u16string> distinct(site.lines.begin(), site.lines.end());
        EXPECT_EQ(unresolved(), distinct.size()) << site.command << " with " << label;
        // The index value goes to the host's element lookup as it was read.
        const std::string shown = ", " + refhost::FormatVariant(value) + ")";
        std::size_t lookups = 0;
        for (const auto& line : trace) {
            if (line.find(".ArrayElement(") != std::string::npos) {
                EXPECT_NE(line.find(shown + " -> nothing"), std::string::npos) << line;
                ++lookups;
            }
        }
        EXPECT_EQ(lookups, distinct.size()) << site.command;
    }
    // And an index that selects an element leaves nothing to report.
    ASSERT_TRUE(h.SetValue(index, Variant::i2(site.selects)));
    const std::size_t before = h.messages().size();
    s->ComputeCommand(command);
    EXPECT_EQ(h.messages().size(), before) << site.command;
    EXPECT_EQ(unresolved(), 0u) << site.command;
}

INSTANTIATE_TEST_SUITE_P(Commands, IndexVariables, ::testing::Range<std::size_t>(0, IndexSites().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(IndexSites()[info.param].command);
                         });

}  // namespace
