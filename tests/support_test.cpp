// Support code: bit shifts and the finiteness test, multi-language texts,
// reset procedures, and the three forms of indexed-reference resolution with
// their diagnostic lines, against small fixtures in the reference host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "refhost/refhost.hpp"
#include "support/binary_shift.hpp"
#include "support/items.hpp"
#include "support/resolve.hpp"
#include "support/texts.hpp"

namespace {

using namespace kvx;
using host::Ref;
using host::Text;
using host::Variant;

// ---------------------------------------------------------------------------
// Shifts

struct ShiftCase {
    // Chooses LShift when true and RShift when false; a negative count then turns the direction
    // round.
    bool left;
    Variant value;
    // May be any 32-bit value, including negative ones and ones beyond the width of the type.
    std::int32_t count;
    Variant expected;
};

// The shifts work on the bare bits at the width of the value's type and keep that type. Right
// shifts bring in zeros, not the sign: i2 -1 is 0xFFFF, and one step right gives 0x7FFF, which is
// 32767. Left shifts drop what leaves the type: ui1 129 is 0x81, doubled 0x102, of which 2
// remains.
TEST(BinaryShift, EdgeCases) {
    // Once the count reaches the width, 8, 16 or 32, the result is 0. This needs its own branch,
    // since C++ leaves such shifts undefined. A left shift may reach the sign bit: 0x4001 becomes
    // 0x8002, read as -32766. INT32_MIN as a count has no positive counterpart in 32 bits, so
    // turning the direction round must not simply negate it.
    const std::vector<ShiftCase> cases{
        {false, Variant::i2(-1), 1, Variant::i2(32767)},
        {false, Variant::i2(-1), 15, Variant::i2(1)},
        {false, Variant::i2(-1), 16, Variant::i2(0)},
        {false, Variant::i2(3), 1, Variant::i2(1)},
        {false, Variant::i2(-32768), 15, Variant::i2(1)},
        {true, Variant::i2(16384), 1, Variant::i2(-32768)},
        {true, Variant::i2(1), 15, Variant::i2(-32768)},
        {true, Variant::i2(1), 16, Variant::i2(0)},
        {true, Variant::i2(0x4001), 1, Variant::i2(-32766)},
        {true, Variant::i4(1), 31, Variant::i4(INT32_MIN)},
        {true, Variant::i4(1), 32, Variant::i4(0)},
        {false, Variant::i4(-1), 1, Variant::i4(INT32_MAX)},
        {false, Variant::i4(INT32_MIN), 31, Variant::i4(1)},
        {true, Variant::ui1(129), 1, Variant::ui1(2)},
        {false, Variant::ui1(255), 7, Variant::ui1(1)},
        {false, Variant::ui1(255), 8, Variant::ui1(0)},
        // A negative count shifts the other way.
        {false, Variant::i2(1), -3, Variant::i2(8)},
        {true, Variant::i2(8), -3, Variant::i2(1)},
        {true, Variant::i4(5), INT32_MIN, Variant::i4(0)},
        // A count of 0 returns the value, whatever its type.
        {false, Variant::text(u"abc"), 0, Variant::text(u"abc")},
        {true, Variant::r8(1.5), 0, Variant::r8(1.5)},
        {true, Variant(), 0, Variant()},
        // Counts of any size.
        {true, Variant::i2(1), 1000, Variant::i2(0)},
        {false, Variant::i4(-1), INT32_MAX, Variant::i4(0)},
    };
    for (const auto& c : cases) {
        Variant got = c.left ? support::LShift(c.value, c.count) : support::RShift(c.value, c.count);
        EXPECT_EQ(got, c.expected) << (c.left ? "LShift " : "RShift ") << c.count;
    }
}

TEST(BinaryShift, WrongTypeRaisesTheError) {
    struct Bad {
        Variant value;
        bool left;
        std::int32_t count;
        // The name of the shift that raised the error, which need not be the one that was called.
        const char16_t* source;
    };
    // Text is refused even when it reads as a number, and so is a boolean. In the last row LShift
    // is called with -1 and the error names RShift, so the direction is turned round before the
    // type is looked at. All counts here differ from 0, as a count of 0 returns any value without
    // an error.
    for (const Bad& b : {Bad{Variant::text(u"abc"), false, 1, u"BinaryShift.RShift"},
                         Bad{Variant::r8(2.0), true, 1, u"BinaryShift.LShift"},
                         Bad{Variant(), true, 2, u"BinaryShift.LShift"},
                         Bad{Variant::boolean(true), false, 1, u"BinaryShift.RShift"},
                         Bad{Variant::text(u"1"), true, -1, u"BinaryShift.RShift"}}) {
        try {
            // The result is dropped, because only the error matters; FAIL on the next line is
            // reached when none is raised.
            b.left ? support::LShift(b.value, b.count) : support::RShift(b.value, b.count);
            FAIL() << "no error";
        } catch (const host::HostError& e) {
            EXPECT_EQ(e.code(), -2147024809);
            EXPECT_EQ(e.source(), b.source);
            EXPECT_EQ(e.description(), u"wrong data type");
        }
    }
}

// A double is infinite or NaN exactly when all its exponent bits are set. The rows sit at the
// edges of that rule: max has the largest exponent that is still finite, denorm_min and both zeros
// have exponent 0, and the negative infinity and NaN show that the sign bit plays no part.
TEST(BinaryShift, IsNotFinite) {
    EXPECT_FALSE(support::IsNotFinite(1e308));
    EXPECT_FALSE(support::IsNotFinite(0.0));
    EXPECT_FALSE(support::IsNotFinite(-0.0));
    EXPECT_FALSE(support::IsNotFinite(std::numeric_limits<double>::denorm_min()));
    EXPECT_FALSE(support::IsNotFinite(std::numeric_limits<double>::max()));
    EXPECT_TRUE(support::IsNotFinite(std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(support::IsNotFinite(-std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(support::IsNotFinite(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(support::IsNotFinite(-std::numeric_limits<double>::signaling_NaN()));
}

// ---------------------------------------------------------------------------
// Texts and automation comparisons

TEST(Texts, JoinInsertsNothing) {
    // The language marks are already part of the pieces, so a separator put in by JoinText would
    // damage them.
    EXPECT_EQ(support::JoinText({u"Message", u"|fr|Message", u"|de|Nachricht", u"|kt|meltuse-zi"}),
              u"Message|fr|Message|de|Nachricht|kt|meltuse-zi");
    // The two blanks before the bar must survive, which rules out trimming the pieces.
    EXPECT_EQ(support::JoinText({u"AUTOMATIC  ", u"|049AUTOMATISCH"}), u"AUTOMATIC  |049AUTOMATISCH");
}

// The part for the language asked for wins. Failing that, the default is taken: the text before
// the first bar, or the part marked en.
TEST(Texts, PartForALanguage) {
    struct Case {
        const char16_t* text;
        const char* lang;
        const char16_t* expected;
    };
    // Two ways of marking occur: a code between bars, such as |fr|, and |049 with no closing bar,
    // which stands for de. With only a |049 part, a request for en gets that part and not an empty
    // text. Blanks at the end of a part are kept, and an empty text gives an empty text.
    for (const Case& c : {Case{u"Message|fr|Msg|de|Nachricht|kt|meltuse-zi", "fr", u"Msg"},
                          Case{u"Message|fr|Msg|de|Nachricht|kt|meltuse-zi", "kt", u"meltuse-zi"},
                          Case{u"Message|fr|Msg|de|Nachricht|kt|meltuse-zi", "en", u"Message"},
                          Case{u"FULL CALIBRATION|049ABGLEICH VOLL", "de", u"ABGLEICH VOLL"},
                          Case{u"FULL CALIBRATION|049ABGLEICH VOLL", "fr", u"FULL CALIBRATION"},
                          Case{u"|049NUR DEUTSCH", "en", u"NUR DEUTSCH"},
                          Case{u"|en|Communication|de|Kommunikation", "kt", u"Communication"},
                          Case{u"|en|Communication|de|Kommunikation", "de", u"Kommunikation"},
                          Case{u"A  |049B  ", "en", u"A  "},
                          Case{u"", "de", u""}}) {
        EXPECT_EQ(support::TextForLanguage(c.text, c.lang), c.expected) << refhost::Utf8(c.text) << " " << c.lang;
    }
}

// Empty counts as 0, true as -1, and text is read as a number with blanks around it ignored. Text
// that is no number compares unequal and raises nothing. 7.5 is not rounded to 7, and 65543 is not
// 7 although its low 16 bits are, so the comparison may not narrow the value first.
TEST(Variants, ComparisonWithAConstantFollowsAutomationRules) {
    EXPECT_TRUE(host::equalsConstant(Variant(), 0));
    EXPECT_FALSE(host::equalsConstant(Variant(), 1));
    EXPECT_TRUE(host::equalsConstant(Variant::i4(7), 7));
    EXPECT_TRUE(host::equalsConstant(Variant::r8(7.0), 7));
    EXPECT_FALSE(host::equalsConstant(Variant::r8(7.5), 7));
    EXPECT_TRUE(host::equalsConstant(Variant::ui1(2), 2));
    EXPECT_TRUE(host::equalsConstant(Variant::boolean(true), -1));
    EXPECT_TRUE(host::equalsConstant(Variant::boolean(false), 0));
    EXPECT_TRUE(host::equalsConstant(Variant::text(u" 8 "), 8));
    EXPECT_FALSE(host::equalsConstant(Variant::text(u"eight"), 8));
    EXPECT_FALSE(host::equalsConstant(Variant::i4(65536 + 7), 7));
}

// ---------------------------------------------------------------------------
// Reset procedures

TEST(Resets, ClearEveryFlagInOrder) {
    refhost::RefHost h;
    auto flags = h.Make<refhost::RefClassFlags>();
    auto variable = h.Make<refhost::RefVariable>();
    auto methodFlags = h.Make<refhost::RefMethodClassFlags>();
    // Started once the three objects exist, since making an object is recorded as well and would
    // add lines to the trace.
    h.recorder().Start();
    support::ResetVarClassFlags(flags);
    support::ResetVarHandling(variable);
    support::ResetMethodClassFlags(methodFlags);
    h.recorder().Stop();
    std::vector<std::string> expected;
    // The expected lines name every index in rising order: 0 to 12 for the class flags, handling 0
    // and 1, then 0 to 10 for the method flags. A flag left out, repeated or cleared out of order
    // changes the list.
    for (int i = 0; i <= 12; ++i) expected.push_back(flags->Id() + ".SetFlag(i4:" + std::to_string(i) + ", bool:false)");
    expected.push_back(variable->Id() + ".SetHandling(i4:0, bool:false)");
    expected.push_back(variable->Id() + ".SetHandling(i4:1, bool:false)");
    for (int i = 0; i <= 10; ++i) {
        expected.push_back(methodFlags->Id() + ".SetFlag(i4:" + std::to_string(i) + ", bool:false)");
    }
    EXPECT_EQ(h.recorder().Lines(), expected);
    // Done after the recorder stopped, so it adds nothing to the trace. With flag 8 set, exactly
    // one flag may be on, which shows that the reset left all the others off.
    flags->SetFlag(8, true);
    int set = 0;
    for (const auto& [index, on] : flags->flags) set += on ? 1 : 0;
    EXPECT_EQ(set, 1);
}

// ---------------------------------------------------------------------------
// Resolution against a small fixture: array "arr" with element 1 (collection
// "col": member VAR -> variable "v", member CMD -> command "cmd", member MENU
// -> menu "m") and element 2 (variable "v"), element 3 (collection "col").

class Resolution : public ::testing::Test {
protected:
    // The tests rely on the gaps as much as on the entries: the array has no element 0, 5, 7 or 9.
    // No element leads to idx; tests give it a value and pass its name as the index.
    void SetUp() override {
        Register<refhost::RefVariable>(u"v", host::kKindVariable);
        Register<refhost::RefVariable>(u"idx", host::kKindVariable);
        Register<refhost::RefCommand>(u"cmd", host::kKindCommand);
        Register<refhost::RefMenu>(u"m", host::kKindMenu);
        auto col = Register<refhost::RefCollection>(u"col", host::kKindCollection);
        auto arr = Register<refhost::RefArray>(u"arr", host::kKindArray);
        AddMember(col, u"VAR", u"v", host::kKindVariable);
        AddMember(col, u"CMD", u"cmd", host::kKindCommand);
        AddMember(col, u"MENU", u"m", host::kKindMenu);
        AddElement(arr, 1, u"col", host::kKindCollection);
        AddElement(arr, 2, u"v", host::kKindVariable);
        AddElement(arr, 3, u"col", host::kKindCollection);
    }

    // Gives a new object its name and kind and enters it in the model's component list. The
    // concrete type is returned, so that SetUp can go on to fill the collection and the array.
    template <class T>
    Ref<T> Register(const char16_t* name, std::int32_t kind) {
        auto item = h.Make<T>();
        item->itemRef = Ref_(name, kind);
        h.model()->components->Add(item->ComponentView());
        return item;
    }
    // A reference is a name and a kind, and nothing here compares them with the registered object.
    // The caller must pass the same kind as for Register, because the kind checks read it from the
    // reference.
    Ref<refhost::RefItemRef> Ref_(const char16_t* name, std::int32_t kind) {
        auto r = h.Make<refhost::RefItemRef>();
        r->name = name;
        r->kind = kind;
        return r;
    }
    // The member's own name and the name of the item it leads to are separate: asking for VAR
    // gives a reference to v.
    void AddMember(const Ref<refhost::RefCollection>& c, const char16_t* member, const char16_t* name, std::int32_t kind) {
        auto m = h.Make<refhost::RefCollectionMember>();
        m->name = member;
        m->itemRef = Ref_(name, kind);
        c->members->items.push_back(m);
    }
    // The index is stored with the element and does not follow from its position, so an array may
    // start at 1 and have gaps.
    void AddElement(const Ref<refhost::RefArray>& a, std::int16_t index, const char16_t* name, std::int32_t kind) {
        auto e = h.Make<refhost::RefArrayElement>();
        e->index = index;
        e->itemRef = Ref_(name, kind);
        a->elements->items.push_back(e);
    }
    // Returned by value, so a result that was kept does not change with later messages.
    std::vector<Text> Messages() const { return h.messages(); }

    // The test framework builds a new fixture for each test, so values, messages and objects start
    // afresh every time.
    refhost::RefHost h;
    // The two lines a resolution can report: the first when an element or member is missing, the
    // second when what was found has the wrong kind.
    const support::SiteLines site{u"N-line", u"K-line"};
};

TEST_F(Resolution, FormAFindsTheMemberAndChecksItsKind) {
    // The index is the plain number 1 with no index variable named. The path goes from element 1
    // to the collection col, and from its member VAR to v.
    auto ref = support::ResolveMember(h.kernel(), h.model(), u"arr", {1, {}}, u"VAR", support::KindCheck::Variable, site);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->ItemName(), u"v");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Resolution, FormAReportsAtItsSite) {
    struct Case {
        // An element index, taken as it stands, since no index variable is named in these rows.
        std::int16_t index;
        const char16_t* member;
        support::KindCheck check;
        bool resolves;
        // The messages expected in order, repeats included; an empty list means the resolution is
        // silent.
        std::vector<Text> lines;
    };
    // Variable accepts variables only, while MenuEntry accepts variables and menus but no
    // commands. The missing element is reported twice here, while ResolveElement, which looks for
    // no member, reports the same miss once. Element 3 leads to the same collection as 1, so the
    // index need not be the first one.
    const std::vector<Case> cases{
        {9, u"VAR", support::KindCheck::Variable, false, {u"N-line", u"N-line"}},  // missing element: twice
        {1, u"NONE", support::KindCheck::Variable, false, {u"N-line"}},            // missing member: once
        {1, u"CMD", support::KindCheck::Variable, false, {u"K-line"}},             // a command is no variable
        {1, u"CMD", support::KindCheck::MenuEntry, false, {u"K-line"}},            // nor a menu entry
        {1, u"MENU", support::KindCheck::Variable, false, {u"K-line"}},
        {1, u"MENU", support::KindCheck::MenuEntry, true, {}},
        {1, u"VAR", support::KindCheck::MenuEntry, true, {}},
        {3, u"VAR", support::KindCheck::Variable, true, {}},
    };
    for (const auto& c : cases) {
        // All rows share one host, and messages add up until they are cleared.
        h.model()->messages->messages.clear();
        auto ref = support::ResolveMember(h.kernel(), h.model(), u"arr", {c.index, {}}, c.member, c.check, site);
        EXPECT_EQ(static_cast<bool>(ref), c.resolves) << c.index << refhost::Utf8(c.member);
        EXPECT_EQ(Messages(), c.lines) << c.index << refhost::Utf8(c.member);
    }
}

TEST_F(Resolution, FormAReadsTheIndexVariableAtEachResolution) {
    h.SetValue(u"idx", Variant::i2(1));
    auto first = support::ResolveMember(h.kernel(), h.model(), u"arr", {0, u"idx"}, u"VAR",
                                        support::KindCheck::Variable, site);
    EXPECT_TRUE(first);
    // Nothing but the value of idx changes between the two calls. An index remembered from the
    // first call would still find element 1.
    h.SetValue(u"idx", Variant::i2(7));
    auto second = support::ResolveMember(h.kernel(), h.model(), u"arr", {0, u"idx"}, u"VAR",
                                         support::KindCheck::Variable, site);
    EXPECT_FALSE(second);
    // The first resolution succeeded in silence, so both lines belong to the second: element 7 is
    // missing.
    EXPECT_EQ(Messages(), (std::vector<Text>{u"N-line", u"N-line"}));
}

TEST_F(Resolution, FormBTakesTheElementWhateverItsKind) {
    h.SetValue(u"idx", Variant::i2(3));
    auto ref = support::ResolveElement(h.kernel(), h.model(), u"arr", {0, u"idx"}, site);
    ASSERT_TRUE(ref);
    // Form A would go on into this collection to find a member; form B stops here and hands out
    // the reference to the collection itself.
    EXPECT_EQ(ref->ItemKind(), host::kKindCollection);
    h.SetValue(u"idx", Variant());  // empty: index 0, which the array lacks
    EXPECT_FALSE(support::ResolveElement(h.kernel(), h.model(), u"arr", {0, u"idx"}, site));
    EXPECT_EQ(Messages(), (std::vector<Text>{u"N-line"}));
}

// This form takes the index as a value and returns a name, so a failure cannot be a null
// reference: the text !Nothing! stands for it. Element 2 is the variable v, element 5 is missing,
// and element 1 is a collection and so of the wrong kind. Messages are not cleared between the
// calls, which is why the last list holds both lines.
TEST_F(Resolution, FormCNamesTheVariableOrNothing) {
    EXPECT_EQ(support::ResolveVariableName(h.kernel(), h.model(), u"arr", Variant::i2(2), site), u"v");
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(support::ResolveVariableName(h.kernel(), h.model(), u"arr", Variant::i2(5), site), u"!Nothing!");
    EXPECT_EQ(Messages(), (std::vector<Text>{u"N-line"}));
    EXPECT_EQ(support::ResolveVariableName(h.kernel(), h.model(), u"arr", Variant::i2(1), site), u"!Nothing!");
    EXPECT_EQ(Messages(), (std::vector<Text>{u"N-line", u"K-line"}));
}

TEST_F(Resolution, FormAHostCallsInOrder) {
    // Set before the recorder starts, so the trace holds the calls of the resolution alone.
    h.SetValue(u"idx", Variant::i2(1));
    h.recorder().Start();
    support::ResolveMember(h.kernel(), h.model(), u"arr", {0, u"idx"}, u"VAR", support::KindCheck::Variable, site);
    h.recorder().Stop();
    std::vector<std::string> ops;
    for (const auto& line : h.recorder().Lines()) {
        // A line has the form object.Operation(arguments), and the text between the first dot and
        // the first parenthesis is the operation. Object numbers and arguments are dropped, so the
        // test fixes the order of calls and nothing more.
        auto dot = line.find('.');
        auto paren = line.find('(');
        // Lines for new objects begin with "new " and are shortened to that word. The substring is
        // not evaluated for them, so it does not matter whether they hold a dot.
        ops.push_back(line.rfind("new ", 0) == 0 ? "new" : line.substr(dot + 1, paren - dot - 1));
    }
    // The array is fetched before the index variable is read, and the element is looked up after
    // both. The kind is asked last, on the reference found. Reading the index first would give the
    // same result but fail here, because the order of host calls is part of the behaviour.
    const std::vector<std::string> expected{"new",   "SetItem",  "Array",           "Component", "AsArray",
                                            "new",   "SetItem",  "Variable",        "Value",     "ArrayElement",
                                            "AsCollection", "CollectionMember", "ItemRef",   "ItemKind"};
    EXPECT_EQ(ops, expected);
}

}  // namespace
