// The variable table as the host receives it: registration, the paths of
// the one builder (every type code, entries, bit entries, copied texts,
// INDEX, actions, handling), recomputation, representative texts and the
// totals over all 273 variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/catalog.hpp"
#include "variable_support.hpp"

namespace {

using kvx::host::Text;
using kvx::host::Variant;
using kvx::refhost::RefArray;
using kvx::refhost::RefArrayElementList;
using kvx::refhost::RefVariable;
using kvx::refhost::Utf8;
using kvx::testing::CountReads;
using kvx::testing::Snapshot;
using kvx::testing::VariableHost;
using Stage = VariableHost::Stage;
using Lines = std::vector<std::string>;

// Expected names in registration order. The registry test compares them position by position, and
// the totals and recomputation tests loop over them, so adding, removing or moving a name also
// affects the literal 273 and the totals below.
const std::vector<std::u16string_view> kRegistry = {
    u"tdt_distance_1", u"tdt_distance_2", u"unique_device_type_code", u"rosemount_model_code",
    u"rosemount_analytical_model_code", u"kayray_model_code", u"micro_motion_model_code", u"units_code",
    u"transfer_function_code", u"material_code", u"alarm_selection_code", u"write_protect_code",
    u"company_identification_code", u"burst_mode_control_code", u"physical_signaling_codes", u"flag_assignment",
    u"operating_mode_code", u"analog_output_numbers_code", u"response_code", u"comm_status", u"device_status",
    u"manufacturer_id", u"device_type", u"request_preambles", u"universal_revision", u"transmitter_revision",
    u"software_revision", u"hardware_revision", u"physical_signaling_code", u"device_flags", u"device_id",
    u"polling_address", u"tag", u"message", u"descriptor", u"date", u"write_protect", u"private_label_distributor",
    u"final_assembly_number", u"response_preambles", u"burst_command_number", u"burst_mode_select",
    u"xmtr_specific_status_0", u"xmtr_specific_status_1", u"xmtr_specific_status_2", u"xmtr_specific_status_3",
    u"xmtr_specific_status_4", u"percent_range", u"output_transfer_function", u"sensor_upper_limit",
    u"sensor_lower_limit", u"sensor_minimum_span", u"sensor_serial_number", u"output_current",
    u"disp_format_dist_1", u"disp_format_dist_2", u"disp_format_vol_1", u"disp_format_vol_2", u"relay_exist_mask",
    u"unused_menu", u"all_units", u"measured_parameter_1", u"empty_calibration_1", u"full_calibration_1",
    u"application_1", u"sensor_type_1", u"scaling_empty_1", u"scaling_full_1", u"output_damping_1",
    u"fill_distance_1", u"fill_height_1", u"relay_select", u"relay_function_1", u"limit_switch_on_1",
    u"limit_switch_off_1", u"cyclic_function_1", u"relay_function_2", u"limit_switch_on_2", u"limit_switch_off_2",
    u"cyclic_function_2", u"relay_function_3", u"limit_switch_on_3", u"limit_switch_off_3", u"cyclic_function_3",
    u"relay_function_4", u"limit_switch_on_4", u"limit_switch_off_4", u"cyclic_function_4", u"relay_function_5",
    u"limit_switch_on_5", u"limit_switch_off_5", u"cyclic_function_5", u"interval_timer",
    u"cyclic_function_delay_time", u"type_of_lin_1", u"actual_level_1", u"qh_number", u"xy_table_1_X",
    u"xy_table_1_Y", u"xy_table_index_1", u"cylinder_diameter_1", u"cylinder_volume_1", u"low_flow_cut",
    u"weir_width", u"activate_sort_ch1", u"echo_suppr_1", u"echo_attenuation_1", u"sign_noise_ratio_1",
    u"no_echo_1", u"safety_alarm_1", u"envelope_stat_1", u"measured_parameter_2", u"empty_calibration_2",
    u"full_calibration_2", u"application_2", u"sensor_type_2", u"scaling_empty_2", u"scaling_full_2",
    u"output_damping_2", u"fill_distance_2", u"fill_height_2", u"type_of_lin_2", u"actual_level_2", u"xy_table_2_X",
    u"xy_table_2_Y", u"xy_table_index_2", u"cylinder_diameter_2", u"cylinder_volume_2", u"activate_sort_ch2",
    u"echo_suppr_2", u"echo_attenuation_2", u"sign_noise_ratio_2", u"no_echo_2", u"safety_alarm_2",
    u"envelope_stat_2", u"measured_temperature_1", u"temperature_peak_hold_1", u"max_temperature_1",
    u"reaction_temp_to_high_1", u"echo_damping_1", u"echo_damping_peak_hold_1", u"max_echo_damping_1",
    u"blocking_echo_damping_1", u"reaction_temp_sensor_error_1", u"sensor_data_01_1", u"sensor_data_02_1",
    u"sensor_data_03_1", u"sensor_data_04_1", u"sensor_data_05_1", u"sensor_data_06_1", u"sensor_data_07_1",
    u"sensor_data_08_1", u"sensor_data_09_1", u"sensor_data_10_1", u"sensor_data_11_1", u"sensor_data_12_1",
    u"sensor_data_13_1", u"sensor_data_14_1", u"sensor_data_15_1", u"sensor_data_16_1", u"sensor_data_17_1",
    u"sensor_data_18_1", u"sensor_data_19_1", u"sensor_array_index_1", u"selector_array_index_1", u"qh_correction",
    u"firstechofactor_1", u"firstechoeff_1", u"firstecho_off_1", u"start_tdt_1", u"start_tdt_db_1", u"stop_tdt_1",
    u"stop_tdt_db_1", u"empty_limit_1", u"sn_ratio_min_1", u"fuzz_filter_1", u"hysteresis_1", u"mov_avr_winexp_1",
    u"sound_velocity_1", u"sound_vel_temp_1", u"fill_speed_limitation_1", u"empty_speed_limitation_1",
    u"D_A_calibration_0mA_1", u"D_A_calibration_20mA_1", u"measured_temperature_2", u"temperature_peak_hold_2",
    u"max_temperature_2", u"reaction_temp_to_high_2", u"echo_damping_2", u"echo_damping_peak_hold_2",
    u"max_echo_damping_2", u"blocking_echo_damping_2", u"reaction_temp_sensor_error_2", u"sensor_data_01_2",
    u"sensor_data_02_2", u"sensor_data_03_2", u"sensor_data_04_2", u"sensor_data_05_2", u"sensor_data_06_2",
    u"sensor_data_07_2", u"sensor_data_08_2", u"sensor_data_09_2", u"sensor_data_10_2", u"sensor_data_11_2",
    u"sensor_data_12_2", u"sensor_data_13_2", u"sensor_data_14_2", u"sensor_data_15_2", u"sensor_data_16_2",
    u"sensor_data_17_2", u"sensor_data_18_2", u"sensor_data_19_2", u"sensor_array_index_2",
    u"selector_array_index_2", u"firstechofactor_2", u"firstechoeff_2", u"firstecho_off_2", u"start_tdt_2",
    u"start_tdt_db_2", u"stop_tdt_2", u"stop_tdt_db_2", u"empty_limit_2", u"sn_ratio_min_2", u"fuzz_filter_2",
    u"hysteresis_2", u"mov_avr_winexp_2", u"sound_velocity_2", u"sound_vel_temp_2", u"fill_speed_limitation_2",
    u"empty_speed_limitation_2", u"D_A_calibration_0mA_2", u"D_A_calibration_20mA_2", u"operating_mode",
    u"current_output_mode", u"current_low_limit", u"select_distance_unit", u"flow_unit", u"count_unit",
    u"select_limit_switch", u"select_temp_sensor", u"internal_counter_high", u"internal_counter_low",
    u"diagnostic_code", u"last_diagnostic", u"l_b_one_diagnostic", u"instr_and_softw_no", u"counter_reset",
    u"default_values", u"security_locking", u"simulation_level", u"simulation_measured_parameter",
    u"simulation_current", u"tag_2", u"unit_after_lin_1", u"unit_after_lin_2", u"dummy_unit", u"count_fact_1_float",
    u"count_fact_2_float", u"count_fact_3_float", u"fac_step_width_1", u"fac_increase_1", u"limit_back_up",
    u"fac_step_width_2", u"fac_increase_2", u"communication_no", u"variable_array_index",
    u"service_variable_array_index", u"sort_index", u"format_index", u"__KVX__DynAvailTime",
    u"__KVX__StaticAvailTime", u"__KVX__RefreshOnConnect", u"__KVX__InterfaceVersion",
};

// Reduces a flag map to the indexes that are on, so a test can name just those and ignore the ones
// the routine reset to false.
std::set<std::int32_t> On(const kvx::refhost::FlagMap& flags) {
    std::set<std::int32_t> on;
    for (auto [index, value] : flags) {
        if (value) on.insert(index);
    }
    return on;
}

// The lines from the first containing `from` up to and including the first
// after it containing `to`.
Lines Segment(const Lines& trace, const std::string& from, const std::string& to) {
    auto begin = std::find_if(trace.begin(), trace.end(),
                              [&](const std::string& l) { return l.find(from) != std::string::npos; });
    // The search for the end starts at the first line itself, so one line containing both texts is
    // a complete segment of length one.
    auto end = std::find_if(begin, trace.end(), [&](const std::string& l) { return l.find(to) != std::string::npos; });
    // Either text missing gives an empty result, which then fails against a non-empty expectation.
    // This check must stay before the return below, because end + 1 is not valid when `end` is
    // already the end of the trace.
    if (begin == trace.end() || end == trace.end()) return {};
    return Lines(begin, end + 1);
}

bool Contains(const Lines& trace, const std::string& part) {
    return std::any_of(trace.begin(), trace.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Gives the position of the first matching line, or -1 without a match. As -1 is less than every
// real position, a test that also needs the line to exist has to check for >= 0 before comparing
// order.
std::ptrdiff_t IndexOf(const Lines& trace, const std::string& part) {
    auto it = std::find_if(trace.begin(), trace.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    return it == trace.end() ? -1 : it - trace.begin();
}

// The fourteen lines that open the class section of a routine: fetching the flags object, then
// flags 0 to 12 set to false. The object numbers fit because the computed variable and its flags
// object are the first of their classes to appear in a trace.
const Lines kClassReset = {
    "DDLVariable#1.ClassFlags() -> DDLClassFlags#1",  "DDLClassFlags#1.SetFlag(i4:0, bool:false)",
    "DDLClassFlags#1.SetFlag(i4:1, bool:false)",      "DDLClassFlags#1.SetFlag(i4:2, bool:false)",
    "DDLClassFlags#1.SetFlag(i4:3, bool:false)",      "DDLClassFlags#1.SetFlag(i4:4, bool:false)",
    "DDLClassFlags#1.SetFlag(i4:5, bool:false)",      "DDLClassFlags#1.SetFlag(i4:6, bool:false)",
    "DDLClassFlags#1.SetFlag(i4:7, bool:false)",      "DDLClassFlags#1.SetFlag(i4:8, bool:false)",
    "DDLClassFlags#1.SetFlag(i4:9, bool:false)",      "DDLClassFlags#1.SetFlag(i4:10, bool:false)",
    "DDLClassFlags#1.SetFlag(i4:11, bool:false)",     "DDLClassFlags#1.SetFlag(i4:12, bool:false)",
};

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---------------------------------------------------------------------------
// Registration

TEST(VariableRegistry, NamesAreTheRegistryInOrder) {
    auto names = kvx::model::VariableNames();
    // Guards the test's own list: a name lost from kRegistry is reported here and not as a
    // difference in the component.
    ASSERT_EQ(kRegistry.size(), 273u);
    // The form with four iterators also compares the lengths, so a longer or shorter name table
    // fails too.
    EXPECT_TRUE(std::equal(names.begin(), names.end(), kRegistry.begin(), kRegistry.end()));

    VariableHost h(Stage::Registered);
    auto registered = h.Started().Names(kvx::host::kKindVariable);
    // Must be an ASSERT, because the loop below indexes kRegistry by the position in `registered`.
    ASSERT_EQ(registered.size(), kRegistry.size());
    for (std::size_t i = 0; i < registered.size(); ++i) EXPECT_EQ(registered[i], Text(kRegistry[i])) << i;
}

TEST(VariableRegistry, EachVariableIsCreatedBoundAndAddedAndNothingElse) {
    // Starts from an empty host so that InitVariables alone is traced, without the other Init
    // operations or any preparation.
    VariableHost h(Stage::Fresh);
    auto& host = h.Host();
    Lines trace = h.Trace([&] {
        h.Started().DataModel().InitVariables(host.model(), host.commandList(), host.relationList());
    });
    // Seven calls per variable, 1911 in all. The exact total is what rules out any additional
    // call; the lines compared below cover just the first variable and one line of the last.
    ASSERT_EQ(trace.size(), 7u * 273u);
    const Lines first(trace.begin(), trace.begin() + 7);
    EXPECT_EQ(first, (Lines{
                         "new DDLVariable#1",
                         "new DDLItemRef#1",
                         "DDLItemRef#1.SetItem(\"tdt_distance_1\", i4:0)",
                         "DDLVariable#1.SetItemRef(DDLItemRef#1)",
                         "DDLComponentModel#1.Components() -> DDLComponentList#1",
                         "DDLVariable#1.Component() -> DDLComponent#1",
                         "DDLComponentList#1.Add(DDLComponent#1)",
                     }));
    // 7 * 272 skips the calls of the first 272 variables, and + 2 is the third call of the last
    // one, where the item reference receives its name.
    EXPECT_EQ(trace[7 * 272 + 2], "DDLItemRef#273.SetItem(\"__KVX__InterfaceVersion\", i4:0)");
    // Registration sets nothing else: labels and types come from the attribute routines.
    auto v = h.Var(u"full_calibration_1");
    // The optionals are still empty, which tells a value that was never set from one set to an
    // empty text or to zero.
    EXPECT_FALSE(v->label.has_value());
    EXPECT_FALSE(v->varType->typeCode.has_value());
}

// ---------------------------------------------------------------------------
// Totals over all 273 variables (universal and device rows together)

TEST(VariableTotals, TypeCodesHandlingHelpsValidityAndClasses) {
    // Needs the Prepared stage: rules read controlling variables and copied texts come from other
    // variables, so these have to be computed before any single trace is taken.
    VariableHost h;
    std::map<int, int> types;
    int readWrite = 0, readOnly = 0, writeOnly = 0, noHandling = 0, helps = 0, conditional = 0;
    int hart = 0, device = 0;
    for (std::u16string_view name : kRegistry) {
        Lines trace = h.TraceCompute(name);
        const std::string label = Utf8(name);
        for (const std::string& line : trace) {
            auto at = line.find(".SetTypeCode(i4:");
            // The searched text is 16 characters long, so the number starts at at + 16, and stoi
            // stops at the closing parenthesis: ".SetTypeCode(i4:11)" counts under 11.
            if (at != std::string::npos) ++types[std::stoi(line.substr(at + 16))];
        }
        // Handling index 0 is write and index 1 is read. A routine that states a handling first
        // sets both to false, so the false call on index 0 marks that a handling is stated at all.
        const bool reset = Contains(trace, "DDLVariable#1.SetHandling(i4:0, bool:false)");
        const bool read = Contains(trace, "DDLVariable#1.SetHandling(i4:1, bool:true)");
        const bool write = Contains(trace, "DDLVariable#1.SetHandling(i4:0, bool:true)");
        // Without the reset there must be no true call either, because such a variable leaves the
        // host's handling alone.
        if (!reset) {
            EXPECT_FALSE(read || write) << label;
            ++noHandling;
        } else if (read && write) {
            ++readWrite;
        } else if (read) {
            ++readOnly;
        } else if (write) {
            ++writeOnly;
        }
        // Contains yields a bool, which adds 1 for a variable with at least one help call and 0
        // otherwise.
        helps += Contains(trace, "DDLVariable#1.SetHelp(");
        // A routine with a validity rule opens with SetValid(true) and evaluates the rule
        // afterwards, so the first line is enough to recognise it.
        if (!trace.empty() && trace.front() == "DDLVariable#1.SetValid(bool:true)") ++conditional;

        // Every routine resets the 13 class flags before it sets any.
        auto reset0 = IndexOf(trace, "DDLClassFlags#1.SetFlag(i4:0, bool:false)");
        // This pattern matches a SetFlag call with any index and either value. When its first hit
        // is also the first false call on flag 0, nothing was set ahead of the reset.
        auto firstOn = IndexOf(trace, "DDLClassFlags#1.SetFlag(i4:");
        EXPECT_EQ(reset0, firstOn) << label;
        // Runs from one line before the reset, where the flags object is fetched, to flag 12: 1 +
        // 13 lines, the length of kClassReset.
        EXPECT_EQ(Lines(trace.begin() + reset0 - 1, trace.begin() + reset0 + 13), kClassReset) << label;

        // Read from the host after the computation, so this is the final state and not the
        // sequence of calls. `count` on a set gives 0 or 1, which adds one per variable with that
        // flag on.
        auto flags = On(h.Var(name)->classFlags->flags);
        hart += flags.count(7);
        device += flags.count(8);
    }
    // The counts add up to 273, matching one type code per variable. When a variable changes its
    // type, two of these numbers have to change together.
    EXPECT_EQ(types, (std::map<int, int>{{0, 94}, {2, 13}, {3, 69}, {4, 78}, {5, 8}, {6, 6}, {8, 4}, {11, 1}}));
    // The four handling counts also add up to 273: 176 + 55 + 6 + 36. A variable whose handling is
    // reset but never turned on would fall into none of them and leave the sum short.
    EXPECT_EQ(readWrite, 176);
    EXPECT_EQ(readOnly, 55);
    EXPECT_EQ(writeOnly, 6);
    EXPECT_EQ(noHandling, 36);
    EXPECT_EQ(helps, 32);
    EXPECT_EQ(conditional, 98);
    EXPECT_EQ(hart, 14);
    EXPECT_EQ(device, 196);
}

// ---------------------------------------------------------------------------
// Builder paths

class VariableBuilderTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so each one gets its own prepared host.
    // Values set and host objects altered in one test don't reach the next.
    VariableHost h;
};

TEST_F(VariableBuilderTest, FloatWithRulesFollowsTheCanonicalOrder) {
    // These three values decide the branches in the expected trace: 0 leaves the variable valid, 2
    // selects the format "6.2f", and 44 selects the maximum 262.47.
    h.Set(u"type_of_lin_1", Variant::i2(0));
    h.Set(u"disp_format_dist_1", Variant::i2(2));
    h.Set(u"select_distance_unit", Variant::i2(44));
    // The whole sequence is compared, so order matters as much as content. The defaults, such as
    // "%G", are written first and the results of the rules replace them. disp_format_dist_1 is
    // looked up twice, once per format, with a new item reference each time, yet it stays
    // DDLVariable#3 because the host returns the same object.
    const Lines expected = Concat({
        {
            "DDLVariable#1.SetValid(bool:true)",
            "new DDLItemRef#1",
            "DDLItemRef#1.SetItem(\"type_of_lin_1\", i4:0)",
            "DDLKernel#1.Variable(DDLItemRef#1) -> DDLVariable#2",
            "DDLVariable#2.Value() -> i2:0",
            "DDLVariable#1.SetValid(bool:true)",
            "DDLVariable#1.SetLabel(\"FULL CALIBRATION|049ABGLEICH VOLL\")",
        },
        kClassReset,
        {
            "DDLClassFlags#1.SetFlag(i4:8, bool:true)",
            "new DDLVarType#1",
            "DDLVariable#1.SetVarType(DDLVarType#1)",
            "DDLVarType#1.SetTypeCode(i4:0)",
            "DDLVarType#1.SetScalingFactor(i2:1)",
            "DDLVarType#1.SetDisplayFormat(\"%G\")",
            "DDLVarType#1.SetEditFormat(\"%G\")",
            "DDLVarType#1.SetRangeUpperIndex(i2:0)",
            "new DDLItemRef#2",
            "DDLItemRef#2.SetItem(\"disp_format_dist_1\", i4:0)",
            "DDLKernel#1.Variable(DDLItemRef#2) -> DDLVariable#3",
            "DDLVariable#3.Value() -> i2:2",
            "DDLVarType#1.SetDisplayFormat(\"6.2f\")",
            "new DDLItemRef#3",
            "DDLItemRef#3.SetItem(\"disp_format_dist_1\", i4:0)",
            "DDLKernel#1.Variable(DDLItemRef#3) -> DDLVariable#3",
            "DDLVariable#3.Value() -> i2:2",
            "DDLVarType#1.SetEditFormat(\"6.2f\")",
            "DDLVarType#1.SetMinValue(i4:0, i2:0)",
            "new DDLItemRef#4",
            "DDLItemRef#4.SetItem(\"select_distance_unit\", i4:0)",
            "DDLKernel#1.Variable(DDLItemRef#4) -> DDLVariable#4",
            "DDLVariable#4.Value() -> i2:44",
            "DDLVarType#1.SetMaxValue(i4:0, r8:262.47)",
            "DDLVariable#1.SetHandling(i4:0, bool:false)",
            "DDLVariable#1.SetHandling(i4:1, bool:false)",
            "DDLVariable#1.SetHandling(i4:1, bool:true)",
            "DDLVariable#1.SetHandling(i4:0, bool:true)",
        },
    });
    EXPECT_EQ(h.TraceCompute(u"full_calibration_1"), expected);
}

TEST_F(VariableBuilderTest, IntegerGetsANewDescriptorWithItsFormatsBoundsAndUnit) {
    auto v = h.Var(u"interval_timer");
    // Holds on to the descriptor from before the computation so that its identity can be compared
    // with the new one afterwards.
    auto before = v->varType;
    Lines trace = h.TraceCompute(u"interval_timer");
    // The generic values are written directly after the new descriptor is attached to the
    // variable. The variable's own formats follow later in the trace, outside this segment.
    EXPECT_EQ(Segment(trace, "new DDLVarType", "SetRangeUpperIndex"),
              (Lines{"new DDLVarType#1", "DDLVariable#1.SetVarType(DDLVarType#1)", "DDLVarType#1.SetTypeCode(i4:2)",
                     "DDLVarType#1.SetSize(i2:2)", "DDLVarType#1.SetScalingFactor(i2:1)",
                     "DDLVarType#1.SetDisplayFormat(\"%G\")", "DDLVarType#1.SetEditFormat(\"%G\")",
                     "DDLVarType#1.SetRangeUpperIndex(i2:0)"}));
    // A different object is expected here, in contrast to the unsigned type in the next test,
    // which keeps its descriptor.
    EXPECT_NE(v->varType, before);
    // The stored format is the last one written: "4d" has replaced the "%G" seen in the segment
    // above.
    EXPECT_EQ(*v->varType->displayFormat, u"4d");
    EXPECT_EQ(*v->varType->editFormat, u"4d");
    EXPECT_EQ(v->varType->minValues.at(0), Variant::i2(1));
    EXPECT_EQ(v->varType->maxValues.at(0), Variant::i2(1500));
    EXPECT_EQ(*v->constantUnit, u"min");
    // Order across the groups: bounds first, then the unit, then handling. IndexOf takes the first
    // match, so the last comparison is against the handling reset.
    EXPECT_LT(IndexOf(trace, "SetMaxValue"), IndexOf(trace, "SetConstantUnit"));
    EXPECT_LT(IndexOf(trace, "SetConstantUnit"), IndexOf(trace, "SetHandling"));
}

TEST_F(VariableBuilderTest, UnsignedIsFilledInPlace) {
    auto v = h.Var(u"tdt_distance_1");
    auto before = v->varType;
    Lines trace = h.TraceCompute(u"tdt_distance_1");
    EXPECT_FALSE(Contains(trace, "new DDLVarType"));
    // "VarType()" with its empty parentheses matches the getter and not SetVarType. Only the
    // display format is replaced, by "3d"; the segment has no second SetEditFormat call, so the
    // edit format keeps its default up to the bounds.
    EXPECT_EQ(Segment(trace, "VarType()", "SetMaxValue"),
              (Lines{"DDLVariable#1.VarType() -> DDLVarType#1", "DDLVarType#1.SetTypeCode(i4:3)",
                     "DDLVarType#1.SetSize(i2:1)", "DDLVarType#1.SetScalingFactor(i2:1)",
                     "DDLVarType#1.SetDisplayFormat(\"%G\")", "DDLVarType#1.SetEditFormat(\"%G\")",
                     "DDLVarType#1.SetRangeUpperIndex(i2:0)", "DDLVarType#1.SetDisplayFormat(\"3d\")",
                     "DDLVarType#1.SetMinValue(i4:0, i2:1)", "DDLVarType#1.SetMaxValue(i4:0, i2:20)"}));
    // The descriptor is the same object as before, so anything the routine does not write stays in
    // it from the previous computation.
    EXPECT_EQ(v->varType, before);
    EXPECT_EQ(*v->label, u"VH79-1");
    EXPECT_EQ(*v->constantUnit, u"dB");
}

TEST_F(VariableBuilderTest, EnumerationStoresEntriesInDefinitionOrderAfterTheUpperValue) {
    Lines trace = h.TraceCompute(u"safety_alarm_1");
    // The upper value is the largest entry value, 239, although the entries come in the order 239,
    // 1, 0. Value 0 is stored last, so its SetEnumValue call closes the segment with all three
    // entries inside. The comma in the pattern ends the number.
    EXPECT_EQ(Segment(trace, "SetEnumUpperValue", "SetEnumValue(i4:0,"),
              (Lines{
                  "DDLVarType#1.SetEnumUpperValue(i4:239)",
                  "new DDLEnumValue#1",
                  "DDLEnumValue#1.SetValue(i4:239)",
                  "DDLEnumValue#1.SetDescription(\"Hold|049Halten\")",
                  "DDLEnumValue#1.SetHelp(\"\")",
                  "DDLVarType#1.SetEnumValue(i4:239, DDLEnumValue#1)",
                  "new DDLEnumValue#2",
                  "DDLEnumValue#2.SetValue(i4:1)",
                  "DDLEnumValue#2.SetDescription(\"-10 %\")",
                  "DDLEnumValue#2.SetHelp(\"\")",
                  "DDLVarType#1.SetEnumValue(i4:1, DDLEnumValue#2)",
                  "new DDLEnumValue#3",
                  "DDLEnumValue#3.SetValue(i4:0)",
                  "DDLEnumValue#3.SetDescription(\"110 %\")",
                  "DDLEnumValue#3.SetHelp(\"\")",
                  "DDLVarType#1.SetEnumValue(i4:0, DDLEnumValue#3)",
              }));
    // Enumerations skip the scaling factor that the float, integer and unsigned paths write.
    EXPECT_FALSE(Contains(trace, "SetScalingFactor"));
}

TEST_F(VariableBuilderTest, UpperValuesAndSizesOfEnumerations) {
    // `upper` is the highest of `values` in each row, also where 0 is the only entry. `size` is 2
    // for the row that reaches 3600 and 1 for the rows that end at 252 or below.
    struct Case {
        std::u16string_view name;
        std::int16_t size;
        std::int32_t upper;
        std::vector<std::int32_t> values;
    };
    const Case cases[] = {
        {u"select_distance_unit", 1, 45, {44, 45}},
        {u"sensor_type_1", 1, 88, {79, 80, 81, 82, 83, 84, 85, 86, 87, 88}},
        {u"__KVX__StaticAvailTime", 2, 3600, {0, 120, 300, 600, 1200, 1800, 3600}},
        {u"__KVX__InterfaceVersion", 1, 252, {0, 1, 252}},
        {u"activate_sort_ch2", 1, 0, {0}},
        {u"unused_menu", 1, 0, {0}},
    };
    for (const Case& c : cases) {
        auto v = h.Compute(c.name);
        EXPECT_EQ(*v->varType->size, c.size) << Utf8(c.name);
        EXPECT_EQ(*v->varType->enumUpperValue, c.upper) << Utf8(c.name);
        std::vector<std::int32_t> values;
        // Collects just the keys, in the order the container yields them; the expected lists are
        // written in ascending order to match.
        for (const auto& [value, entry] : v->varType->enumValues) values.push_back(value);
        EXPECT_EQ(values, c.values) << Utf8(c.name);
    }
}

TEST_F(VariableBuilderTest, BitEntryWithStatusAndOutputClass) {
    Lines trace = h.TraceCompute(u"device_status");
    // The closing parenthesis and the comma end the number, so value 8 can't be confused with a
    // longer one that starts with 8. The segment starts after the entry object was created, at its
    // first setter.
    Lines bit8 = Segment(trace, "SetValue(i4:8)", "SetBitEnumValue(i4:8,");
    // The erase below needs a second element. A segment that was found has one, since its first
    // and last lines are different calls.
    ASSERT_FALSE(bit8.empty());
    bit8.erase(bit8.begin() + 1);  // the description text itself is the universal table's
    // Other bits were built earlier in the trace, so the objects of this one carry higher numbers.
    // Renumbering the slice makes them start at 1 again and keeps the expectation independent of
    // how many entries precede it.
    EXPECT_EQ(kvx::testing::Renumber(bit8),
              (Lines{
                  "DDLBitEnumValue#1.SetValue(i4:8)",
                  "DDLBitEnumValue#1.SetHelp(\"\")",
                  "DDLBitEnumValue#1.SetAction(nothing)",
                  "DDLBitEnumValue#1.SetFunctionalClass(nothing)",
                  "new DDLStatusClass#1",
                  "DDLBitEnumValue#1.SetStatusClass(DDLStatusClass#1)",
                  "new DDLOutputClassList#1",
                  "DDLStatusClass#1.SetOutputClasses(DDLOutputClassList#1)",
                  "new DDLOutputClass#1",
                  "DDLOutputClass#1.SetKind(i4:2)",
                  "DDLOutputClass#1.SetFlag(i4:0, bool:true)",
                  "DDLOutputClass#1.SetFlag(i4:1, bool:false)",
                  "DDLStatusClass#1.OutputClasses() -> DDLOutputClassList#1",
                  "DDLOutputClassList#1.Add(DDLOutputClass#1)",
                  "DDLVarType#1.SetBitEnumValue(i4:8, DDLBitEnumValue#1)",
              }));
    auto type = h.Var(u"device_status")->varType;
    EXPECT_EQ(*type->bitEnumUpperValue, 128);
    auto bit64 = type->bitEnumValues.at(64);
    // Bit 64 has a status class with two flags on but no output class. It still receives a list,
    // which stays empty instead of null.
    EXPECT_EQ(On(bit64->statusClass->flags), (std::set<std::int32_t>{5, 15}));
    EXPECT_TRUE(bit64->statusClass->outputClasses->items.empty());
}

TEST_F(VariableBuilderTest, BitsWithoutStatusTakeTheirTextsFromTheTableAfresh) {
    Lines trace = h.TraceCompute(u"device_flags");
    // One lookup for each of the bits 1, 2 and 4: the table variable is resolved again per entry
    // and not once per routine.
    EXPECT_EQ(CountReads(trace, "flag_assignment"), 3);
    EXPECT_FALSE(Contains(trace, "new DDLStatusClass"));
    EXPECT_FALSE(Contains(trace, "new DDLOutputClassList"));
    auto flags = h.Var(u"device_flags");
    auto table = h.Var(u"flag_assignment");
    for (std::int32_t bit : {1, 2, 4}) {
        auto entry = flags->varType->bitEnumValues.at(bit);
        // The bit value itself is the key into the table's enumeration, so bit 4 takes the text of
        // table entry 4.
        EXPECT_EQ(entry->description, table->varType->enumValues.at(bit)->description);
        EXPECT_EQ(*entry->help, u"");
        // Together these two lines show that the status class was set to null explicitly, which
        // differs from never having been set.
        EXPECT_TRUE(entry->statusClassSet);
        EXPECT_EQ(entry->statusClass, nullptr);
    }
    // Nothing is cached: a changed table text reaches the next computation.
    table->varType->enumValues.at(2)->description = u"changed";
    h.Compute(u"device_flags");
    // The same descriptor is read again through `flags`, so the new text must have been fetched
    // from the table during the second computation.
    EXPECT_EQ(flags->varType->bitEnumValues.at(2)->description, u"changed");
}

TEST_F(VariableBuilderTest, CopiedEntryTextsResolveTheTableForEveryEntry) {
    Lines trace = h.TraceCompute(u"write_protect");
    // Six entries are copied, 0, 1 and 250 to 253, and each one makes its own lookup.
    EXPECT_EQ(CountReads(trace, "write_protect_code"), 6);
    // The lookup sits between the entry's value and its description.
    EXPECT_EQ(Segment(trace, "new DDLEnumValue#1", "SetEnumValue(i4:0,"),
              (Lines{
                  "new DDLEnumValue#1",
                  "DDLEnumValue#1.SetValue(i4:0)",
                  "new DDLItemRef#1",
                  "DDLItemRef#1.SetItem(\"write_protect_code\", i4:0)",
                  "DDLKernel#1.Variable(DDLItemRef#1) -> DDLVariable#2",
                  "DDLVariable#2.Component() -> DDLComponent#1",
                  "DDLComponent#1.AsVariable() -> DDLVariable#2",
                  "DDLVariable#2.VarType() -> DDLVarType#2",
                  "DDLVarType#2.EnumValue(i4:0) -> DDLEnumValue#2",
                  trace[IndexOf(trace, "DDLEnumValue#2.Description() -> ")],
                  trace[IndexOf(trace, "DDLEnumValue#1.SetDescription(")],
                  "DDLEnumValue#1.SetHelp(\"\")",
                  "DDLVarType#1.SetEnumValue(i4:0, DDLEnumValue#1)",
              }));
    auto copy = h.Var(u"write_protect")->varType;
    auto table = h.Var(u"write_protect_code")->varType;
    for (std::int32_t value : {0, 1, 250, 251, 252, 253}) {
        EXPECT_EQ(copy->enumValues.at(value)->description, table->enumValues.at(value)->description) << value;
        // Without this check two empty descriptions would pass as a correct copy.
        EXPECT_FALSE(copy->enumValues.at(value)->description.empty()) << value;
    }
}

TEST_F(VariableBuilderTest, IndexTakesTheArrayElementsInListOrder) {
    auto array = h.Host().Find<RefArray>(u"service_variable_array", kvx::host::kKindArray);
    ASSERT_TRUE(array && array->elements);
    // The host may keep the elements in any order; the values follow the list.
    std::reverse(array->elements->items.begin(), array->elements->items.end());
    // Filled after the reversal, so it holds the order the component will meet. Each element index
    // is expected as an i2 value.
    std::vector<Variant> expected;
    for (const auto& element : array->elements->items) expected.push_back(Variant::i2(element->index));
    // With a single element the reversed order would look the same and the test would show nothing
    // about order.
    ASSERT_GT(expected.size(), 1u);

    Lines trace = h.TraceCompute(u"service_variable_array_index");
    auto v = h.Var(u"service_variable_array_index");
    EXPECT_EQ(*v->varType->typeCode, 6);
    EXPECT_EQ(*v->varType->size, 2);
    // Compares object identity: the descriptor must refer to the host's own array, not to a copy
    // of it.
    EXPECT_EQ(v->varType->indexedArray, array);
    EXPECT_EQ(v->varType->indexValues->values, expected);
    // The array is resolved by name with item kind 8, stored in the descriptor and then read back
    // from there to reach its elements. The list of index values is attached before it is filled.
    EXPECT_EQ(Segment(trace, "new DDLItemRef#1", "Count()"),
              (Lines{
                  "new DDLItemRef#1",
                  "DDLItemRef#1.SetItem(\"service_variable_array\", i4:8)",
                  "DDLKernel#1.Array(DDLItemRef#1) -> DDLArray#1",
                  "DDLArray#1.Component() -> DDLComponent#1",
                  "DDLComponent#1.AsArray() -> DDLArray#1",
                  "DDLVarType#1.SetIndexedArray(DDLArray#1)",
                  "new DDLVarDefaultList#1",
                  "DDLVarType#1.SetIndexValues(DDLVarDefaultList#1)",
                  "DDLVarType#1.IndexedArray() -> DDLArray#1",
                  "DDLArray#1.Elements() -> DDLArrayElementList#1",
                  "DDLArrayElementList#1.Count() -> i4:" + std::to_string(expected.size()),
              }));
    EXPECT_FALSE(Contains(trace, "SetHandling"));
    // Flag 12 alone is on, since the reset cleared the others and the routine turns on nothing
    // else.
    EXPECT_EQ(On(v->classFlags->flags), (std::set<std::int32_t>{12}));
}

TEST_F(VariableBuilderTest, IndexOverAnEmptyArrayGetsAnEmptyList) {
    auto array = h.Host().Find<RefArray>(u"sort_array", kvx::host::kKindArray);
    ASSERT_TRUE(array);
    // Puts an empty list object in place, not a null one, so the routine can still ask for a count
    // and receives 0.
    array->elements = h.Host().Make<RefArrayElementList>();
    auto v = h.Var(u"sort_index");
    // Kept to show that the computation attaches a new list. Values from the preparation would
    // otherwise remain, because an empty array adds nothing that could replace them.
    auto previous = v->varType->indexValues;
    Lines trace = h.TraceCompute(u"sort_index");
    ASSERT_TRUE(v->varType->indexValues);
    EXPECT_NE(v->varType->indexValues, previous);
    EXPECT_TRUE(v->varType->indexValues->values.empty());
    EXPECT_TRUE(Contains(trace, "Count() -> i4:0"));
    // No value is added, yet the list is attached: the variable ends with an empty list instead of
    // a missing one.
    EXPECT_FALSE(Contains(trace, "DDLVarDefaultList#1.Add("));
}

TEST_F(VariableBuilderTest, IndexVariablesNameTheirArrays) {
    // The pairs are spelled out because the names follow no single pattern. The
    // selector_array_index variables are absent: they hold enumeration entries, as the entry text
    // test shows.
    const std::pair<std::u16string_view, std::u16string_view> cases[] = {
        {u"sensor_array_index_1", u"sensor_array_1"}, {u"sensor_array_index_2", u"sensor_array_2"},
        {u"variable_array_index", u"variable_array"}, {u"service_variable_array_index", u"service_variable_array"},
        {u"sort_index", u"sort_array"},               {u"format_index", u"format_array"},
    };
    for (auto [variable, array] : cases) {
        Lines trace = h.TraceCompute(variable);
        // Kind 8 marks an array reference; the same call uses kind 0 for variables and kind 4 for
        // methods.
        EXPECT_TRUE(Contains(trace, "SetItem(\"" + Utf8(array) + "\", i4:8)")) << Utf8(variable);
        EXPECT_EQ(h.Var(variable)->varType->indexedArray, h.Host().Find<RefArray>(array, kvx::host::kKindArray));
    }
}

TEST_F(VariableBuilderTest, PackedTextAndDateWriteCodeAndSizeOnly) {
    // Columns are name, type code, size and whether a handling follows. The code is written as i4
    // and the size as i2, so the prefixes belong to the expectation.
    const std::tuple<std::u16string_view, std::string, std::string, bool> cases[] = {
        {u"tag_2", "i4:8", "i2:8", true},
        {u"date", "i4:11", "i2:3", false},
    };
    for (const auto& [name, code, size, handled] : cases) {
        Lines trace = h.TraceCompute(name);
        auto at = IndexOf(trace, "VarType()");
        ASSERT_GE(at, 0);
        EXPECT_EQ(trace[at + 1], "DDLVarType#1.SetTypeCode(" + code + ")");
        EXPECT_EQ(trace[at + 2], "DDLVarType#1.SetSize(" + size + ")");
        // Without a handling the size is the last call, so the trace ends three lines after the
        // index of the getter. With one, more lines must follow. For date, at + 3 equals the
        // length of the trace.
        EXPECT_EQ(at + 3 == static_cast<std::ptrdiff_t>(trace.size()), !handled) << Utf8(name);
        EXPECT_FALSE(Contains(trace, "Format"));
    }
}

TEST_F(VariableBuilderTest, ActionListNamesTheMethod) {
    const std::pair<std::u16string_view, std::string> cases[] = {
        {u"type_of_lin_1", "send_lin_info"}, {u"type_of_lin_2", "send_lin_info"},
        {u"operating_mode", "send_info_80"}, {u"select_distance_unit", "send_info_83"},
        {u"flow_unit", "send_info_84"},      {u"count_unit", "send_info_85"},
    };
    for (const auto& [name, method] : cases) {
        Lines trace = h.TraceCompute(name);
        // Makes sure that stepping back five lines from the end stays inside the trace.
        ASSERT_GE(trace.size(), 5u);
        // The action calls are the last five of the routine. Rules and lookups before them use up
        // object numbers that vary by variable, so the tail is renumbered to let one expectation
        // serve all six cases.
        const Lines tail = kvx::testing::Renumber(Lines(trace.end() - 5, trace.end()));
        EXPECT_EQ(tail, (Lines{"new DDLItemRefList#1", "new DDLItemRef#1",
                               "DDLItemRef#1.SetItem(\"" + method + "\", i4:4)", "DDLItemRefList#1.Add(DDLItemRef#1)",
                               "DDLVariable#1.SetActions(DDLItemRefList#1, i4:1, i4:0)"}))
            << Utf8(name);
    }
    // Looks at the state the calls left on the host: one method reference, and the two numbers
    // passed to SetActions in the order they were given.
    auto v = h.Var(u"operating_mode");
    ASSERT_TRUE(v->actions);
    EXPECT_EQ(v->actions->refs.size(), 1u);
    EXPECT_EQ(v->actionKind, 1);
    EXPECT_EQ(v->actionSecond, 0);
}

TEST_F(VariableBuilderTest, VariablesWithoutHandlingKeepTheHostsHandling) {
    for (std::u16string_view name : {u"relay_select", u"dummy_unit", u"selector_array_index_2", u"__KVX__DynAvailTime",
                                     u"message", u"response_code"}) {
        auto v = h.Var(name);
        // An unusual combination, write without read, is put in place so that a handling written
        // by the routine would be noticed.
        v->handlingRead = false;
        v->handlingWrite = true;
        Lines trace = h.TraceCompute(name);
        EXPECT_FALSE(Contains(trace, "SetHandling")) << Utf8(name);
        // The state is checked as well as the trace, so a change made by any other call would be
        // caught too.
        EXPECT_FALSE(v->handlingRead) << Utf8(name);
        EXPECT_TRUE(v->handlingWrite) << Utf8(name);
    }
    // A stated handling replaces whatever the host held.
    auto sort = h.Var(u"activate_sort_ch1");
    // Read is turned on beforehand because this variable is write-only. It can end up off only if
    // the routine resets both directions before it sets its own.
    sort->handlingRead = true;
    h.Compute(u"activate_sort_ch1");
    EXPECT_FALSE(sort->handlingRead);
    EXPECT_TRUE(sort->handlingWrite);
}

TEST_F(VariableBuilderTest, MaximumBeforeMinimumWhereTheRowSaysSo) {
    Lines trace = h.TraceCompute(u"transmitter_revision");
    // Both bounds are 3, so the order makes no difference to the stored range. What is checked is
    // that the calls follow the order given in the variable's row.
    auto max = IndexOf(trace, "SetMaxValue(i4:0, i2:3)");
    auto min = IndexOf(trace, "SetMinValue(i4:0, i2:3)");
    // Checked before the comparison, since a missing maximum would give -1 and still count as
    // earlier than the minimum.
    ASSERT_GE(max, 0);
    ASSERT_GE(min, 0);
    EXPECT_LT(max, min);
    // Everywhere else the minimum comes first.
    Lines other = h.TraceCompute(u"scaling_full_2");
    EXPECT_LT(IndexOf(other, "SetMinValue(i4:0, i2:-19999)"), IndexOf(other, "SetMaxValue(i4:0, i2:19999)"));
}

TEST_F(VariableBuilderTest, BoundsCarryTheirAutomationTypes) {
    // An empty optional means that the routine sets no such bound, so each side can be present or
    // absent independently of the other.
    struct Case {
        std::u16string_view name;
        std::optional<Variant> min, max;
    };
    // The type is part of the comparison: whole numbers within 16 bits are i2, 16777215 lies
    // beyond that range and is i4, and fractional bounds such as 0.5 are r8.
    const Case cases[] = {
        {u"qh_correction", Variant::r8(0.5), Variant::r8(1.9999)},
        {u"sensor_data_15_1", Variant::i2(-2000), Variant::i2(-10)},
        {u"simulation_measured_parameter", std::nullopt, Variant::i2(19999)},
        {u"echo_suppr_1", std::nullopt, Variant::i2(80)},
        {u"final_assembly_number", std::nullopt, Variant::i4(16777215)},
        {u"sensor_data_17_2", Variant::i2(0), Variant::i2(255)},
        {u"measured_temperature_1", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto t = h.Compute(c.name)->varType;
        if (c.min) {
            EXPECT_EQ(t->minValues.at(0), *c.min) << Utf8(c.name);
        } else {
            // The whole container must be empty, so a bound stored under an index other than 0
            // would fail as well.
            EXPECT_TRUE(t->minValues.empty()) << Utf8(c.name);
        }
        if (c.max) {
            EXPECT_EQ(t->maxValues.at(0), *c.max) << Utf8(c.name);
        } else {
            EXPECT_TRUE(t->maxValues.empty()) << Utf8(c.name);
        }
    }
}

TEST_F(VariableBuilderTest, RecomputingGivesTheSameVariable) {
    // Fixes controlling variables before the loop, so that rules depending on them see the same
    // values in both computations of a variable.
    h.Set(u"operating_mode", Variant::i2(3));
    h.Set(u"select_distance_unit", Variant::i2(44));
    h.Set(u"relay_exist_mask", Variant::i2(31));
    h.Set(u"relay_select", Variant::i2(2));
    for (std::u16string_view name : kRegistry) {
        // Turned into text at once, because the second computation writes to the same variable
        // object and would change a kept reference as well. Any value that accumulates from one
        // computation to the next makes the two texts differ.
        const std::string first = Snapshot(*h.Compute(name));
        const std::string second = Snapshot(*h.Compute(name));
        EXPECT_EQ(first, second) << Utf8(name);
    }
}

TEST_F(VariableBuilderTest, UnknownNamesAndOtherLetterCasesAreIgnored) {
    // The registered name is xy_table_1_X. The cases cover all capitals, a final lower-case x, a
    // name that doesn't exist and a trailing blank, so names have to match exactly, including case
    // and blanks.
    for (std::u16string_view name : {u"XY_TABLE_1_X", u"xy_table_1_x", u"no_such_variable", u"full_calibration_1 "}) {
        Lines trace = h.TraceCompute(name);
        // An empty trace means that not one host call was recorded. An exception would fail the
        // test too, since Trace passes it on.
        EXPECT_TRUE(trace.empty()) << Utf8(name);
    }
}

// ---------------------------------------------------------------------------
// Representative texts, quoted exactly

TEST_F(VariableBuilderTest, LabelsAndUnitsKeepEveryBlank) {
    // Blanks at the end and inside a text count. The numbering differs between similar labels too:
    // sensor_data_01_1 ends in "1-1" while sensor_data_01_2 ends in "1", and the spacing before 10
    // differs between the halves of one label. The texts must not be trimmed or generated from a
    // common pattern.
    const std::pair<std::u16string_view, std::u16string_view> labels[] = {
        {u"empty_calibration_2", u"EMPTY CALIBRATION|049ABGLEICH LEER "},
        {u"no_echo_1", u"IF NO ECHO:      |049WENN ECHO FEHLT:"},
        {u"echo_suppr_2", u"SUPPR. DET. ECHO |049STOERECHOAUSBLEND"},
        {u"sign_noise_ratio_1", u"SIGN/NOISE RATIO |049S/N VERHAELTNIS"},
        {u"relay_function_3", u"REL.3 FUNCTION  |049REL.3 FUNKTION"},
        {u"limit_switch_off_5", u"REL.5 SWITCH-OFF|049REL.5 AUSSCHALTP."},
        {u"cyclic_function_4", u"REL.4 ALTERN.   |049REL.4 ALTERN."},
        {u"limit_back_up", u"FACT.BACK UP WTR |049FAKTOR RUECKSTAU"},
        {u"simulation_measured_parameter", u"SIM. VALUE |049SIM. MESSWERT"},
        {u"sensor_data_01_1", u"SENSOR DATA  1-1|049SENSOR DATEN  1-1"},
        {u"sensor_data_01_2", u"SENSOR DATA  1|049SENSOR DATEN  1"},
        {u"sensor_data_06_1", u"SENSOR DATA  6|049SENSOR DATEN  6"},
        {u"sensor_data_10_1", u"SENSOR DATA  10|049SENSOR DATEN 10"},
        {u"sensor_data_11_2", u"SENSOR DATA 11|049SENSOR DATEN 11"},
        {u"cylinder_volume_1", u"VMAX/QMAX|049VMAX/QMAX"},
        {u"cylinder_volume_2", u"VMAX|049VMAX"},
        {u"measured_temperature_2", u"VH71-4"},
        {u"D_A_calibration_20mA_2", u"VH79-7"},
        {u"dummy_unit", u"DUMMY UNIT"},
        {u"__KVX__InterfaceVersion", u"Interface Version"},
    };
    for (auto [name, label] : labels) EXPECT_EQ(*h.Compute(name)->label, label) << Utf8(name);
    EXPECT_EQ(*h.Compute(u"temperature_peak_hold_2")->constantUnit, u"deg. C|049Grd. C");
    EXPECT_EQ(*h.Compute(u"fill_speed_limitation_1")->constantUnit, u"%/min");
    EXPECT_EQ(*h.Compute(u"sound_vel_temp_2")->constantUnit, u"m/s/K");
    // No help was set, which is different from the empty help text that enumeration entries
    // receive.
    EXPECT_FALSE(h.Compute(u"scaling_empty_1")->help.has_value());
}

TEST_F(VariableBuilderTest, HostReservedHelpTexts) {
    EXPECT_EQ(*h.Compute(u"__KVX__DynAvailTime")->help,
              u"timer interval for refresh of dynamic parameters|de|Zeitintervall f\u00fcr die Aktualisierung "
              u"dynamischer Parameter");
    // Copied into a local, since the checks below look at several places of the same text.
    const Text help = *h.Compute(u"__KVX__RefreshOnConnect")->help;
    // 36 is the length of the first sentence, 34 characters, plus the carriage return and the line
    // feed.
    EXPECT_EQ(help.substr(0, 36), u"Sets the behavior for the connect.\r\n");
    EXPECT_EQ(std::count(help.begin(), help.end(), u'\r'), 4);
    // The searched piece runs across the |de| separator, so it checks how the two language parts
    // join as well as the line break before the last English sentence.
    EXPECT_NE(help.find(u"intervalls.\r\nIf refresh is switched on, all data will be loaded from the device.|de|Legt"),
              Text::npos);
    // The last 29 characters are exactly the expected ending, so a trailing blank or line break
    // would shift the cut and fail.
    EXPECT_EQ(help.substr(help.size() - 29), u"direkt vom Ger\u00e4t neu geladen.");
    EXPECT_FALSE(h.Compute(u"__KVX__InterfaceVersion")->help.has_value());
}

TEST_F(VariableBuilderTest, EntryTextsOfFamiliesAndVariants) {
    // Computes the variable and returns a copy of its entry container, so a result such as
    // `points` is not affected when another variable is computed.
    auto entries = [&](std::u16string_view name) { return h.Compute(name)->varType->enumValues; };
    auto points = entries(u"xy_table_index_2");
    ASSERT_EQ(points.size(), 32u);
    // Single-digit numbers are padded to two places: "POINT  1" has two blanks and "POINT 32" has
    // one. Keys here start at 1, while those of the selector tables below start at 0.
    EXPECT_EQ(points.at(1)->description, u"POINT  1|049PUNKT  1");
    EXPECT_EQ(points.at(32)->description, u"POINT 32|049PUNKT 32");
    auto tables1 = entries(u"selector_array_index_1");
    ASSERT_EQ(tables1.size(), 19u);
    // The key is one less than the number in the text: entry 0 is data 1 and entry 18 is data 19.
    // The first channel's texts end in "-1"; entry 9 of the second channel, data 10, has no such
    // suffix.
    EXPECT_EQ(tables1.at(0)->description, u"SENSOR DATA  1-1|049SENSOR DATEN  1-1");
    EXPECT_EQ(tables1.at(18)->description, u"SENSOR DATA 19-1|049SENSOR DATEN 19-1");
    EXPECT_EQ(entries(u"selector_array_index_2").at(9)->description, u"SENSOR DATA 10|049SENSOR DATEN 10");

    // Entry 2 exists for relay 1 and is left out for relays 2 and 5, which the loop below checks.
    EXPECT_EQ(entries(u"relay_function_1").at(2)->description, u"TENDENCY CH 1   |049TENDENZ K1   ");
    for (std::u16string_view relay : {u"relay_function_2", u"relay_function_5"}) {
        h.Var(relay)->varType->enumValues.clear();  // the host's own bookkeeping, to see what is stored now
        auto e = entries(relay);
        EXPECT_EQ(e.size(), 9u);
        EXPECT_EQ(e.count(2), 0u);
        // Leaving out value 2 does not lower the upper value: nine entries remain and the highest
        // is still 9.
        EXPECT_EQ(*h.Var(relay)->varType->enumUpperValue, 9);
    }
    // Cleared for the same reason as above, so that the size and the missing value 2 describe this
    // computation alone.
    h.Var(u"type_of_lin_2")->varType->enumValues.clear();
    auto lin2 = entries(u"type_of_lin_2");
    EXPECT_EQ(lin2.size(), 5u);
    EXPECT_EQ(lin2.count(2), 0u);
    EXPECT_EQ(entries(u"type_of_lin_1").at(2)->description, u"Q/H-CURVE  |049Q/H KURVE");
    EXPECT_EQ(entries(u"type_of_lin_1").at(4)->description, u"AUTOMATIC  |049AUTOMATISCH");
    // Entry texts are compared letter by letter, with their spelling and blanks as they stand, so
    // a corrected spelling in the table would fail here.
    EXPECT_EQ(entries(u"application_2").at(1)->description, u"LIQIUD_FAST |049SCHNELLE_FL.");
    EXPECT_EQ(entries(u"operating_mode").at(3)->description, u"FLOW+LEVEL       |049DURCHFL+Fuellst.");
    // An entry may have an empty description; value 242 still has to exist, because `at` throws
    // for a missing key.
    EXPECT_EQ(entries(u"all_units").at(242)->description, u"");
    EXPECT_EQ(entries(u"unit_after_lin_1").at(40)->description, u"Us gal");
    EXPECT_EQ(entries(u"__KVX__RefreshOnConnect").at(0)->description, u"No Refresh|de|keine Aktualisierung ");
    // The help of every entry is set to an empty text and not left unset. The loop can run over
    // the returned container directly, since the temporary lives until the loop ends.
    for (const auto& [value, entry] : entries(u"flow_unit")) EXPECT_EQ(*entry->help, u"") << value;
}

}  // namespace
