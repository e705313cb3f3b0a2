// The 20 method items as the host sees them: registration, labels, help and
// class flags, and validity on the operating mode, with the exact host
// calls of each question.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

#include "methods_support.hpp"

namespace kvx::methods_test {
namespace {

using ::testing::ElementsAreArray;

// Checks the method items of the data model by running registration, attribute and validity calls
// on a reference host and comparing the recorded host calls with expected lines built as strings.
// Traced does the recording, so what a test prepares beforehand, such as the operating mode, stays
// out of the comparison. Registration starts from a bare StartedHost; the other tests use
// MethodHost, whose items are already registered. Where a whole trace is compared, an added,
// dropped or moved host call fails the test even if the final state is unchanged. The order of
// this list is the expected registration order.
const std::vector<std::string> kNames = {
    "send_lin_info",
    "send_automatic_info",
    "send_info_80",
    "send_info_83",
    "send_info_84",
    "send_info_85",
    "abort_dynamic_service",
    "temperature_peak_hold_1_meth",
    "echo_damping_peak_hold_1_meth",
    "temperature_peak_hold_2_meth",
    "echo_damping_peak_hold_2_meth",
    "abort_dynamic",
    "last_diag_meth",
    "l_b_one_diag_meth",
    "sim_level",
    "sim_volume",
    "sim_current",
    "edit_table_1",
    "edit_table_2",
    "__KVX__ResetCCFMethod",
};

// Clears the recorder before starting it, so the lines come from the operation alone. The
// expectations rely on object numbers that begin at 1 in each returned trace: a method far down
// the list still appears as DDLMethod#1 when it is the first one touched.
template <class F>
Strings Traced(StartedHost& s, F&& operation) {
    auto& recorder = s.Host().recorder();
    recorder.Clear();
    recorder.Start();
    operation();
    recorder.Stop();
    return Normalized(recorder.Lines());
}

// ---------------------------------------------------------------------------
// Registration

TEST(MethodRegistration, RegistersTheTwentyMethodsInOrderWithKindFour) {
    // A MethodHost would not do here, because its constructor runs InitAll and the methods would
    // be registered before recording starts.
    StartedHost s{shell::MakeDataModel()};
    auto trace = Traced(
        s, [&] { s.DataModel().InitMethods(s.Host().model(), s.Host().commandList(), s.Host().relationList()); });
    Strings expected;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        // Trace numbers count from 1, so index 0 pairs send_lin_info with DDLMethod#1,
        // DDLItemRef#1 and DDLComponent#1.
        const std::string n = std::to_string(i + 1);
        expected.push_back("new DDLMethod#" + n);
        expected.push_back("new DDLItemRef#" + n);
        expected.push_back("DDLItemRef#" + n + ".SetItem(\"" + kNames[i] + "\", i4:4)");
        expected.push_back("DDLMethod#" + n + ".SetItemRef(DDLItemRef#" + n + ")");
        // The component list is requested again for every method and is the same object each time.
        // Fetching it once before a loop would register the same items but break this expectation.
        expected.push_back("DDLComponentModel#1.Components() -> DDLComponentList#1");
        expected.push_back("DDLMethod#" + n + ".Component() -> DDLComponent#" + n);
        expected.push_back("DDLComponentList#1.Add(DDLComponent#" + n + ")");
    }
    EXPECT_THAT(trace, ElementsAreArray(expected));

    std::vector<std::string> registered;
    // Reads the names back from the host, which shows that the recorded calls also left the items
    // stored in this order.
    for (const auto& name : s.Names(host::kKindMethod)) registered.push_back(Utf8(name));
    EXPECT_THAT(registered, ElementsAreArray(kNames));
    // The two lists are not touched.
    EXPECT_TRUE(s.Host().commandList()->refs.empty());
    EXPECT_TRUE(s.Host().relationList()->refs.empty());
}

// ---------------------------------------------------------------------------
// Attributes

struct AttrCase {
    const char* name;
    // Compared character by character, including the space before the bar in the sim_volume label.
    // An empty string still requires a SetLabel call.
    std::u16string label;
    bool hasValidity;  // the attribute call also evaluates the validity rule
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const AttrCase& c, std::ostream* os) { *os << c.name; }

const std::u16string kAbortLabel = u"ABORT DYNAMIC|049BENDIGUNG DYN.";
const std::u16string kEditLabel = u"EDIT MAN. TABLE|049EING. MAN.TABELLE";
const std::u16string kResetLabel = u"|en|Clear Configuration Changed Flag|de|Löschen des Konfigurationsmerkers";
const std::u16string kResetHelp =
    u"|en|Clear the Configuration Changed Flag of the device. It has to be cleared manually.|de|Zurücksetzen des "
    u"Konfigurationsmerkers (Configuration Changed Flag). Es muss vom Anwender manuell zurückgesetzt werden.";

// The two edit_table rows share a label but differ in hasValidity, so a rule attached to the wrong
// one of them shows up here.
const std::vector<AttrCase> kAttrCases = {
    {"send_lin_info", u"send_lin_info", false},
    {"send_automatic_info", u"send_automatic_info", false},
    {"send_info_80", u"", false},
    {"send_info_83", u"", false},
    {"send_info_84", u"", false},
    {"send_info_85", u"", false},
    {"abort_dynamic_service", kAbortLabel, false},
    {"temperature_peak_hold_1_meth", u"VH72-0", false},
    {"echo_damping_peak_hold_1_meth", u"VH76-0", false},
    {"temperature_peak_hold_2_meth", u"VH72-4", false},
    {"echo_damping_peak_hold_2_meth", u"VH76-4", false},
    {"abort_dynamic", kAbortLabel, false},
    {"last_diag_meth", u"LAST DIAGNOSTIC|049LETZT. DIAGN. CODE", false},
    {"l_b_one_diag_meth", u"L.B.ONE DIAGNOST.|049VORLETZT. DIAGN.", false},
    {"sim_level", u"SIM. LEVEL|049SIM. FUELLSTAND", true},
    {"sim_volume", u"SIM. VALUE |049SIM. MESSWERT", true},
    {"sim_current", u"SIM. CURRENT|049SIM. STROMAUSGANG", true},
    {"edit_table_1", kEditLabel, false},
    {"edit_table_2", kEditLabel, true},
    {"__KVX__ResetCCFMethod", kResetLabel, false},
};

// One started host serves all rows of the suite, so start-up runs once. State such as the
// operating mode carries over from row to row, and a test has to set whatever it depends on.
class MethodAttributes : public ::testing::TestWithParam<AttrCase> {
protected:
    static void SetUpTestSuite() { host_ = new MethodHost(); }
    static void TearDownTestSuite() {
        delete host_;
        host_ = nullptr;
    }
    static MethodHost* host_;
};
MethodHost* MethodAttributes::host_ = nullptr;

// Locates the SetLabel line in the trace and uses it as a pivot: the lines before it must belong
// to the validity rule, the lines after it to help and class flags.
TEST_P(MethodAttributes, SetsLabelAndOnlyTheConfigurationMethodHasHelpAndFlags) {
    const AttrCase& c = GetParam();
    StartedHost& s = host_->s;
    // Set outside the recording, so that the mode change adds no lines in front of the label.
    host_->SetMode(Variant::i2(8));
    const Text name = Utf16(c.name);
    Ref<refhost::RefMethod> method;
    auto trace = Traced(s, [&] { method = s.ComputeMethod(name); });

    // Has to be a fatal check, since the next line dereferences the optional.
    ASSERT_TRUE(method->label.has_value()) << "the label is set, also where it is empty";
    EXPECT_EQ(*method->label, c.label);
    const bool configuration = std::string(c.name) == "__KVX__ResetCCFMethod";
    ASSERT_EQ(method->help.has_value(), configuration);
    if (configuration) {
        EXPECT_EQ(*method->help, kResetHelp);
    }

    // The calls: the validity rule first where there is one, then the label,
    // and for the configuration method help and class flags.
    std::size_t label = 0;
    while (label < trace.size() && !StartsWith(trace[label], "DDLMethod#1.SetLabel(")) ++label;
    // Stops the test when no SetLabel line was found; label would otherwise index past the end of
    // the trace.
    ASSERT_LT(label, trace.size());
    EXPECT_EQ(trace[label], "DDLMethod#1.SetLabel(" + refhost::JsonQuote(c.label) + ")");
    if (c.hasValidity) {
        // Guards the label - 1 below, which would wrap around for an unsigned 0.
        ASSERT_GT(label, 0u);
        EXPECT_EQ(trace.front(), "DDLMethod#1.SetValid(bool:true)");
        EXPECT_TRUE(StartsWith(trace[label - 1], "DDLMethod#1.SetValid("));
    } else {
        EXPECT_EQ(label, 0u);
    }
    // Skips the label line itself. When the label was the last call the range is empty, which is
    // what every row but the configuration method must give.
    Strings after(trace.begin() + static_cast<std::ptrdiff_t>(label) + 1, trace.end());
    if (!configuration) {
        EXPECT_TRUE(after.empty());
        EXPECT_TRUE(method->classFlags->flags.empty());
        return;
    }
    Strings expected = {
        "DDLMethod#1.SetHelp(" + refhost::JsonQuote(kResetHelp) + ")",
        "DDLMethod#1.ClassFlags() -> DDLMethodClassFlags#1",
    };
    // All eleven flags are first cleared and then flag 9 is set, so flag 9 appears twice and
    // twelve SetFlag calls are expected. Setting 9 directly within the loop would give the same
    // flags but another trace.
    for (int i = 0; i <= 10; ++i) {
        expected.push_back("DDLMethodClassFlags#1.SetFlag(i4:" + std::to_string(i) + ", bool:false)");
    }
    expected.push_back("DDLMethodClassFlags#1.SetFlag(i4:9, bool:true)");
    EXPECT_THAT(after, ElementsAreArray(expected));
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(method->classFlags->flags.at(i), i == 9) << "flag " << i;
}

// The row name becomes part of the test name, so names must stay unique and consist of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(AllMethods, MethodAttributes, ::testing::ValuesIn(kAttrCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Computing the attributes runs the validity rule as a side effect: mode 0 leaves the object
// invalid, and computing again under mode 7 makes it valid.
TEST(MethodAttributesEdges, AttributesOfSimCurrentAlsoSetItsValidity) {
    MethodHost h;
    h.SetMode(Variant::i2(0));
    auto method = h.s.ComputeMethod(u"sim_current");
    EXPECT_FALSE(method->valid);
    h.SetMode(Variant::i2(7));
    method = h.s.ComputeMethod(u"sim_current");
    EXPECT_TRUE(method->valid);
}

TEST(MethodAttributesEdges, AttributesOfEditTable1SetOnlyTheLabel) {
    MethodHost h;
    auto trace = Traced(h.s, [&] { h.s.ComputeMethod(u"edit_table_1"); });
    EXPECT_THAT(trace, ElementsAreArray({"DDLMethod#1.SetLabel(\"EDIT MAN. TABLE|049EING. MAN.TABELLE\")"}));
}

TEST(MethodAttributesEdges, ANameThatIsNoMethodLeavesTheObjectAlone) {
    MethodHost h;
    // Near misses of a real name: a plural, another case, a leading space, the name of a variable
    // and the empty name. The match has to be exact.
    for (const char* name : {"sim_levels", "SIM_LEVEL", " sim_level", "operating_mode", ""}) {
        auto trace = Traced(h.s, [&] { h.s.ComputeMethod(Utf16(name)); });
        EXPECT_TRUE(trace.empty()) << name;
    }
}

// ---------------------------------------------------------------------------
// Validity

// The calls of one rule: valid first, then one fresh lookup of
// operating_mode per constant, then the result.
Strings RuleTrace(int constants, const std::string& value, bool result) {
    // With two constants this gives 1 + 2 * 4 + 2 = 11 lines, with three it gives 15. No
    // comparison is skipped once the outcome is settled: a simulation rule that already matched 7
    // still reads the mode a second time.
    Strings lines = {"DDLMethod#1.SetValid(bool:true)"};
    for (int i = 1; i <= constants; ++i) {
        const std::string ref = "DDLItemRef#" + std::to_string(i);
        // Each lookup creates a new item reference, so its number rises, while the variable it
        // resolves to stays DDLVariable#1.
        lines.push_back("new " + ref);
        lines.push_back(ref + ".SetItem(\"operating_mode\", i4:0)");
        lines.push_back("DDLKernel#1.Variable(" + ref + ") -> DDLVariable#1");
        lines.push_back("DDLVariable#1.Value() -> " + value);
    }
    lines.push_back(std::string("DDLMethod#1.SetValid(") + (result ? "bool:true" : "bool:false") + ")");
    lines.push_back(std::string("DDLMethod#1.Valid() -> ") + (result ? "bool:true" : "bool:false"));
    return lines;
}

struct ValidityCase {
    Variant mode;
    std::string shown;  // the value as the trace shows it
    bool simulation;    // rule of sim_level, sim_volume, sim_current
    bool table2;        // rule of edit_table_2
};

// Simulation methods are valid for 7 and 8; edit_table_2 is valid except for 0, 2 and 7.
// Comparison is by numeric value across types, so the text 8 acts like the number. 7.5 is neither
// rounded nor truncated, and text that is no number equals none of the constants, which makes
// simulation false and table2 true.
const std::vector<ValidityCase> kValidityCases = {
    {Variant::i2(0), "i2:0", false, false},
    {Variant::i2(1), "i2:1", false, true},
    {Variant::i2(2), "i2:2", false, false},
    {Variant::i2(3), "i2:3", false, true},
    {Variant::i2(7), "i2:7", true, false},
    {Variant::i2(8), "i2:8", true, true},
    {Variant::i2(9), "i2:9", false, true},
    {Variant::i4(8), "i4:8", true, true},
    {Variant::r8(7.0), "r8:7", true, false},
    {Variant::r8(7.5), "r8:7.5", false, true},
    {Variant::ui1(2), "ui1:2", false, false},
    // No value yet counts as 0: level mode.
    {Variant(), "empty", false, false},
    {Variant::text(u"8"), "\"8\"", true, true},
    {Variant::text(u"eight"), "\"eight\"", false, true},
};

TEST(MethodValidity, RulesFollowTheOperatingModeWithAFreshLookupPerComparison) {
    // One host goes through all rows. Earlier results do not leak into later ones, because each
    // rule starts by setting the object valid.
    MethodHost h;
    for (const auto& c : kValidityCases) {
        SCOPED_TRACE(c.shown);
        h.SetMode(c.mode);
        for (const char* name : {"sim_level", "sim_volume", "sim_current"}) {
            bool valid = false;
            auto trace = Traced(h.s, [&] { valid = h.s.MethodValidity(Utf16(name)); });
            EXPECT_EQ(valid, c.simulation) << name;
            EXPECT_THAT(trace, ElementsAreArray(RuleTrace(2, c.shown, c.simulation))) << name;
        }
        bool valid = false;
        auto trace = Traced(h.s, [&] { valid = h.s.MethodValidity(u"edit_table_2"); });
        EXPECT_EQ(valid, c.table2);
        EXPECT_THAT(trace, ElementsAreArray(RuleTrace(3, c.shown, c.table2)));
    }
}

TEST(MethodValidity, MethodsWithoutARuleReturnWhatTheObjectHolds) {
    MethodHost h;
    h.SetMode(Variant::i2(0));
    for (const auto& name : kNames) {
        // Leaves out the four methods that have a rule; rfind with position 0 is a prefix test.
        if (name.rfind("sim_", 0) == 0 || name == "edit_table_2") continue;
        auto method = h.s.ObjectFor<refhost::RefMethod>(Utf16(name), host::kKindMethod);
        for (bool held : {false, true}) {
            method->valid = held;
            // Starts as the opposite of the expected answer, so a result that was never assigned
            // cannot pass.
            bool valid = !held;
            auto trace = Traced(h.s, [&] { valid = h.s.MethodValidity(Utf16(name)); });
            EXPECT_EQ(valid, held) << name;
            EXPECT_THAT(
                trace, ElementsAreArray({std::string("DDLMethod#1.Valid() -> ") + (held ? "bool:true" : "bool:false")}))
                << name;
        }
    }
}

// Each rule is asked twice on the same object with opposite outcomes, once turning from valid to
// invalid and once the other way round.
TEST(MethodValidity, EdgeCasesOfTheRules) {
    MethodHost h;
    h.SetMode(Variant::i2(8));
    EXPECT_TRUE(h.s.MethodValidity(u"sim_level"));
    h.SetMode(Variant::i2(1));
    EXPECT_FALSE(h.s.MethodValidity(u"sim_level"));
    h.SetMode(Variant::i2(7));
    EXPECT_FALSE(h.s.MethodValidity(u"edit_table_2"));
    h.SetMode(Variant::i2(3));
    EXPECT_TRUE(h.s.MethodValidity(u"edit_table_2"));
}

TEST(MethodValidity, AnInvalidObjectBecomesValidAgainWhenTheModeAllowsIt) {
    MethodHost h;
    auto method = h.s.ObjectFor<refhost::RefMethod>(u"sim_volume", host::kKindMethod);
    // The stored false must not survive: the rule writes its own result to the object, so both the
    // returned value and the field are checked.
    method->valid = false;
    h.SetMode(Variant::i2(8));
    EXPECT_TRUE(h.s.MethodValidity(u"sim_volume"));
    EXPECT_TRUE(method->valid);
}

}  // namespace
}  // namespace kvx::methods_test
