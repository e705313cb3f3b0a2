// The 20 methods of the instrument, in registration order (which is also the
// order of the attribute, validity and body dispatch).
#pragma once

#include <array>

#include "model/methods/method_rows.hpp"

namespace kvx::model::methods {

// ---------------------------------------------------------------------------
// Validity rules on operating_mode (0 level, 2 flow, 7 simulation channel 1,
// 8 simulation channel 2).

inline constexpr TextView kOperatingMode = u"operating_mode";

// The rule below or-combines these without negation: operating_mode 7 or 8 makes a method valid, 0
// or 2 makes it invalid. Simulate further down repeats the two modes as firstMode and secondMode,
// so a change here has to be made there too.
inline constexpr std::int16_t kSimulationModes[] = {7, 8};
// The list names the modes that rule the table out, because its rule is negated: mode 7 is found,
// so the method becomes invalid; mode 8 is not found, so it becomes valid. A mode value missing
// here therefore leaves the method valid.
inline constexpr std::int16_t kModesWithoutTable2[] = {0, 2, 7};

// Simulation is offered only while a channel is simulated.
inline constexpr ValidityRule kRuleSimulation{.modes = kSimulationModes};
// The table of channel 2 is of no use while channel 2 is not measuring.
inline constexpr ValidityRule kRuleTable2{.modes = kModesWithoutTable2, .negated = true};

// ---------------------------------------------------------------------------
// Service information: the member of variable_array at an index, written
// with command 145.

inline constexpr TextView kVariableArrayIndex = u"variable_array_index";
// Used by the send_info rows and by the simulation values. The row abort_dynamic passes 145 to
// AskReset as a literal, so it does not follow a change made here.
inline constexpr std::int32_t kWriteVariableArray = 145;

// The index is the element's own index in variable_array, not its position in the list. In the
// rows that call this, it equals the end of the method name read as hexadecimal: send_info_80
// passes 128 (0x80) and send_info_83 passes 131 (0x83).
constexpr SendMember WriteVariable(std::int16_t index) {
    return {.indexVariable = kVariableArrayIndex, .index = index, .command = kWriteVariableArray};
}

// The reset question of the two abort methods, laid out in lines for the
// instrument's screen by its runs of blanks: English, then German.
inline constexpr TextView kResetPrompt[] = {
    u"IMPORTANT! YES WILL  CHANGE THE FIELD DEV. IMMEDIATLY           RESET VALUE?",
    u"|049ACHTUNG! JA WIRD DAS FELDGERAET SOFORT    AENDERN              WERT ZURUECKSETZEN?",
};
inline constexpr TextView kResetOptions[] = {u"YES;NO", u"|049JA;NEIN"};

// Only the command differs between the two questions: 137 for abort_dynamic_service, 145 for
// abort_dynamic. The spans refer to the namespace-level arrays above and stay valid after the
// return; a local array would leave them dangling.
constexpr ResetQuestion AskReset(std::int32_t command) {
    return {.prompt = kResetPrompt, .options = kResetOptions, .command = command};
}

// ---------------------------------------------------------------------------
// Peak-hold and diagnosis values shown live. Each display text starts every
// language part with that part of the method's label.

inline constexpr TextView kAbortDynamicService = u"abort_dynamic_service";
// One constant serves as the name of the abort row and as the abortMethod of the diagnostic
// values, so the two cannot drift apart. RunBodyByName does nothing for a name it does not find,
// so a mismatch would raise no error there.
inline constexpr TextView kAbortDynamic = u"abort_dynamic";
inline constexpr TextView kServiceVariableArray = u"service_variable_array";
inline constexpr TextView kServiceVariableArrayIndex = u"service_variable_array_index";
inline constexpr TextView kVariableArray = u"variable_array";
inline constexpr std::int32_t kReadServiceVariableArray = 136;
inline constexpr std::int32_t kReadVariableArray = 144;

// Joined, the pieces give VH72-0, a line break and the value with its unit, then the same again
// after the |049 marker. Each language part is a complete text, so each needs its own %{0}.
inline constexpr TextView kTemperaturePeakHold1Display[] = {
    u"VH72-0", u"\r\n", u" %{0} deg. C", u"|049VH72-0", u"\r\n", u" %{0} Grd. C",
};
inline constexpr TextView kEchoDampingPeakHold1Display[] = {u"VH76-0", u"\r\n", u" %{0} dB"};
inline constexpr TextView kTemperaturePeakHold2Display[] = {
    u"VH72-4", u"\r\n", u" %{0} deg. C", u"|049VH72-4", u"\r\n", u" %{0} Grd. C",
};
inline constexpr TextView kEchoDampingPeakHold2Display[] = {u"VH76-4", u"\r\n", u" %{0} dB"};
inline constexpr TextView kLastDiagnosticDisplay[] = {
    u"LAST DIAGNOSTIC", u"\r\n", u" %{0}|049LETZT. DIAGN. CODE", u"\r\n", u" %{0}",
};
inline constexpr TextView kLastButOneDiagnosticDisplay[] = {
    u"L.B.ONE DIAGNOST.", u"\r\n", u" %{0}|049VORLETZT. DIAGN.", u"\r\n", u" %{0}",
};

// A service value: the element of service_variable_array, read with command 136.
constexpr LiveValue ServiceValue(std::int16_t index, Pieces display, support::SiteLines site) {
    // Abort method, index variable, array and read command belong together and must not be mixed
    // with the diagnostic set. The caller picks the element: 114 is temperature_peak_hold_1 in the
    // array table, and its channel 2 counterpart is 114 + 1024 = 1138.
    return {.abortMethod = kAbortDynamicService,
            .indexVariable = kServiceVariableArrayIndex,
            .index = index,
            .array = kServiceVariableArray,
            .readCommand = kReadServiceVariableArray,
            .display = display,
            .site = site};
}

// A diagnostic code: the element of variable_array, read with command 144.
constexpr LiveValue DiagnosticValue(std::int16_t index, Pieces display, support::SiteLines site) {
    // The indices passed in, 145 and 146, are last_diagnostic and l_b_one_diagnostic in the array
    // table. The 145 given to AskReset is a command number and unrelated to the index 145.
    return {.abortMethod = kAbortDynamic,
            .indexVariable = kVariableArrayIndex,
            .index = index,
            .array = kVariableArray,
            .readCommand = kReadVariableArray,
            .display = display,
            .site = site};
}

// ---------------------------------------------------------------------------
// Simulation values, written with command 145 while operating_mode is 7 or 8.

constexpr Simulation Simulate(TextView prompt, TextView variable, std::int16_t index) {
    // Variable and index have to denote the same element of variable_array, and nothing here
    // compares them: 151 goes with simulation_level, 152 with simulation_measured_parameter and
    // 153 with simulation_current.
    return {.prompt = prompt,
            .variable = variable,
            .indexVariable = kVariableArrayIndex,
            .index = index,
            .command = kWriteVariableArray,
            .modeVariable = kOperatingMode,
            .firstMode = 7,
            .secondMode = 8};
}

// ---------------------------------------------------------------------------
// Manual linearization tables, the same prompts for both channels.

inline constexpr TextView kLinePrompt = u"SELECT LINE NO.|049WAHL ZEILEN-NR.";
// Blanks pad each language part to 15 characters, the length both parts of kLinePrompt have
// without padding: INPUT LEVEL has 11 and gets 4, EING. FUELLST has 13 and gets 2. Keep that
// length when changing the wording.
inline constexpr TextView kLevelPrompt = u"INPUT LEVEL    |049EING. FUELLST  ";
inline constexpr TextView kVolumePrompt = u"INPUT VOLUME   |049EING. VOLUMEN  ";

// The three names share one type and so do the two commands, so swapped arguments still compile.
// The order is line, level, volume, then read before write: channel 1 passes 130 and 131, channel
// 2 passes 132 and 133.
constexpr TableEditor EditTable(TextView line, TextView level, TextView volume, std::int32_t read, std::int32_t write) {
    return {.linePrompt = kLinePrompt,
            .levelPrompt = kLevelPrompt,
            .volumePrompt = kVolumePrompt,
            .lineVariable = line,
            .levelVariable = level,
            .volumeVariable = volume,
            .readCommand = read,
            .writeCommand = write};
}

// ---------------------------------------------------------------------------
// The method table.

inline constexpr TextView kAbortDynamicLabel = u"ABORT DYNAMIC|049BENDIGUNG DYN.";
inline constexpr TextView kEditTableLabel = u"EDIT MAN. TABLE|049EING. MAN.TABELLE";

// The functions in methods.cpp that take a row number index this table, so inserting or moving a
// row shifts the numbers behind it. Fields left out keep the defaults of MethodRow: sim_level, for
// example, leaves the host's reply handling as it is. Designated initializers must follow the
// order in which MethodRow declares its fields.
inline constexpr MethodRow kMethods[] = {
    // --- Service information --------------------------------------------------------
    {.name = u"send_lin_info", .label = u"send_lin_info", .body = NoSteps{}},
    {.name = u"send_automatic_info", .label = u"send_automatic_info", .body = NoSteps{}},
    {.name = u"send_info_80", .label = u"", .handling = ReplyHandling::Standard, .body = WriteVariable(128)},
    {.name = u"send_info_83", .label = u"", .handling = ReplyHandling::Standard, .body = WriteVariable(131)},
    {.name = u"send_info_84", .label = u"", .handling = ReplyHandling::Standard, .body = WriteVariable(132)},
    {.name = u"send_info_85", .label = u"", .handling = ReplyHandling::Standard, .body = WriteVariable(133)},
    {.name = kAbortDynamicService,
     .label = kAbortDynamicLabel,
     .handling = ReplyHandling::Standard,
     .body = AskReset(137)},

    // --- Peak-hold values -------------------------------------------------------------
    {.name = u"temperature_peak_hold_1_meth",
     .label = u"VH72-0",
     .handling = ReplyHandling::Standard,
     .onFailure = FailureEnding::LoopAbort,
     .body = ServiceValue(114, kTemperaturePeakHold1Display,
                          {uR"(5D\\05\\0202\\KLT540_2:2067, 46: reference evaluates to Nothing)",
                           uR"(5D\\05\\0202\\KLT540_2:2067, 46: reference must evaluate to Variable)"})},
    {.name = u"echo_damping_peak_hold_1_meth",
     .label = u"VH76-0",
     .handling = ReplyHandling::Standard,
     .onFailure = FailureEnding::LoopAbort,
     .body = ServiceValue(118, kEchoDampingPeakHold1Display,
                          {uR"(5D\\05\\0202\\KLT540_2:2102, 46: reference evaluates to Nothing)",
                           uR"(5D\\05\\0202\\KLT540_2:2102, 46: reference must evaluate to Variable)"})},
    {.name = u"temperature_peak_hold_2_meth",
     .label = u"VH72-4",
     .handling = ReplyHandling::Standard,
     .onFailure = FailureEnding::LoopAbort,
     .body = ServiceValue(1138, kTemperaturePeakHold2Display,
                          {uR"(5D\\05\\0202\\KLT540_2:2136, 46: reference evaluates to Nothing)",
                           uR"(5D\\05\\0202\\KLT540_2:2136, 46: reference must evaluate to Variable)"})},
    {.name = u"echo_damping_peak_hold_2_meth",
     .label = u"VH76-4",
     .handling = ReplyHandling::Standard,
     .onFailure = FailureEnding::LoopAbort,
     .body = ServiceValue(1142, kEchoDampingPeakHold2Display,
                          {uR"(5D\\05\\0202\\KLT540_2:2171, 46: reference evaluates to Nothing)",
                           uR"(5D\\05\\0202\\KLT540_2:2171, 46: reference must evaluate to Variable)"})},
    {.name = kAbortDynamic, .label = kAbortDynamicLabel, .handling = ReplyHandling::Standard, .body = AskReset(145)},

    // --- Diagnostic codes -------------------------------------------------------------
    {.name = u"last_diag_meth",
     .label = u"LAST DIAGNOSTIC|049LETZT. DIAGN. CODE",
     .handling = ReplyHandling::Standard,
     .onFailure = FailureEnding::LoopAbort,
     .body = DiagnosticValue(145, kLastDiagnosticDisplay,
                             {uR"(5D\\05\\0202\\KLT540_2:2230, 38: reference evaluates to Nothing)",
                              uR"(5D\\05\\0202\\KLT540_2:2230, 38: reference must evaluate to Variable)"})},
    {.name = u"l_b_one_diag_meth",
     .label = u"L.B.ONE DIAGNOST.|049VORLETZT. DIAGN.",
     .handling = ReplyHandling::Standard,
     .onFailure = FailureEnding::LoopAbort,
     .body = DiagnosticValue(146, kLastButOneDiagnosticDisplay,
                             {uR"(5D\\05\\0202\\KLT540_2:2264, 38: reference evaluates to Nothing)",
                              uR"(5D\\05\\0202\\KLT540_2:2264, 38: reference must evaluate to Variable)"})},

    // --- Simulation ---------------------------------------------------------------------
    {.name = u"sim_level",
     .label = u"SIM. LEVEL|049SIM. FUELLSTAND",
     .validity = &kRuleSimulation,
     .onFailure = FailureEnding::ErrorAbort,
     .body = Simulate(u"SIM. LEVEL|049SIM. FUELLSTAND", u"simulation_level", 151)},
    {.name = u"sim_volume",
     .label = u"SIM. VALUE |049SIM. MESSWERT",
     .validity = &kRuleSimulation,
     .onFailure = FailureEnding::ErrorAbort,
     .body = Simulate(u"SIM. VALUE |049SIM. MESSWERT", u"simulation_measured_parameter", 152)},
    {.name = u"sim_current",
     .label = u"SIM. CURRENT|049SIM. STROMAUSGANG",
     .validity = &kRuleSimulation,
     .onFailure = FailureEnding::ErrorAbort,
     .body = Simulate(u"SIM. CURRENT|049SIM. STROMAUSGANG", u"simulation_current", 153)},

    // --- Linearization tables ------------------------------------------------------------
    {.name = u"edit_table_1",
     .label = kEditTableLabel,
     .onFailure = FailureEnding::ErrorAbort,
     .body = EditTable(u"xy_table_index_1", u"xy_table_1_X", u"xy_table_1_Y", 130, 131)},
    {.name = u"edit_table_2",
     .label = kEditTableLabel,
     .validity = &kRuleTable2,
     .onFailure = FailureEnding::ErrorAbort,
     .body = EditTable(u"xy_table_index_2", u"xy_table_2_X", u"xy_table_2_Y", 132, 133)},

    // --- Configuration-changed flag -------------------------------------------------------
    {.name = u"__KVX__ResetCCFMethod",
     .label = u"|en|Clear Configuration Changed Flag",
     .labelTail = u"|de|Löschen des Konfigurationsmerkers",
     .help = u"|en|Clear the Configuration Changed Flag of the device. It has to be cleared manually."
             u"|de|Zurücksetzen des Konfigurationsmerkers (Configuration Changed Flag). Es muss vom Anwender "
             u"manuell zurückgesetzt werden.",
     .configurationFlag = true,
     .handling = ReplyHandling::WithSecondary,
     .body = PlainCommand{38}},
};

inline constexpr std::size_t kMethodCount = std::size(kMethods);
// Adding or removing a row stops the build here until the number is changed, which is the moment
// to check every place that passes row numbers.
static_assert(kMethodCount == 20);

// Copies the names in row order, so that names[i] belongs to kMethods[i]. Only views are copied;
// the characters stay in the string literals.
constexpr std::array<TextView, kMethodCount> MethodNameList() {
    std::array<TextView, kMethodCount> names{};
    for (std::size_t i = 0; i < kMethodCount; ++i) names[i] = kMethods[i].name;
    return names;
}

inline constexpr std::array<TextView, kMethodCount> kMethodNames = MethodNameList();

// Compares each name with the ones after it, 20 * 19 / 2 = 190 pairs, so each pair is seen once
// and no name is compared with itself.
constexpr bool NamesUnique() {
    for (std::size_t i = 0; i < kMethodCount; ++i) {
        for (std::size_t j = i + 1; j < kMethodCount; ++j) {
            if (kMethodNames[i] == kMethodNames[j]) return false;
        }
    }
    return true;
}
// RunBodyByName stops at the first match, so a second row with the same name could not be reached
// by name. This check turns such a duplicate into a build error.
static_assert(NamesUnique());

}  // namespace kvx::model::methods
