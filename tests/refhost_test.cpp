// The reference host's own behaviour that the tool and the tests rely on:
// list options split per language, trace formatting of values.
#include <gtest/gtest.h>

#include "refhost/refhost.hpp"

namespace {

using namespace kvx;
using host::Text;
using host::Variant;

// Tests the reference host on its own, with no data model behind it. The list test sends option
// strings through SelectFromList and uses the capturing operator to see how they arrive: the
// operator stores the options it is handed, then lets the scripted base class give the answer. The
// value and flag tests need no host at all and call FormatVariant and FlagMap directly.
class CapturingOperator : public refhost::ScriptedOperator {
public:
    // One scripted answer is enough, since each case makes a new operator and asks it a single
    // question.
    CapturingOperator() : ScriptedOperator({"1"}) {}
    std::optional<std::int32_t> Select(refhost::RefHost& h, const Text& prompt, const Variant& ids,
                                       const std::vector<Text>& options) override {
        // Copied before the base class runs, so the options are on record whatever the scripted
        // answer leads to.
        seen = options;
        return ScriptedOperator::Select(h, prompt, ids, options);
    }
    std::vector<Text> seen;
};

TEST(RefHostLists, OptionsAreSplitInEveryLanguagePart) {
    struct Case {
        Text options;
        std::vector<Text> expected;
    };
    // Pieces are paired by position across the language parts, and each piece keeps the tag of its
    // part: in the first row YES goes with JA and NO with NEIN, both under |049. In the last row
    // French has one piece for two options, so the second option keeps the tag |fr| with nothing
    // after it.
    const std::vector<Case> cases{
        {u"YES;NO|049JA;NEIN", {u"YES|049JA", u"NO|049NEIN"}},
        {u"A;B;C", {u"A", u"B", u"C"}},
        {u"|en|On;Off|de|Ein;Aus", {u"|en|On|de|Ein", u"|en|Off|de|Aus"}},
        {u"One;Two|fr|Un", {u"One|fr|Un", u"Two|fr|"}},
    };
    for (const auto& c : cases) {
        refhost::RefHost h;
        auto op = std::make_shared<CapturingOperator>();
        h.SetOperator(op);
        auto context = std::make_shared<refhost::RefMethodContext>(h, u"m");
        context->abortMethods = h.Make<refhost::RefItemRefList>();
        EXPECT_EQ(context->SelectFromList(u"?", Variant::i4(0), c.options), 1);
        EXPECT_EQ(op->seen, c.expected) << refhost::Utf8(c.options);
    }
}

TEST(RefHostTrace, ValuesCarryTheirAutomationType) {
    EXPECT_EQ(refhost::FormatVariant(Variant::i2(-5)), "i2:-5");
    EXPECT_EQ(refhost::FormatVariant(Variant::i4(16777215)), "i4:16777215");
    EXPECT_EQ(refhost::FormatVariant(Variant::r8(262.47)), "r8:262.47");
    EXPECT_EQ(refhost::FormatVariant(Variant::r8(80)), "r8:80");
    EXPECT_EQ(refhost::FormatVariant(Variant::boolean(true)), "bool:true");
    EXPECT_EQ(refhost::FormatVariant(Variant()), "empty");
    EXPECT_EQ(refhost::FormatVariant(Variant::ui1(7)), "ui1:7");
    EXPECT_EQ(refhost::FormatVariant(Variant::text(u"Ger\u00e4t \"x\"\\")), "\"Ger\u00e4t \\\"x\\\"\\\\\"");
    // A lone high surrogate has no valid UTF-8 form, so it is expected as an escape.
    EXPECT_EQ(refhost::FormatVariant(Variant::text(Text(1, u'\xD800'))), "\"\\ud800\"");
    EXPECT_EQ(refhost::FormatVariant(Variant::i4Array({1, 2})), "array(i4:1, i4:2)");
}

// Flags as the host holds them: each index once with its last value, in
// index order, whatever order the component set them in.
TEST(FlagMap, EachIndexOnceWithItsLastValueInIndexOrder) {
    refhost::FlagMap flags;
    EXPECT_TRUE(flags.empty());
    // Indexes 9 and 0 are each set twice with opposite values, so six writes leave four flags: 9
    // ends false and 0 ends true.
    for (auto [index, on] : std::vector<std::pair<std::int32_t, bool>>{{9, true}, {0, false}, {12, true}, {3, true}, {9, false}, {0, true}}) {
        flags[index] = on;
    }
    EXPECT_EQ(std::vector<refhost::FlagMap::value_type>(flags.begin(), flags.end()),
              (std::vector<refhost::FlagMap::value_type>{{0, true}, {3, true}, {9, false}, {12, true}}));
    EXPECT_EQ(flags.size(), 4u);
    EXPECT_EQ(flags.count(3), 1u);
    EXPECT_EQ(flags.count(4), 0u);
    EXPECT_TRUE(flags.at(12));
    EXPECT_THROW(flags.at(4), std::out_of_range);
    EXPECT_EQ(flags.find(5), flags.end());
    // Many more than a class-flags object gets still keep their order.
    for (std::int32_t i = 40; i >= 13; --i) flags[i] = i % 2 == 0;
    // The loop adds 13 to 40 in falling order, 28 new indexes beside the four already there.
    EXPECT_EQ(flags.size(), 32u);
    EXPECT_TRUE(std::is_sorted(flags.begin(), flags.end()));
    EXPECT_TRUE(flags.at(40));
    EXPECT_FALSE(flags.at(13));
}

}  // namespace
