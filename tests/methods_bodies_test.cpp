// Method bodies run against the reference host with a scripted operator:
// the exact host calls of each body family, user aborts at every abort
// point, failed commands at every send with each of the three endings, the
// reset question of the abort methods, and the member lookup of the live
// value displays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "methods_support.hpp"

namespace kvx::methods_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The part of a trace line after the context prefix. A body queries this interface right after
// MethodContext, and the answer carries the same context number, so expected lines append " ->
// DDLMethodContext#n" to it.
const std::string kSecond = R"(QueryInterface("01E31822-B09F-4258-ACF4-70C3459032B8"))";

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// The reset question, its runs of blanks counted out.
const std::string kResetPrompt = "IMPORTANT! YES WILL" + Blanks(2) + "CHANGE THE FIELD DEV. IMMEDIATLY" + Blanks(11) +
                                 "RESET VALUE?" + "|049ACHTUNG! JA WIRD DAS FELDGERAET SOFORT" + Blanks(4) + "AENDERN" +
                                 Blanks(14) + "WERT ZURUECKSETZEN?";
// The text before the bar and the text after |049 list the same two options in the same order. The
// answer is the zero-based option index, so a scripted "0" is YES and "1" is NO.
const std::string kResetOptions = "YES;NO|049JA;NEIN";
// The prompts are compared character by character inside the trace, so the trailing blanks of the
// level and volume prompts are part of what is checked.
const std::string kLinePrompt = "SELECT LINE NO.|049WAHL ZEILEN-NR.";
const std::string kLevelPrompt = "INPUT LEVEL" + Blanks(4) + "|049EING. FUELLST" + Blanks(2);
const std::string kVolumePrompt = "INPUT VOLUME" + Blanks(3) + "|049EING. VOLUMEN" + Blanks(2);
const std::string kNotice = "Aborting method due to last error";

// The trace shows text arguments in quoted form. Passing expected text through the host's own
// quoting keeps both sides equal even where the text holds line breaks, as the live value messages
// do.
std::string Q(const std::string& text) { return refhost::JsonQuote(Utf16(text)); }

// Gives a looping method the same answer at each question. The count only has to be large enough
// for the run, because leftover answers do not matter.
Strings Many(std::size_t n, const std::string& answer) { return Strings(n, answer); }

// The lines of a method context, numbered as normalized.
std::string Ctx(int n, const std::string& call) { return "DDLMethodContext#" + std::to_string(n) + "." + call; }

// Expected traces are put together from blocks, some written out and some returned by helpers such
// as Handling. Flattening them in argument order gives the one list that a matcher compares with
// the trace.
Strings Concat(std::initializer_list<Strings> parts) {
    Strings out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Strings Slice(const Strings& lines, std::size_t from, std::size_t to = std::string::npos) {
    to = std::min(to, lines.size());
    if (from >= to) return {};
    return Strings(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to));
}

// The standard reply handling of a context.
Strings Handling(int ctx) {
    // The order counts, since callers compare it as a block of the trace. The configuration flag
    // reset does not use this helper because it has a secondary setting between the first two
    // calls.
    return {Ctx(ctx, "SetGeneralHandling(i4:0)"), Ctx(ctx, "SetCodeHandling(i4:255, i4:0)"),
            Ctx(ctx, "SetMaskHandling(i4:255, i4:0)")};
}

// A run's abort list when nothing is registered on it (stripped).
const Strings kEmptyAbortList = {
    "DDLMethodContext#.AbortMethods() -> DDLItemRefList#",
    "DDLItemRefList#.Count() -> i4:0",
    "DDLMethodContext#.AbortMethods() -> DDLItemRefList#",
    "DDLItemRefList#.Count() -> i4:0",
};

// A run's abort list holding one abort method, which the operator answers
// with "NO" (stripped).
Strings AbortListAnsweredNo(const std::string& abortMethod) {
    // The list is walked in two passes. The first resolves the item to a component and runs its
    // method, whose own context, locals and question appear in the middle. The second reads the
    // list again and resolves the item through the kernel. No SendCommand appears, because index 1
    // is NO. Object numbers are left out so that the same lines fit any abort point.
    return {
        "DDLMethodContext#.AbortMethods() -> DDLItemRefList#",
        "DDLItemRefList#.Count() -> i4:1",
        "DDLItemRefList#.Item(i4:0) -> DDLItemRef#",
        "DDLComponentModel#.Components() -> DDLComponentList#",
        "DDLComponentList#.Item(DDLItemRef#) -> DDLComponent#",
        "DDLComponent#.AsMethod() -> DDLMethod#",
        "DDLItemRef#.ItemName() -> \"" + abortMethod + "\"",
        "new DDLMethodValue#",
        "DDLMethodValue#.Resize(i4:3)",
        "DDLComponentModel#.MethodContext(DDLComponent#, \"" + abortMethod + "\") -> DDLMethodContext#",
        "DDLMethodContext#." + kSecond + " -> DDLMethodContext#",
        "DDLMethodContext#.SetGeneralHandling(i4:0)",
        "DDLMethodContext#.SetCodeHandling(i4:255, i4:0)",
        "DDLMethodContext#.SetMaskHandling(i4:255, i4:0)",
        "new Collection#",
        "Collection#.Add(i4:0, \"rc\")",
        "Collection#.Add(DDLMethodValue#, \"status\")",
        "DDLMethodContext#.SetLocals(Collection#)",
        "DDLMethodContext#.SelectFromList(" + Q(kResetPrompt) + ", i4:0, " + Q(kResetOptions) + ") -> i4:1",
        "DDLMethodContext#.IsAborted() -> bool:false",
        "DDLMethodContext#.AbortMethods() -> DDLItemRefList#",
        "DDLItemRefList#.Count() -> i4:1",
        "DDLItemRefList#.Item(i4:0) -> DDLItemRef#",
        "DDLKernel#.Method(DDLItemRef#) -> DDLMethod#",
    };
}

// ---------------------------------------------------------------------------
// Each family's normal path, call by call

TEST(MethodBodies, MethodsWithoutStepsOnlyGetTheirContext) {
    // The run as an abort method also scripts an abort at point 1. The trace still has just the
    // two opening lines, with no IsAborted call, so these bodies have no point at which the abort
    // could take effect.
    for (const char* name : {"send_lin_info", "send_automatic_info"}) {
        for (bool inAbort : {false, true}) {
            MethodHost h;
            auto run = h.Run(name, {}, inAbort, inAbort ? 1 : 0);
            EXPECT_THAT(run.trace, ElementsAre("DDLComponentModel#1.MethodContext(DDLComponent#1, \"" +
                                                   std::string(name) + "\") -> DDLMethodContext#1",
                                               Ctx(1, kSecond + " -> DDLMethodContext#1")))
                << name;
        }
    }
}

// One row per method. The index is the method name's number read as hexadecimal: 0x80 is 128, 0x83
// is 131, 0x84 is 132 and 0x85 is 133.
struct SendInfoCase {
    const char* name;
    int index;
};
// Shown in test names and failure messages instead of the row's bytes.
void PrintTo(const SendInfoCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own. Each test builds a new MethodHost, so object numbers in the trace
// start at 1 again for each row.
class SendInfo : public ::testing::TestWithParam<SendInfoCase> {};

// The index must be assigned before the send, because command 145 itself carries only the status
// buffer. After the send the body asks for an abort first and reads element 0 of the buffer
// second; a 0 there ends the method without a further call.
TEST_P(SendInfo, AssignsTheIndexThenWritesTheMemberWithCommand145) {
    MethodHost h;
    auto run = h.Run(GetParam().name, {});
    EXPECT_THAT(run.trace, ElementsAreArray(Concat({
                               {"new DDLMethodValue#1", "DDLMethodValue#1.Resize(i4:3)",
                                "DDLComponentModel#1.MethodContext(DDLComponent#1, \"" + std::string(GetParam().name) +
                                    "\") -> DDLMethodContext#1",
                                Ctx(1, kSecond + " -> DDLMethodContext#1"),
                                Ctx(1, "AssignInteger(\"variable_array_index\", i2:" +
                                           std::to_string(GetParam().index) + ") -> bool:true")},
                               Handling(1),
                               {Ctx(1, "SendCommand(i4:145, DDLMethodValue#1) -> i4:0"),
                                Ctx(1, "IsAborted() -> bool:false"), "DDLMethodValue#1.Item(i4:0) -> i4:0"},
                           })));
}

// The row names serve as test name suffixes. GoogleTest accepts only letters, digits and
// underscores there and needs the suffixes to be unique, so a new row must keep to both.
INSTANTIATE_TEST_SUITE_P(AllFour, SendInfo,
                         ::testing::Values(SendInfoCase{"send_info_80", 128}, SendInfoCase{"send_info_83", 131},
                                           SendInfoCase{"send_info_84", 132}, SendInfoCase{"send_info_85", 133}),
                         [](const auto& info) { return std::string(info.param.name); });

// The start of an abort method's run as its own context n.
Strings AbortMethodStart(int ctx, int buffer, int component, const std::string& name, int collection) {
    // Buffers, contexts and collections are numbered separately in order of creation, so a nested
    // run needs its own number for each. Run alone, an abort method has 1, 1, 1 and 1. Started
    // from a live value after two turns it has context 2, buffer 2 and collection 3, while the
    // component stays 1. The buffer is created before the context, and SetLocals comes before the
    // question.
    const std::string b = "DDLMethodValue#" + std::to_string(buffer);
    const std::string c = "Collection#" + std::to_string(collection);
    return Concat({
        {"new " + b, b + ".Resize(i4:3)",
         "DDLComponentModel#1.MethodContext(DDLComponent#" + std::to_string(component) + ", \"" + name +
             "\") -> DDLMethodContext#" + std::to_string(ctx),
         Ctx(ctx, kSecond + " -> DDLMethodContext#" + std::to_string(ctx))},
        Handling(ctx),
        {"new " + c, c + ".Add(i4:0, \"rc\")", c + ".Add(" + b + ", \"status\")", Ctx(ctx, "SetLocals(" + c + ")")},
    });
}

// The two methods differ in the command alone: 137 for the service array, 145 for the other one.
// Neither assigns an index, so the write goes to whatever member is selected at that moment.
// Running as an abort method changes nothing here, because no abort point reports an abort.
TEST(MethodBodies, AbortMethodAnsweredYesWritesTheSelectedMember) {
    for (const auto& [name, command] : {std::pair{"abort_dynamic_service", 137}, std::pair{"abort_dynamic", 145}}) {
        for (bool inAbort : {false, true}) {
            MethodHost h;
            auto run = h.Run(name, {"0"}, inAbort);
            EXPECT_THAT(run.trace,
                        ElementsAreArray(Concat({
                            AbortMethodStart(1, 1, 1, name, 1),
                            {Ctx(1, "SelectFromList(" + Q(kResetPrompt) + ", i4:0, " + Q(kResetOptions) + ") -> i4:0"),
                             Ctx(1, "IsAborted() -> bool:false"),
                             Ctx(1, "SendCommand(i4:" + std::to_string(command) + ", DDLMethodValue#1) -> i4:0"),
                             Ctx(1, "IsAborted() -> bool:false"), "DDLMethodValue#1.Item(i4:0) -> i4:0"},
                        })))
                << name;
        }
    }
}

// Both methods stop after the abort check that follows the question. A further line, even a read
// of the status buffer, would fail the full comparison.
TEST(MethodBodies, AbortMethodAnsweredNoSendsNothing) {
    for (const char* name : {"abort_dynamic_service", "abort_dynamic"}) {
        MethodHost h;
        auto run = h.Run(name, {"1"});
        EXPECT_THAT(run.trace,
                    ElementsAreArray(Concat({
                        AbortMethodStart(1, 1, 1, name, 1),
                        {Ctx(1, "SelectFromList(" + Q(kResetPrompt) + ", i4:0, " + Q(kResetOptions) + ") -> i4:1"),
                         Ctx(1, "IsAborted() -> bool:false")},
                    })));
    }
}

// The script covers two turns and the abort: "ok" acknowledges the first message, "abort" ends the
// second, and "1" answers NO to the reset question of the abort method that then runs.
TEST(MethodBodies, LiveDiagnosticShowsTheValueEachTurnAndOffersTheResetOnAbort) {
    MethodHost h;
    auto run = h.Run("last_diag_meth", {"ok", "abort", "1"});
    // The id is taken from the host instead of being written down, so the expected trace does not
    // depend on how the host numbers its variables. The same id must come back in the varid local
    // and in the message argument.
    const std::string id = std::to_string(h.Host().IdOf(u"last_diagnostic"));
    const std::string varid = "array(i4:" + id + ", i4:0, i4:0)";
    const std::string display = Q("LAST DIAGNOSTIC\r\n %{0}|049LETZT. DIAGN. CODE\r\n %{0}");
    // The expected lines of one turn. Each turn reads with command 144 into the same buffer but
    // makes a new collection for the locals, which is why the collection number is a parameter.
    // The locals must be set before the message is shown. Only the answer of the last abort check
    // differs between a turn that goes on and one that is aborted.
    auto turn = [&](int collection, bool aborted) {
        const std::string c = "Collection#" + std::to_string(collection);
        return Strings{
            Ctx(1, "SendCommand(i4:144, DDLMethodValue#1) -> i4:0"),
            Ctx(1, "IsAborted() -> bool:false"),
            "DDLMethodValue#1.Item(i4:0) -> i4:0",
            "new " + c,
            c + ".Add(i4:145, \"rc\")",
            c + ".Add(" + varid + ", \"varid\")",
            c + ".Add(DDLMethodValue#1, \"status\")",
            Ctx(1, "SetLocals(" + c + ")"),
            Ctx(1, "DisplayMessage(i4:3, " + display + ", " + varid + ")"),
            Ctx(1, std::string("IsAborted() -> ") + (aborted ? "bool:true" : "bool:false")),
        };
    };
    // The abort method is registered before the index is assigned and before the member is looked
    // up, so even an abort right after VariableId offers the reset. The lookup goes from array to
    // element 145 to its item reference, checks the kind and then takes the name. All of this
    // happens once, ahead of the loop.
    EXPECT_THAT(
        run.trace,
        ElementsAreArray(Concat({
            {"new DDLMethodValue#1", "DDLMethodValue#1.Resize(i4:3)",
             "DDLComponentModel#1.MethodContext(DDLComponent#1, \"last_diag_meth\") -> DDLMethodContext#1",
             Ctx(1, kSecond + " -> DDLMethodContext#1")},
            Handling(1),
            {Ctx(1, "AddAbortMethod(\"abort_dynamic\") -> bool:true"),
             Ctx(1, "AssignInteger(\"variable_array_index\", i2:145) -> bool:true"), "new DDLItemRef#1",
             "DDLItemRef#1.SetItem(\"variable_array\", i4:8)", "DDLKernel#1.Array(DDLItemRef#1) -> DDLArray#1",
             "DDLKernel#1.ArrayElement(DDLArray#1, i4:145) -> DDLComponent#2",
             "DDLComponent#2.ItemRef() -> DDLItemRef#2", "DDLItemRef#2.ItemKind() -> i4:0",
             "DDLItemRef#2.ItemName() -> \"last_diagnostic\"", Ctx(1, "VariableId(\"last_diagnostic\") -> i2:" + id),
             Ctx(1, "IsAborted() -> bool:false")},
            turn(1, false),
            turn(2, true),
            // The abort method runs inside this call, on the same Obj, with its own context.
            {Ctx(1, "AbortMethods() -> DDLItemRefList#1"), "DDLItemRefList#1.Count() -> i4:1",
             "DDLItemRefList#1.Item(i4:0) -> DDLItemRef#3", "DDLComponentModel#1.Components() -> DDLComponentList#1",
             "DDLComponentList#1.Item(DDLItemRef#3) -> DDLComponent#3", "DDLComponent#3.AsMethod() -> DDLMethod#1",
             "DDLItemRef#3.ItemName() -> \"abort_dynamic\""},
            AbortMethodStart(2, 2, 1, "abort_dynamic", 3),
            {Ctx(2, "SelectFromList(" + Q(kResetPrompt) + ", i4:0, " + Q(kResetOptions) + ") -> i4:1"),
             Ctx(2, "IsAborted() -> bool:false"), Ctx(1, "AbortMethods() -> DDLItemRefList#1"),
             "DDLItemRefList#1.Count() -> i4:1", "DDLItemRefList#1.Item(i4:0) -> DDLItemRef#3",
             "DDLKernel#1.Method(DDLItemRef#3) -> DDLMethod#1"},
        })));
    // A failed member lookup adds a line to the host's message list, so an empty list shows that
    // element 145 was found and was of the expected kind.
    EXPECT_THAT(h.Host().messages(), IsEmpty());
}

// The value is edited before the index is assigned, and the index before the send, so an abort at
// the prompt leaves both the index and the instrument untouched. Unlike the methods that set up
// reply handling, this body goes straight from the mode check to the prompt.
TEST(MethodBodies, SimulationWritesTheEnteredValueWithCommand145) {
    MethodHost h;
    h.SetMode(Variant::i2(8));
    // The entered 12.5 does not show up in the trace. It goes into the edited variable on the host
    // side, and the body sees only the result 0 of the edit.
    auto run = h.Run("sim_volume", {"12.5"});
    EXPECT_THAT(
        run.trace,
        ElementsAreArray(Strings{
            "new DDLMethodValue#1", "DDLMethodValue#1.Resize(i4:3)",
            "DDLComponentModel#1.MethodContext(DDLComponent#1, \"sim_volume\") -> DDLMethodContext#1",
            Ctx(1, kSecond + " -> DDLMethodContext#1"), Ctx(1, "IntegerValue(\"operating_mode\") -> i2:8"),
            Ctx(1, "IntegerValue(\"operating_mode\") -> i2:8"), "new Collection#1", Ctx(1, "SetLocals(Collection#1)"),
            Ctx(1,
                "EditVariableValue(\"SIM. VALUE |049SIM. MESSWERT\", i4:0, "
                "\"simulation_measured_parameter\") -> i4:0"),
            Ctx(1, "IsAborted() -> bool:false"), Ctx(1, "AssignInteger(\"variable_array_index\", i2:152) -> bool:true"),
            Ctx(1, "SendCommand(i4:145, DDLMethodValue#1) -> i4:0"), Ctx(1, "IsAborted() -> bool:false"),
            "DDLMethodValue#1.Item(i4:0) -> i4:0"}));
    // The body still passes a collection when it has no locals to offer. The check separates an
    // empty collection from no collection at all, which the trace line alone does not show.
    EXPECT_TRUE(run.contexts.front()->locals);
    EXPECT_EQ(run.contexts.front()->locals->entries.size(), 0u);
}

// One row per simulation method: the two-language prompt, the variable that the prompt edits, and
// the array index assigned before the write.
struct SimulationCase {
    const char* name;
    const char* prompt;
    const char* variable;
    int index;
};

// Modes 7 and 8 both let the body through, and the mode is read twice in either case. Own() lists
// the calls on the method's own context without the context prefix, so creations and reads of the
// status buffer are not part of this comparison.
TEST(MethodBodies, EachSimulationEditsItsVariableAndAssignsItsIndex) {
    for (const SimulationCase& c :
         {SimulationCase{"sim_level", "SIM. LEVEL|049SIM. FUELLSTAND", "simulation_level", 151},
          SimulationCase{"sim_volume", "SIM. VALUE |049SIM. MESSWERT", "simulation_measured_parameter", 152},
          SimulationCase{"sim_current", "SIM. CURRENT|049SIM. STROMAUSGANG", "simulation_current", 153}}) {
        for (int mode : {7, 8}) {
            MethodHost h;
            h.SetMode(Variant::i2(static_cast<std::int16_t>(mode)));
            auto run = h.Run(c.name, {"4"});
            EXPECT_THAT(
                run.Own(),
                ElementsAre("QueryInterface(\"01E31822-B09F-4258-ACF4-70C3459032B8\") -> DDLMethodContext#1",
                            "IntegerValue(\"operating_mode\") -> i2:" + std::to_string(mode),
                            "IntegerValue(\"operating_mode\") -> i2:" + std::to_string(mode), "SetLocals(Collection#1)",
                            "EditVariableValue(" + Q(c.prompt) + ", i4:0, \"" + c.variable + "\") -> i4:0",
                            "IsAborted() -> bool:false",
                            "AssignInteger(\"variable_array_index\", i2:" + std::to_string(c.index) + ") -> bool:true",
                            "SendCommand(i4:145, DDLMethodValue#1) -> i4:0", "IsAborted() -> bool:false"))
                << c.name << " mode " << mode;
        }
    }
}

// The body returns right after the two mode reads. No prompt appears, so the scripted "4" is not
// used up, and neither an abort nor an error is raised.
TEST(MethodBodies, SimulationOutsideTheSimulationModesEndsSilently) {
    // Each mode is paired with its form in the trace. The list includes 9, just above the accepted
    // 7 and 8, and a variable without a value, which the integer read answers with 0.
    const std::vector<std::pair<Variant, std::string>> modes = {
        {Variant::i2(0), "i2:0"}, {Variant::i2(1), "i2:1"}, {Variant::i2(2), "i2:2"},
        {Variant::i2(3), "i2:3"}, {Variant::i2(9), "i2:9"}, {Variant(), "i2:0"},
    };
    for (const char* name : {"sim_level", "sim_volume", "sim_current"}) {
        for (const auto& [mode, shown] : modes) {
            MethodHost h;
            h.SetMode(mode);
            auto run = h.Run(name, {"4"});
            EXPECT_THAT(run.trace, ElementsAre("new DDLMethodValue#1", "DDLMethodValue#1.Resize(i4:3)",
                                               "DDLComponentModel#1.MethodContext(DDLComponent#1, \"" +
                                                   std::string(name) + "\") -> DDLMethodContext#1",
                                               Ctx(1, kSecond + " -> DDLMethodContext#1"),
                                               Ctx(1, "IntegerValue(\"operating_mode\") -> " + shown),
                                               Ctx(1, "IntegerValue(\"operating_mode\") -> " + shown)))
                << name << " " << shown;
        }
    }
}

TEST(MethodBodies, TableEditorWritesOneLinePerTurnUntilAborted) {
    MethodHost h;
    auto run = h.Run("edit_table_1", {"3", "1.5", "20", "abort"});
    // One prompt as it appears in the trace: a new, empty collection of locals, the edit and the
    // abort check. An aborted edit returns 1 instead of 0, but what ends the body is the IsAborted
    // answer after it.
    auto prompt = [](int c, const std::string& text, const std::string& variable, bool aborted) {
        const std::string col = "Collection#" + std::to_string(c);
        return Strings{
            "new " + col, Ctx(1, "SetLocals(" + col + ")"),
            Ctx(1, "EditVariableValue(" + Q(text) + ", i4:0, \"" + variable + "\") -> i4:" + (aborted ? "1" : "0")),
            Ctx(1, std::string("IsAborted() -> ") + (aborted ? "bool:true" : "bool:false"))};
    };
    EXPECT_THAT(run.trace,
                ElementsAreArray(Concat({
                    {"new DDLMethodValue#1", "DDLMethodValue#1.Resize(i4:3)", "new DDLMethodValue#2",
                     "DDLMethodValue#2.Resize(i4:3)",
                     "DDLComponentModel#1.MethodContext(DDLComponent#1, \"edit_table_1\") -> DDLMethodContext#1",
                     Ctx(1, kSecond + " -> DDLMethodContext#1")},
                    prompt(1, kLinePrompt, "xy_table_index_1", false),
                    {Ctx(1, "SendCommand(i4:130, DDLMethodValue#1) -> i4:0"), Ctx(1, "IsAborted() -> bool:false"),
                     "DDLMethodValue#1.Item(i4:0) -> i4:0"},
                    prompt(2, kLevelPrompt, "xy_table_1_X", false),
                    prompt(3, kVolumePrompt, "xy_table_1_Y", false),
                    {Ctx(1, "SendCommand(i4:131, DDLMethodValue#2) -> i4:0"), Ctx(1, "IsAborted() -> bool:false"),
                     "DDLMethodValue#2.Item(i4:0) -> i4:0"},
                    prompt(4, kLinePrompt, "xy_table_index_1", true),
                    {Ctx(1, "AbortMethods() -> DDLItemRefList#1"), "DDLItemRefList#1.Count() -> i4:0",
                     Ctx(1, "AbortMethods() -> DDLItemRefList#1"), "DDLItemRefList#1.Count() -> i4:0"},
                })));
}

// Nine values make three full turns, and "abort" ends the fourth line prompt. The sends therefore
// come as three pairs of 132 and 133, and the aborted turn sends nothing.
TEST(MethodBodies, EditTable2OverThreeLinesAlternatesReadAndWriteAfterEachLinePrompt) {
    MethodHost h;
    auto run = h.Run("edit_table_2", {"1", "10", "100", "2", "20", "200", "3", "30", "300", "abort"});
    EXPECT_THAT(run.Sent(), ElementsAre(132, 133, 132, 133, 132, 133));
    // Every read follows a line prompt; level and volume come between read and write.
    Strings ops;
    // Reduces each call to the part that shows the order. For a prompt this is the quoted variable
    // name, cut from its opening quote up to the closing bracket of the call. For a send, the 12
    // characters of "SendCommand(" are skipped and the next 6 are kept, such as "i4:132", which
    // fits commands of three digits.
    for (const auto& line : run.Own()) {
        if (StartsWith(line, "EditVariableValue(")) {
            ops.push_back(line.substr(line.find("\"xy_table"), line.find(") ->") - line.find("\"xy_table")));
        } else if (StartsWith(line, "SendCommand(")) {
            ops.push_back(line.substr(12, 6));
        }
    }
    // The order matters to the operator: the read comes after the line is chosen and before level
    // and volume are entered, so the prompts follow a refresh of the chosen line, and the write
    // comes last.
    Strings turn = {"\"xy_table_index_2\"", "i4:132", "\"xy_table_2_X\"", "\"xy_table_2_Y\"", "i4:133"};
    EXPECT_THAT(ops, ElementsAreArray(Concat({turn, turn, turn, {"\"xy_table_index_2\""}})));
}

// This is the one method that also sets the secondary handling, and it does so between the general
// and the code setting. It asks nothing, so no answers are scripted.
TEST(MethodBodies, ConfigurationFlagResetSendsCommand38WithAllFourHandlingSettings) {
    MethodHost h;
    auto run = h.Run("__KVX__ResetCCFMethod", {});
    EXPECT_THAT(run.trace,
                ElementsAreArray(Strings{
                    "new DDLMethodValue#1", "DDLMethodValue#1.Resize(i4:3)",
                    "DDLComponentModel#1.MethodContext(DDLComponent#1, \"__KVX__ResetCCFMethod\") -> "
                    "DDLMethodContext#1",
                    Ctx(1, kSecond + " -> DDLMethodContext#1"), Ctx(1, "SetGeneralHandling(i4:0)"),
                    Ctx(1, "SetSecondaryHandling(i4:0)"), Ctx(1, "SetCodeHandling(i4:255, i4:0)"),
                    Ctx(1, "SetMaskHandling(i4:255, i4:0)"), Ctx(1, "SendCommand(i4:38, DDLMethodValue#1) -> i4:0"),
                    Ctx(1, "IsAborted() -> bool:false"), "DDLMethodValue#1.Item(i4:0) -> i4:0"}));
}

// The abort at point 1 keeps looping methods from running on, and the "1" then answers NO where a
// reset question follows. Mode 7 takes the simulations past their mode check, so their empty lists
// show that they set no handling even when they reach the prompt.
TEST(MethodBodies, ReplyHandlingOfEveryMethod) {
    const Strings standard = {"general 0", "code 255 0", "mask 255 0"};
    const Strings withSecondary = {"general 0", "secondary 0", "code 255 0", "mask 255 0"};
    const std::vector<std::pair<const char*, Strings>> cases = {
        {"send_lin_info", {}},
        {"send_automatic_info", {}},
        {"send_info_80", standard},
        {"send_info_83", standard},
        {"send_info_84", standard},
        {"send_info_85", standard},
        {"abort_dynamic_service", standard},
        {"temperature_peak_hold_1_meth", standard},
        {"echo_damping_peak_hold_1_meth", standard},
        {"temperature_peak_hold_2_meth", standard},
        {"echo_damping_peak_hold_2_meth", standard},
        {"abort_dynamic", standard},
        {"last_diag_meth", standard},
        {"l_b_one_diag_meth", standard},
        {"sim_level", {}},
        {"sim_volume", {}},
        {"sim_current", {}},
        {"edit_table_1", {}},
        {"edit_table_2", {}},
        {"__KVX__ResetCCFMethod", withSecondary},
    };
    // The front context belongs to the method under test. An aborted live value adds a second
    // context for its abort method, whose settings must not be mixed in.
    for (const auto& [name, expected] : cases) {
        MethodHost h;
        h.SetMode(Variant::i2(7));
        auto run = h.Run(name, {"1"}, false, 1);
        ASSERT_FALSE(run.contexts.empty()) << name;
        EXPECT_THAT(run.contexts.front()->handling, ElementsAreArray(expected)) << name;
    }
}

// ---------------------------------------------------------------------------
// Aborts at every abort point

struct SweepCase {
    // One method with a script that brings it past each of its abort points. Both the abort tests
    // and the failure test are driven by these rows, so a new method added here is covered by all
    // of them.
    const char* method;
    Strings answers;
    // The operation right before each abort point of the reference run.
    Strings points;
    // For the looping methods this equals the number of listed points, so the reference run is
    // aborted at the last one: 5 for live values, 7 for tables.
    int referenceAbortAt;  // 0: the reference run ends by itself
    // The method that the body registers for an abort. Null means that nothing is registered, and
    // the abort list is then expected to be empty.
    const char* abortMethod = nullptr;
};

const Strings kSendPoint = {"SendCommand"};
const Strings kResetPoints = {"SelectFromList", "SendCommand"};
// VariableId, then per turn the read and the message; two turns.
const Strings kLivePoints = {"VariableId", "SendCommand", "DisplayMessage", "SendCommand", "DisplayMessage"};
// The index assignment lies between these two operations but is no abort point, so an abort at the
// prompt also skips the assignment.
const Strings kSimulationPoints = {"EditVariableValue", "SendCommand"};
// Line, read, level, volume, write; then the next line and its read.
const Strings kTablePoints = {"EditVariableValue", "SendCommand",       "EditVariableValue", "EditVariableValue",
                              "SendCommand",       "EditVariableValue", "SendCommand"};

// Operator answers of "1": a value for a prompt, an acknowledged message,
// "NO" at the reset question.
const std::vector<SweepCase> kSweeps = {
    {"send_info_80", {}, kSendPoint, 0},
    {"send_info_83", {}, kSendPoint, 0},
    {"send_info_84", {}, kSendPoint, 0},
    {"send_info_85", {}, kSendPoint, 0},
    {"abort_dynamic_service", {"0"}, kResetPoints, 0},
    {"abort_dynamic", {"0"}, kResetPoints, 0},
    {"temperature_peak_hold_1_meth", Many(20, "1"), kLivePoints, 5, "abort_dynamic_service"},
    {"echo_damping_peak_hold_1_meth", Many(20, "1"), kLivePoints, 5, "abort_dynamic_service"},
    {"temperature_peak_hold_2_meth", Many(20, "1"), kLivePoints, 5, "abort_dynamic_service"},
    {"echo_damping_peak_hold_2_meth", Many(20, "1"), kLivePoints, 5, "abort_dynamic_service"},
    {"last_diag_meth", Many(20, "1"), kLivePoints, 5, "abort_dynamic"},
    {"l_b_one_diag_meth", Many(20, "1"), kLivePoints, 5, "abort_dynamic"},
    {"sim_level", Many(20, "1"), kSimulationPoints, 0},
    {"sim_volume", Many(20, "1"), kSimulationPoints, 0},
    {"sim_current", Many(20, "1"), kSimulationPoints, 0},
    {"edit_table_1", Many(20, "1"), kTablePoints, 7},
    {"edit_table_2", Many(20, "1"), kTablePoints, 7},
    {"__KVX__ResetCCFMethod", {}, kSendPoint, 0},
};

// The undisturbed run that the other tests compare with. It uses mode 7 because the simulations
// would otherwise end before their first abort point. Tests that compare line by line must use the
// same mode and answers, or the traces would differ before the point of interest.
RunResult Reference(const SweepCase& c) {
    MethodHost h;
    h.SetMode(Variant::i2(7));
    return h.Run(c.method, c.answers, false, c.referenceAbortAt);
}

// Collects the line before each abort check and compares the operations with the table. The row's
// points are thereby proved complete, which the next test relies on when it takes their number as
// the number of aborts to try.
TEST(MethodAborts, AbortPointsFollowExactlyTheListedOperations) {
    for (const auto& c : kSweeps) {
        auto ref = Reference(c);
        Strings before;
        for (std::size_t i = 1; i < ref.trace.size(); ++i) {
            // The prefix names context 1, so the abort checks of a nested abort method are not
            // counted among the points of the method itself.
            if (!StartsWith(ref.trace[i], "DDLMethodContext#1.IsAborted()")) continue;
            const std::string& op = ref.trace[i - 1];
            const std::string prefix = "DDLMethodContext#1.";
            // Cuts the operation name out of a context call. In
            // "DDLMethodContext#1.SendCommand(i4:145, ..." the prefix is 19 characters long and
            // the bracket stands at 30, which leaves the 11 characters "SendCommand". A line of
            // another object is kept whole, so it shows up as a mismatch.
            before.push_back(StartsWith(op, prefix) ? op.substr(prefix.size(), op.find('(') - prefix.size()) : op);
        }
        EXPECT_THAT(before, ElementsAreArray(c.points)) << c.method;
    }
}

TEST(MethodAborts, AnAbortAtEveryPointRunsTheAbortListOnceAndEndsTheBody) {
    for (const auto& c : kSweeps) {
        const auto ref = Reference(c);
        // Abort points count from 1, and so does Nth. For the k-th point three things are checked:
        // the trace up to it equals the reference, the check itself answers true, and nothing but
        // the handling of the abort list follows.
        for (int k = 1; k <= static_cast<int>(c.points.size()); ++k) {
            SCOPED_TRACE(std::string(c.method) + " abort point " + std::to_string(k));
            MethodHost h;
            h.SetMode(Variant::i2(7));
            auto run = h.Run(c.method, c.answers, false, k);
            const std::size_t pos = run.Nth("DDLMethodContext#1.IsAborted()", k);
            ASSERT_NE(pos, std::string::npos);
            EXPECT_EQ(Slice(run.trace, 0, pos), Slice(ref.trace, 0, pos));
            EXPECT_EQ(run.trace[pos], "DDLMethodContext#1.IsAborted() -> bool:true");
            // Numbers are stripped before comparing because they depend on how far the body got:
            // an abort in the second turn has used up more collections than one right after
            // VariableId.
            const Strings expected = c.abortMethod ? AbortListAnsweredNo(c.abortMethod) : kEmptyAbortList;
            EXPECT_THAT(Stripped(Slice(run.trace, pos + 1)), ElementsAreArray(expected));
        }
    }
}

TEST(MethodAborts, AnAbortMethodRunsWithInAbortAndPassesItsOwnAbortPoints) {
    // The user aborts the reset question itself: the abort method does not
    // stop at its abort point, but the host answers the aborted list with an
    // index that selects no option, so it sends nothing.
    MethodHost h;
    // The first "abort" ends the live value at its first message; the second hits the reset
    // question of the abort method, which has context 2.
    auto run = h.Run("echo_damping_peak_hold_1_meth", {"abort", "abort"});
    ASSERT_EQ(run.contexts.size(), 2u);
    EXPECT_EQ(run.contexts[1]->methodName, u"abort_dynamic_service");
    const std::size_t select = run.Nth("DDLMethodContext#2.SelectFromList(", 1);
    ASSERT_NE(select, std::string::npos);
    EXPECT_NE(run.trace[select].find("-> i4:-1"), std::string::npos) << run.trace[select];
    EXPECT_THAT(Slice(run.trace, select + 1, select + 2), ElementsAre(Ctx(2, "IsAborted() -> bool:true")));
    EXPECT_EQ(run.Count("SendCommand(i4:137"), 0u) << "an aborted reset question writes nothing";
    // One walk through the abort list calls AbortMethods twice, so 2 stands for a single walk. If
    // the aborted question led to a walk of its own, the count would be higher.
    EXPECT_EQ(run.Count("AbortMethods()"), 2u) << "only the aborted run reads an abort list";
}

TEST(MethodAborts, ABodyRunningAsAbortMethodContinuesPastAnAbortedPoint) {
    MethodHost h;
    // The third argument starts the body as an abort method, and the last one aborts its first
    // abort point. IsAborted answers true, yet the body goes on to read the status as after a
    // normal send, and it reads no abort list.
    auto run = h.Run("send_info_80", {}, true, 1);
    EXPECT_THAT(Slice(run.trace, run.trace.size() - 3),
                ElementsAre(Ctx(1, "SendCommand(i4:145, DDLMethodValue#1) -> i4:0"), Ctx(1, "IsAborted() -> bool:true"),
                            "DDLMethodValue#1.Item(i4:0) -> i4:0"));
    EXPECT_EQ(run.Count("AbortMethods()"), 0u);

    MethodHost h2;
    h2.SetMode(Variant::i2(8));
    // Here the operator aborts the prompt itself. Because the run is an abort run, the body still
    // goes on to the write with command 145.
    auto sim = h2.Run("sim_level", {"abort"}, true);
    EXPECT_THAT(sim.Sent(), ElementsAre(145));
    EXPECT_EQ(sim.Count("AbortMethods()"), 0u);
}

// ---------------------------------------------------------------------------
// Failed commands at every send

enum class Ending { Quietly, ErrorAbort, LoopAbort };

// Derives the ending from the name. Names with "_meth" are the live value loops, the prefixes sim_
// and edit_table_ mark the bodies that end with a notice, and the rest end quietly. The search is
// case sensitive, so __KVX__ResetCCFMethod does not count as a loop. A new method in the sweep
// table must fit this naming or be added here.
Ending EndingOf(const std::string& method) {
    if (method.find("_meth") != std::string::npos) return Ending::LoopAbort;
    if (method.rfind("sim_", 0) == 0 || method.rfind("edit_table_", 0) == 0) return Ending::ErrorAbort;
    return Ending::Quietly;
}

// The stripped lines that follow the response display and its abort check. The abort method's name
// is used by the loop ending alone; the other endings ignore it.
Strings EndingTail(Ending ending, const std::string& abortMethod) {
    switch (ending) {
        case Ending::Quietly:
            return {};
        case Ending::ErrorAbort:
            // The notice is shown first and the body aborts itself afterwards. Abort() makes the
            // next abort check answer true, which leads into the normal abort handling with an
            // empty list.
            return Concat({{"new Collection#", "Collection#.Add(i4:0, \"dummy\")",
                            "Collection#.Add(DDLMethodValue#, \"status\")", "DDLMethodContext#.SetLocals(Collection#)",
                            "DDLMethodContext#.DisplayMessage(i4:2, " + Q(kNotice) + ", i4:0)",
                            "DDLMethodContext#.IsAborted() -> bool:false", "DDLMethodContext#.Abort()",
                            "DDLMethodContext#.IsAborted() -> bool:true"},
                           kEmptyAbortList});
        case Ending::LoopAbort:
            // The abort method is taken off the list before Abort() is called. In the other order
            // the list would still hold it, and a failed read would bring up the reset question as
            // if the operator had aborted.
            return Concat({{"DDLMethodContext#.RemoveAbortMethod(\"" + abortMethod + "\") -> bool:true",
                            "DDLMethodContext#.Abort()", "DDLMethodContext#.IsAborted() -> bool:true"},
                           kEmptyAbortList});
    }
    return {};
}

// Fails one send at a time and leaves the others good. The sends are taken from the reference run,
// so each command of each method gets its turn, including repeated ones.
TEST(MethodFailures, ANonZeroResponseAtEverySendEndsTheMethodItsWay) {
    constexpr int kCode = 5;
    for (const auto& c : kSweeps) {
        const auto ref = Reference(c);
        const auto sent = ref.Sent();
        ASSERT_FALSE(sent.empty()) << c.method;
        std::map<int, int> occurrences;
        for (std::size_t j = 0; j < sent.size(); ++j) {
            const int command = sent[j];
            // The host is told which occurrence of a command to fail, not which position in the
            // run. With the table's sends 130, 131, 130, the third send becomes occurrence 2 of
            // command 130.
            const int occurrence = ++occurrences[command];
            SCOPED_TRACE(std::string(c.method) + " send " + std::to_string(j + 1) + " (command " +
                         std::to_string(command) + ")");
            MethodHost h;
            h.SetMode(Variant::i2(7));
            h.Host().Respond(command, kCode, occurrence);
            // The failure itself ends every run that is not an abort run.
            auto run = h.Run(c.method, c.answers);
            const std::size_t pos = run.Nth("DDLMethodContext#1.SendCommand(", static_cast<int>(j) + 1);
            ASSERT_NE(pos, std::string::npos);
            // The send line itself is part of the equal range. SendCommand still returns 0 for a
            // failed command, because the code is delivered in element 0 of the status buffer.
            EXPECT_EQ(Slice(run.trace, 0, pos + 1), Slice(ref.trace, 0, pos + 1));
            // The buffer of the failed command.
            const std::string& send = run.trace[pos];
            // Cuts the buffer's name out of the send, so that "SendCommand(i4:131,
            // DDLMethodValue#2) -> i4:0" gives "DDLMethodValue#2". The table methods use different
            // buffers for read and write, and the status must be read from the one that was sent.
            const std::string buffer =
                send.substr(send.find("DDLMethodValue#"), send.find(')') - send.find("DDLMethodValue#"));
            const std::string cmd = "i4:" + std::to_string(command);
            EXPECT_THAT(
                Slice(run.trace, pos + 1, pos + 5),
                ElementsAre(Ctx(1, "IsAborted() -> bool:false"), buffer + ".Item(i4:0) -> i4:5",
                            Ctx(1, "DisplayResponseStatus(" + cmd + ", i4:5)"), Ctx(1, "IsAborted() -> bool:false")));
            const Ending ending = EndingOf(c.method);
            // The four lines checked above are the same for all methods. What differs by ending
            // starts at pos + 5.
            EXPECT_THAT(Stripped(Slice(run.trace, pos + 5)),
                        ElementsAreArray(EndingTail(ending, c.abortMethod ? c.abortMethod : "")));
            // The stripped comparison cannot tell one buffer from another, so the numbered trace
            // is searched for the name. After a failed write in a table this must be buffer 2, not
            // the buffer of the read.
            if (ending == Ending::ErrorAbort) {
                EXPECT_TRUE(std::any_of(run.trace.begin() + static_cast<std::ptrdiff_t>(pos), run.trace.end(),
                                        [&](const std::string& line) {
                                            return line.find(".Add(" + buffer + ", \"status\")") != std::string::npos;
                                        }))
                    << "the locals hold the failed command's buffer";
            }
            // A failure is not an operator abort. Even the live values, which have an abort method
            // registered, must end without starting it.
            EXPECT_EQ(run.contexts.size(), 1u) << "no abort method runs";
        }
    }
}

// The first read answers 2 and the operator aborts while that response is shown. The abort check
// after the display comes before the loop's failure ending, so RemoveAbortMethod is not reached,
// the list still holds the abort method, and the reset question appears.
TEST(MethodFailures, AnAbortAtTheResponseDisplayOfALiveValueStillOffersTheReset) {
    MethodHost h;
    h.Host().Respond(136, 2, 1);
    // Abort points: VariableId, the read, the response display.
    auto run = h.Run("temperature_peak_hold_1_meth", Many(5, "1"), false, 3);
    EXPECT_EQ(run.Count("RemoveAbortMethod"), 0u);
    ASSERT_EQ(run.contexts.size(), 2u);
    EXPECT_EQ(run.contexts[1]->methodName, u"abort_dynamic_service");
    const std::size_t shown = run.Nth("DDLMethodContext#1.DisplayResponseStatus(i4:136, i4:2)", 1);
    ASSERT_NE(shown, std::string::npos);
    EXPECT_THAT(Stripped(Slice(run.trace, shown + 1)),
                ElementsAreArray(Concat(
                    {{"DDLMethodContext#.IsAborted() -> bool:true"}, AbortListAnsweredNo("abort_dynamic_service")})));
}

TEST(MethodFailures, OnlyTheLowEightBitsOfTheStatusCount) {
    {
        MethodHost h;
        // 0x100 is 256, whose low eight bits are 0. The body reads the whole 256 from the buffer
        // but treats the command as successful and shows no response.
        h.RespondAlways(145, 0x100);
        auto run = h.Run("send_info_84", {});
        EXPECT_EQ(run.trace.back(), "DDLMethodValue#1.Item(i4:0) -> i4:256");
        EXPECT_EQ(run.Count("DisplayResponseStatus"), 0u);
    }
    {
        MethodHost h;
        // 0x105 is 261, whose low eight bits are 5. The read returns 261, while the display gets
        // the reduced code 5.
        h.RespondAlways(145, 0x105);
        auto run = h.Run("send_info_84", {});
        EXPECT_THAT(Slice(run.trace, run.trace.size() - 3),
                    ElementsAre("DDLMethodValue#1.Item(i4:0) -> i4:261", Ctx(1, "DisplayResponseStatus(i4:145, i4:5)"),
                                Ctx(1, "IsAborted() -> bool:false")));
    }
}

// The read fails on the first turn. Going on would let the operator overwrite a line that could
// not be read, so no 131 may follow. The notice appears once, because the method ends instead of
// starting another turn.
TEST(MethodFailures, AFailedReadInEditTable1ShowsCommand130AndWritesNothing) {
    MethodHost h;
    h.RespondAlways(130, 2);
    auto run = h.Run("edit_table_1", Many(10, "1"));
    EXPECT_THAT(run.Sent(), ElementsAre(130));
    EXPECT_EQ(run.Count("DisplayResponseStatus(i4:130, i4:2)"), 1u);
    EXPECT_EQ(run.Count("DisplayMessage(i4:2, " + Q(kNotice) + ", i4:0)"), 1u);
}

TEST(MethodFailures, AnAbortRunOfATableGoesOnAfterTheErrorAbort) {
    // Running as an abort method the table loop never stops at an abort
    // point; a host failure after a while ends the call.
    MethodHost h;
    h.RespondAlways(130, 2);
    h.Host().ArmFault(60);
    // Run throws here, so its result stays empty. The trace is taken from the host's recorder
    // instead, then normalized and stripped to the form that the other tests use.
    RunResult run;
    EXPECT_THROW(run = h.Run("edit_table_1", Many(20, "1"), true), host::HostError);
    auto lines = Stripped(Normalized(h.Host().recorder().Lines()));
    const auto abort = std::find(lines.begin(), lines.end(), "DDLMethodContext#.Abort()");
    ASSERT_NE(abort, lines.end());
    // After its own Abort() the abort check answers true, but an abort run does not stop there.
    // The next prompt is the level, so the body goes on behind the failed read within the same
    // turn instead of starting over with the line prompt.
    EXPECT_THAT(
        Strings(abort, abort + 5),
        ElementsAre("DDLMethodContext#.Abort()", "DDLMethodContext#.IsAborted() -> bool:true", "new Collection#",
                    "DDLMethodContext#.SetLocals(Collection#)",
                    "DDLMethodContext#.EditVariableValue(" + Q(kLevelPrompt) + ", i4:0, \"xy_table_1_X\") -> i4:0"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DDLMethodContext#.AbortMethods() -> DDLItemRefList#"), 0);
}

// The quiet ending: the code 16 is shown through the response display, and neither the notice nor
// an Abort() follows.
TEST(MethodFailures, AFailedConfigurationFlagResetShowsItsResponseAndEnds) {
    MethodHost h;
    h.RespondAlways(38, 16);
    auto run = h.Run("__KVX__ResetCCFMethod", {});
    EXPECT_THAT(Slice(run.trace, run.trace.size() - 3),
                ElementsAre("DDLMethodValue#1.Item(i4:0) -> i4:16", Ctx(1, "DisplayResponseStatus(i4:38, i4:16)"),
                            Ctx(1, "IsAborted() -> bool:false")));
    EXPECT_EQ(run.Count("DisplayMessage"), 0u);
    EXPECT_EQ(run.Count("Abort()"), 0u);
}

// The exception passes through the body unchanged. The second run uses the same host and completes
// its send, so the armed fault applies once and the body keeps nothing from the failed run.
TEST(MethodFailures, AHostErrorInABodyReachesTheCaller) {
    MethodHost h;
    h.Host().ArmFault(5);
    EXPECT_THROW(h.Run("send_info_84", {}), host::HostError);
    // The next run is answered as if nothing happened.
    auto run = h.Run("send_info_84", {});
    EXPECT_THAT(run.Sent(), ElementsAre(145));
}

// ---------------------------------------------------------------------------
// The reset question after an aborted live value

TEST(MethodResetQuestion, YesWritesTheMemberTheAbortedMethodSelected) {
    // "ok" and "abort" make two turns, and "0" answers YES. The aborted method has set index 1138,
    // and the abort method writes with command 137 from its own context and buffer without setting
    // an index. This only reaches the right member because the selection is still in place.
    MethodHost h;
    auto run = h.Run("temperature_peak_hold_2_meth", {"ok", "abort", "0"});
    ASSERT_EQ(run.contexts.size(), 2u);
    EXPECT_EQ(run.Count("AssignInteger("), 1u) << "the abort method sets no index";
    EXPECT_EQ(run.Count(R"(AssignInteger("service_variable_array_index", i2:1138))"), 1u);
    EXPECT_EQ(run.Count("DDLMethodContext#2.SendCommand(i4:137, DDLMethodValue#2) -> i4:0"), 1u);
    EXPECT_EQ(run.Count("DisplayMessage(i4:3, " + Q("VH72-4\r\n %{0} deg. C|049VH72-4\r\n %{0} Grd. C")), 2u);
    // Two turns were shown but the abort method is registered once, so registration happens before
    // the loop. Otherwise the list would grow with each turn.
    EXPECT_EQ(run.Count(R"(AddAbortMethod("abort_dynamic_service"))"), 1u);
}

// The abort comes at the first message, and "1" answers NO. Context 2 passes a single abort check,
// the one after the question; a write would have added a second.
TEST(MethodResetQuestion, NoLeavesTheInstrumentAlone) {
    MethodHost h;
    auto run = h.Run("temperature_peak_hold_1_meth", {"abort", "1"});
    ASSERT_EQ(run.contexts.size(), 2u);
    EXPECT_EQ(run.Count("SendCommand(i4:137"), 0u);
    EXPECT_EQ(run.Count("DDLMethodContext#2.IsAborted() -> bool:false"), 1u);
}

// With code 3 on the write, the abort method shows the response and stops after the abort check.
// It neither aborts itself nor shows the notice, so the outer abort can finish undisturbed.
TEST(MethodResetQuestion, AFailedResetWriteShowsItsResponseAndEnds) {
    MethodHost h;
    h.RespondAlways(145, 3);
    auto run = h.Run("abort_dynamic", {"0"}, true);
    EXPECT_THAT(Slice(run.trace, run.trace.size() - 4),
                ElementsAre(Ctx(1, "IsAborted() -> bool:false"), "DDLMethodValue#1.Item(i4:0) -> i4:3",
                            Ctx(1, "DisplayResponseStatus(i4:145, i4:3)"), Ctx(1, "IsAborted() -> bool:false")));
}

// ---------------------------------------------------------------------------
// The member shown by a live value: the element of its array

struct LiveCase {
    // One live value method with the member it is expected to find: the array and index to look
    // up, the name found there, the variable that receives the index and the command that reads
    // the value.
    const char* method;
    const char* array;
    int index;
    const char* member;
    const char* indexVariable;
    int read;
    const char* nothing;  // the site's lines
    // The message for an element that exists but does not refer to a variable. It names the same
    // place as the line for a missing element and differs in the reason alone.
    const char* kind;
};

// The messages are raw strings, so each doubled backslash stands for two backslashes in the host's
// message. The four service members use command 136 and the two others command 144.
const std::vector<LiveCase> kLive = {
    {"temperature_peak_hold_1_meth", "service_variable_array", 114, "temperature_peak_hold_1",
     "service_variable_array_index", 136, R"(5D\\05\\0202\\KLT540_2:2067, 46: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2067, 46: reference must evaluate to Variable)"},
    {"echo_damping_peak_hold_1_meth", "service_variable_array", 118, "echo_damping_peak_hold_1",
     "service_variable_array_index", 136, R"(5D\\05\\0202\\KLT540_2:2102, 46: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2102, 46: reference must evaluate to Variable)"},
    {"temperature_peak_hold_2_meth", "service_variable_array", 1138, "temperature_peak_hold_2",
     "service_variable_array_index", 136, R"(5D\\05\\0202\\KLT540_2:2136, 46: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2136, 46: reference must evaluate to Variable)"},
    {"echo_damping_peak_hold_2_meth", "service_variable_array", 1142, "echo_damping_peak_hold_2",
     "service_variable_array_index", 136, R"(5D\\05\\0202\\KLT540_2:2171, 46: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2171, 46: reference must evaluate to Variable)"},
    {"last_diag_meth", "variable_array", 145, "last_diagnostic", "variable_array_index", 144,
     R"(5D\\05\\0202\\KLT540_2:2230, 38: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2230, 38: reference must evaluate to Variable)"},
    {"l_b_one_diag_meth", "variable_array", 146, "l_b_one_diagnostic", "variable_array_index", 144,
     R"(5D\\05\\0202\\KLT540_2:2264, 38: reference evaluates to Nothing)",
     R"(5D\\05\\0202\\KLT540_2:2264, 38: reference must evaluate to Variable)"},
};

// The lines appended to the host's message list since `from` lines.
Strings Messages(MethodHost& h, std::size_t from) {
    // Callers note the list's size before the run and pass it as the start, so lines that the host
    // already held are not mistaken for messages of the method.
    Strings out;
    const auto& all = h.Host().messages();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(Utf8(all[i]));
    return out;
}

// The host's element of an array at an index.
Ref<refhost::RefArrayElement> ElementAt(MethodHost& h, const char* array, int index) {
    // Compares the index stored in each element, not its position in the list, since the indexes
    // are not tied to positions: removing an element does not renumber the rest. Gives null when
    // no element has the index.
    auto a = h.Host().Find<refhost::RefArray>(Utf16(array), host::kKindArray);
    for (const auto& e : a->elements->items) {
        if (e->index == index) return e;
    }
    return nullptr;
}

// The normal lookup, as a base for the two failing ones below. The index, the array element and
// the variable id are each requested once although the value is read twice, so the lookup is not
// repeated per turn.
TEST(MethodLiveMember, EachMethodSelectsItsMemberAndReadsItWithItsCommand) {
    for (const auto& c : kLive) {
        MethodHost h;
        const std::size_t before = h.Host().messages().size();
        auto run = h.Run(c.method, {"ok", "abort", "1"});
        const std::string idx = std::to_string(c.index);
        EXPECT_EQ(run.Count("AssignInteger(\"" + std::string(c.indexVariable) + "\", i2:" + idx + ")"), 1u) << c.method;
        EXPECT_EQ(run.Count("ArrayElement(DDLArray#1, i4:" + idx + ")"), 1u) << c.method;
        EXPECT_EQ(run.Count("VariableId(\"" + std::string(c.member) + "\")"), 1u) << c.method;
        EXPECT_THAT(run.Sent(), ElementsAre(c.read, c.read)) << c.method;
        EXPECT_THAT(Messages(h, before), IsEmpty()) << c.method;
    }
}

TEST(MethodLiveMember, AMissingElementReportsNothingOnceAndStillEntersTheLoop) {
    for (const auto& c : kLive) {
        MethodHost h;
        auto a = h.Host().Find<refhost::RefArray>(Utf16(c.array), host::kKindArray);
        // A reference into the host's own array, so erasing here is what the method sees when it
        // looks the member up.
        auto& items = a->elements->items;
        items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& e) { return e->index == c.index; }),
                    items.end());
        const std::size_t before = h.Host().messages().size();
        auto run = h.Run(c.method, {"ok", "abort", "1"});
        // A missing element does not stop the method. It leaves one message, asks for the id of
        // "!Nothing!" instead of a member name, does not call ItemRef, and then reads and shows
        // two turns as usual.
        EXPECT_THAT(Messages(h, before), ElementsAre(c.nothing)) << c.method;
        EXPECT_EQ(run.Count("VariableId(\"!Nothing!\")"), 1u) << c.method;
        EXPECT_EQ(run.Count("ItemRef()"), 0u) << c.method;
        EXPECT_THAT(run.Sent(), ElementsAre(c.read, c.read)) << c.method;
    }
}

TEST(MethodLiveMember, AnElementOfAnotherKindReportsTheVariableCheck) {
    for (const auto& c : kLive) {
        MethodHost h;
        auto element = ElementAt(h, c.array, c.index);
        ASSERT_TRUE(element) << c.method;
        // The element stays in place and only its reference is exchanged, so the lookup gets as
        // far as the kind. Kind 9 is the collection, while a variable has kind 0, and the check
        // fails with the second message of the row.
        auto ref = h.Host().Make<refhost::RefItemRef>();
        ref->name = u"var_collection_level_1";
        ref->kind = host::kKindCollection;
        element->itemRef = ref;
        const std::size_t before = h.Host().messages().size();
        auto run = h.Run(c.method, {"ok", "abort", "1"});
        EXPECT_THAT(Messages(h, before), ElementsAre(c.kind)) << c.method;
        EXPECT_EQ(run.Count("ItemKind() -> i4:9"), 1u) << c.method;
        EXPECT_EQ(run.Count("VariableId(\"!Nothing!\")"), 1u) << c.method;
        EXPECT_THAT(run.Sent(), ElementsAre(c.read, c.read)) << c.method;
    }
}

// Both runs use one host with element 146 removed. Two messages mean that the second run looked
// the member up again; a remembered result would have given just one.
TEST(MethodLiveMember, ResolutionRunsAnewOnEveryRun) {
    MethodHost h;
    auto a = h.Host().Find<refhost::RefArray>(u"variable_array", host::kKindArray);
    auto& items = a->elements->items;
    items.erase(std::remove_if(items.begin(), items.end(), [](const auto& e) { return e->index == 146; }), items.end());
    const std::size_t before = h.Host().messages().size();
    h.Run("l_b_one_diag_meth", {"abort", "1"});
    h.Run("l_b_one_diag_meth", {"abort", "1"});
    EXPECT_EQ(Messages(h, before).size(), 2u);
}

}  // namespace
}  // namespace kvx::methods_test

namespace kvx::methods_test {
namespace {

// A faulty host that fills the status with something that is no 32-bit
// number: the command counts as failed with an unknown code, the body shows
// it, ends its usual way for a failed command, and sends nothing further.
struct BadStatus {
    // Also used as the test name suffix, so it has to be unique and free of blanks and
    // punctuation.
    const char* name;
    Variant value;
};
void PrintTo(const BadStatus& b, std::ostream* os) { *os << b.name; }

class UnreadableStatus : public ::testing::TestWithParam<BadStatus> {};

TEST_P(UnreadableStatus, CountsAsFailedCommand) {
    MethodHost h;
    h.SetMode(Variant::i2(7));
    h.Host().ForceStatusElement(GetParam().value);
    RunResult run;
    // "1.5" answers the level prompt and "ok" acknowledges the notice. A value that cannot be read
    // as a number must not come out as an exception.
    ASSERT_NO_THROW(run = h.Run("sim_level", {"1.5", "ok"}));
    EXPECT_THAT(run.Sent(), ElementsAre(145));
    // The code is shown as -1 and is not cut to its low eight bits, which would have given 255, so
    // it cannot be confused with a code that the instrument sent.
    EXPECT_EQ(run.Count("DisplayResponseStatus(i4:145, i4:-1)"), 1u);
    EXPECT_EQ(run.Count("Aborting method due to last error"), 1u);

    // A second host, because the forced status belongs to one host and the trace is to start
    // fresh. The table editor does not read the operating mode, so none is set.
    MethodHost table;
    table.Host().ForceStatusElement(GetParam().value);
    auto edit = table.Run("edit_table_1", {"3", "1", "1", "ok"});
    EXPECT_THAT(edit.Sent(), ElementsAre(130)) << "no write after an unreadable read status";
}

// Each value fails as a 32-bit integer in its own way: text, an array, a number that is not a
// number, an infinite one, and 1e12, which lies above the largest value 2147483647.
INSTANTIATE_TEST_SUITE_P(FaultyHost, UnreadableStatus,
                         ::testing::Values(BadStatus{"Text", Variant::text(u"x")}, BadStatus{"Object", Variant::i4Array({1, 2})},
                                           BadStatus{"NotANumber", Variant::r8(std::nan(""))},
                                           BadStatus{"Infinite", Variant::r8(INFINITY)},
                                           BadStatus{"TooLarge", Variant::r8(1e12)}),
                         [](const ::testing::TestParamInfo<BadStatus>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::methods_test
