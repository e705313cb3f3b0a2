// The array table: one row per array (its element kind and elements in list
// order), in registration and dispatch order, and the arrays' names in the
// same order, which the host registers and selects an array by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/host.hpp"

namespace kvx::model::presentation::arrays {

// One element: the index it is looked up by, the name of the item it stands for and a description.
// The index is stored instead of being taken from the position, because several lists have gaps or
// do not start at 0: in kVariableArray, 21 follows 9.
struct ArrayElementRow {
    std::int16_t index;
    // A bare name; its kind comes from the elementKind of the row that holds the list.
    std::u16string_view item;
    std::u16string_view description;  // empty where the element has none
};

// Ties an array's name to its elements. The one elementKind applies to all of them, so an array
// cannot mix variables and collections. The span owns nothing; it refers to one of the lists
// below, which are namespace-level constants and exist for the whole run.
struct ArrayRow {
    std::u16string_view name;
    std::int32_t elementKind;  // variables, or collections for the relays and the dynamic variables
    std::span<const ArrayElementRow> elements;
};

// Keeps the lists to one short entry per element. Leaving out the last argument gives an empty
// description, as the parameter, sort and format lists do; the relay, sensor and dynamic variable
// lists pass one.
constexpr ArrayElementRow E(std::int16_t index, std::u16string_view item, std::u16string_view description = u"") {
    return {.index = index, .item = item, .description = description};
}

// The index equals the relay number, so it starts at 1 and there is no element 0.
inline constexpr ArrayElementRow kRelayArray[] = {
    E(1, u"relay_1", u"REL.1"), E(2, u"relay_2", u"REL.2"), E(3, u"relay_3", u"REL.3"),
    E(4, u"relay_4", u"REL.4"), E(5, u"relay_5", u"REL.5"),
};

// The linearisation points of the sensor tables; channel 1's descriptions
// carry the channel suffix, channel 2's do not.
inline constexpr ArrayElementRow kSensorArray1[] = {
    E(0, u"sensor_data_01_1", u"SENSOR DATA  1-1|049SENSOR DATEN  1-1"),
    E(1, u"sensor_data_02_1", u"SENSOR DATA  2-1|049SENSOR DATEN  2-1"),
    E(2, u"sensor_data_03_1", u"SENSOR DATA  3-1|049SENSOR DATEN  3-1"),
    E(3, u"sensor_data_04_1", u"SENSOR DATA  4-1|049SENSOR DATEN  4-1"),
    E(4, u"sensor_data_05_1", u"SENSOR DATA  5-1|049SENSOR DATEN  5-1"),
    E(5, u"sensor_data_06_1", u"SENSOR DATA  6-1|049SENSOR DATEN  6-1"),
    E(6, u"sensor_data_07_1", u"SENSOR DATA  7-1|049SENSOR DATEN  7-1"),
    E(7, u"sensor_data_08_1", u"SENSOR DATA  8-1|049SENSOR DATEN  8-1"),
    E(8, u"sensor_data_09_1", u"SENSOR DATA  9-1|049SENSOR DATEN  9-1"),
    E(9, u"sensor_data_10_1", u"SENSOR DATA 10-1|049SENSOR DATEN 10-1"),
    E(10, u"sensor_data_11_1", u"SENSOR DATA 11-1|049SENSOR DATEN 11-1"),
    E(11, u"sensor_data_12_1", u"SENSOR DATA 12-1|049SENSOR DATEN 12-1"),
    E(12, u"sensor_data_13_1", u"SENSOR DATA 13-1|049SENSOR DATEN 13-1"),
    E(13, u"sensor_data_14_1", u"SENSOR DATA 14-1|049SENSOR DATEN 14-1"),
    E(14, u"sensor_data_15_1", u"SENSOR DATA 15-1|049SENSOR DATEN 15-1"),
    E(15, u"sensor_data_16_1", u"SENSOR DATA 16-1|049SENSOR DATEN 16-1"),
    E(16, u"sensor_data_17_1", u"SENSOR DATA 17-1|049SENSOR DATEN 17-1"),
    E(17, u"sensor_data_18_1", u"SENSOR DATA 18-1|049SENSOR DATEN 18-1"),
    E(18, u"sensor_data_19_1", u"SENSOR DATA 19-1|049SENSOR DATEN 19-1"),
};

// The index is one less than the point number in name and description: index 0 is sensor_data_01_2
// and index 18 is sensor_data_19_2. Channel 1 uses the same 19 indices, so an index alone does not
// tell the channel; the array does.
inline constexpr ArrayElementRow kSensorArray2[] = {
    E(0, u"sensor_data_01_2", u"SENSOR DATA  1|049SENSOR DATEN  1"),
    E(1, u"sensor_data_02_2", u"SENSOR DATA  2|049SENSOR DATEN  2"),
    E(2, u"sensor_data_03_2", u"SENSOR DATA  3|049SENSOR DATEN  3"),
    E(3, u"sensor_data_04_2", u"SENSOR DATA  4|049SENSOR DATEN  4"),
    E(4, u"sensor_data_05_2", u"SENSOR DATA  5|049SENSOR DATEN  5"),
    E(5, u"sensor_data_06_2", u"SENSOR DATA  6|049SENSOR DATEN  6"),
    E(6, u"sensor_data_07_2", u"SENSOR DATA  7|049SENSOR DATEN  7"),
    E(7, u"sensor_data_08_2", u"SENSOR DATA  8|049SENSOR DATEN  8"),
    E(8, u"sensor_data_09_2", u"SENSOR DATA  9|049SENSOR DATEN  9"),
    E(9, u"sensor_data_10_2", u"SENSOR DATA 10|049SENSOR DATEN 10"),
    E(10, u"sensor_data_11_2", u"SENSOR DATA 11|049SENSOR DATEN 11"),
    E(11, u"sensor_data_12_2", u"SENSOR DATA 12|049SENSOR DATEN 12"),
    E(12, u"sensor_data_13_2", u"SENSOR DATA 13|049SENSOR DATEN 13"),
    E(13, u"sensor_data_14_2", u"SENSOR DATA 14|049SENSOR DATEN 14"),
    E(14, u"sensor_data_15_2", u"SENSOR DATA 15|049SENSOR DATEN 15"),
    E(15, u"sensor_data_16_2", u"SENSOR DATA 16|049SENSOR DATEN 16"),
    E(16, u"sensor_data_17_2", u"SENSOR DATA 17|049SENSOR DATEN 17"),
    E(17, u"sensor_data_18_2", u"SENSOR DATA 18|049SENSOR DATEN 18"),
    E(18, u"sensor_data_19_2", u"SENSOR DATA 19|049SENSOR DATEN 19"),
};

// The primary and secondary variable; there is no element 0.
inline constexpr ArrayElementRow kDynamicVariables[] = {
    E(1, u"var_collection_level_1", u"PV|fr|VP|de|PV|kt|.b.PV.e."),
    E(2, u"var_collection_level_2", u"SV|fr|SV|de|SV|kt|.b.SV.e."),
};

// Parameters addressed by commands 136 and 137: index = 16 x block + position.
// Channel 2's blocks (64 to 103) follow the common blocks up to 163.
inline constexpr ArrayElementRow kVariableArray[] = {
    E(0, u"measured_parameter_1"), E(1, u"empty_calibration_1"), E(2, u"full_calibration_1"),
    E(3, u"application_1"), E(4, u"sensor_type_1"), E(5, u"scaling_empty_1"), E(6, u"scaling_full_1"),
    E(7, u"output_damping_1"), E(8, u"fill_distance_1"), E(9, u"fill_height_1"),
    E(21, u"count_fact_1_float"), E(22, u"count_fact_2_float"), E(23, u"count_fact_3_float"),
    E(24, u"interval_timer"), E(25, u"cyclic_function_delay_time"),
    E(32, u"type_of_lin_1"), E(33, u"actual_level_1"), E(34, u"qh_number"), E(38, u"cylinder_diameter_1"),
    E(39, u"cylinder_volume_1"), E(40, u"low_flow_cut"), E(41, u"weir_width"),
    E(48, u"echo_suppr_1"), E(49, u"echo_attenuation_1"), E(50, u"sign_noise_ratio_1"), E(51, u"no_echo_1"),
    E(52, u"safety_alarm_1"), E(53, u"envelope_stat_1"), E(54, u"fac_step_width_1"), E(55, u"fac_increase_1"),
    E(128, u"operating_mode"), E(129, u"current_output_mode"), E(130, u"current_low_limit"),
    E(131, u"select_distance_unit"), E(132, u"flow_unit"), E(133, u"count_unit"), E(134, u"select_limit_switch"),
    E(135, u"select_temp_sensor"), E(136, u"internal_counter_high"), E(137, u"internal_counter_low"),
    E(144, u"diagnostic_code"), E(145, u"last_diagnostic"), E(146, u"l_b_one_diagnostic"),
    E(147, u"instr_and_softw_no"), E(148, u"counter_reset"), E(149, u"default_values"),
    E(150, u"security_locking"), E(151, u"simulation_level"), E(152, u"simulation_measured_parameter"),
    E(153, u"simulation_current"),
    E(160, u"tag"), E(163, u"unit_after_lin_1"),
    E(64, u"measured_parameter_2"), E(65, u"empty_calibration_2"), E(66, u"full_calibration_2"),
    E(67, u"application_2"), E(68, u"sensor_type_2"), E(69, u"scaling_empty_2"), E(70, u"scaling_full_2"),
    E(71, u"output_damping_2"), E(72, u"fill_distance_2"), E(73, u"fill_height_2"),
    E(80, u"type_of_lin_2"), E(81, u"actual_level_2"), E(86, u"cylinder_diameter_2"),
    E(87, u"cylinder_volume_2"), E(88, u"limit_back_up"),
    E(96, u"echo_suppr_2"), E(97, u"echo_attenuation_2"), E(98, u"sign_noise_ratio_2"), E(99, u"no_echo_2"),
    E(100, u"safety_alarm_2"), E(101, u"envelope_stat_2"), E(102, u"fac_step_width_2"),
    E(103, u"fac_increase_2"),
    E(161, u"tag_2"), E(165, u"unit_after_lin_2"),
};

// Parameters addressed by commands 144 and 145; a channel-2 parameter has
// the index of its channel-1 counterpart plus 1024.
inline constexpr ArrayElementRow kServiceVariableArray[] = {
    E(113, u"measured_temperature_1"), E(114, u"temperature_peak_hold_1"), E(115, u"max_temperature_1"),
    E(116, u"reaction_temp_to_high_1"), E(117, u"echo_damping_1"), E(118, u"echo_damping_peak_hold_1"),
    E(119, u"max_echo_damping_1"), E(120, u"blocking_echo_damping_1"), E(121, u"reaction_temp_sensor_error_1"),
    E(372, u"communication_no"), E(375, u"qh_correction"), E(377, u"tdt_distance_1"),
    E(625, u"firstechofactor_1"), E(626, u"firstechoeff_1"), E(627, u"firstecho_off_1"), E(628, u"start_tdt_1"),
    E(629, u"start_tdt_db_1"), E(630, u"stop_tdt_1"), E(631, u"stop_tdt_db_1"), E(632, u"empty_limit_1"),
    E(633, u"sn_ratio_min_1"),
    E(881, u"fuzz_filter_1"), E(882, u"hysteresis_1"), E(883, u"mov_avr_winexp_1"), E(884, u"sound_velocity_1"),
    E(885, u"sound_vel_temp_1"), E(886, u"fill_speed_limitation_1"), E(887, u"empty_speed_limitation_1"),
    E(888, u"D_A_calibration_0mA_1"), E(889, u"D_A_calibration_20mA_1"),
    E(1137, u"measured_temperature_2"), E(1138, u"temperature_peak_hold_2"), E(1139, u"max_temperature_2"),
    E(1140, u"reaction_temp_to_high_2"), E(1141, u"echo_damping_2"), E(1142, u"echo_damping_peak_hold_2"),
    E(1143, u"max_echo_damping_2"), E(1144, u"blocking_echo_damping_2"),
    E(1145, u"reaction_temp_sensor_error_2"),
    E(1401, u"tdt_distance_2"),
    E(1649, u"firstechofactor_2"), E(1650, u"firstechoeff_2"), E(1651, u"firstecho_off_2"),
    E(1652, u"start_tdt_2"), E(1653, u"start_tdt_db_2"), E(1654, u"stop_tdt_2"), E(1655, u"stop_tdt_db_2"),
    E(1656, u"empty_limit_2"), E(1657, u"sn_ratio_min_2"),
    E(1905, u"fuzz_filter_2"), E(1906, u"hysteresis_2"), E(1907, u"mov_avr_winexp_2"),
    E(1908, u"sound_velocity_2"), E(1909, u"sound_vel_temp_2"), E(1910, u"fill_speed_limitation_2"),
    E(1911, u"empty_speed_limitation_2"), E(1912, u"D_A_calibration_0mA_2"), E(1913, u"D_A_calibration_20mA_2"),
};

// Index 0 is channel 1 and index 1 is channel 2, with no larger offset between the channels as in
// the format and service arrays.
inline constexpr ArrayElementRow kSortArray[] = {
    E(0, u"activate_sort_ch1"), E(1, u"activate_sort_ch2"),
};

// The channel 2 entries lie 64 above their channel 1 counterparts: 0 becomes 64 and 8 becomes 72.
// The numbers in between are unused, so an index is not a position in this list.
inline constexpr ArrayElementRow kFormatArray[] = {
    E(0, u"disp_format_vol_1"), E(8, u"disp_format_dist_1"), E(64, u"disp_format_vol_2"),
    E(72, u"disp_format_dist_2"),
};

// --- The array table, in registration and dispatch order --------------------

inline constexpr ArrayRow kArrays[] = {
    {.name = u"relay_array", .elementKind = host::kKindCollection, .elements = kRelayArray},
    {.name = u"sensor_array_1", .elementKind = host::kKindVariable, .elements = kSensorArray1},
    {.name = u"sensor_array_2", .elementKind = host::kKindVariable, .elements = kSensorArray2},
    {.name = u"dynamic_variables", .elementKind = host::kKindCollection, .elements = kDynamicVariables},
    {.name = u"variable_array", .elementKind = host::kKindVariable, .elements = kVariableArray},
    {.name = u"service_variable_array", .elementKind = host::kKindVariable, .elements = kServiceVariableArray},
    {.name = u"sort_array", .elementKind = host::kKindVariable, .elements = kSortArray},
    {.name = u"format_array", .elementKind = host::kKindVariable, .elements = kFormatArray},
};

inline constexpr std::size_t kArrayCount = std::size(kArrays);
// A row added or lost by accident stops the build until the expected number is changed too.
static_assert(kArrayCount == 8);
// Both channels have 19 points, with indices 0 to 18, so an entry added for one channel only is
// noticed here.
static_assert(std::size(kSensorArray1) == 19 && std::size(kSensorArray2) == 19);
// These are 52 common and channel 1 elements and 25 of channel 2. The distance between the
// channels is not uniform: measured_parameter_1 at 0 has its counterpart at 64, but type_of_lin_1
// at 32 has it at 80, only 48 higher. A channel 2 index therefore has to be looked up, not
// computed.
static_assert(std::size(kVariableArray) == 77);
// These are 30 elements up to index 889 and 28 of channel 2. The difference of two is
// communication_no (372) and qh_correction (375), which have no channel 2 counterpart. For the
// others the offset holds: tdt_distance_1 at 377 leads to 377 + 1024 = 1401.
static_assert(std::size(kServiceVariableArray) == 58);

// An array's indices must be distinct, or element lookup by index would be
// ambiguous.
constexpr bool DistinctIndices() {
    // Each array is checked by itself, so the same index in two arrays is allowed, as in the two
    // sensor arrays. Within an array each element is compared with those after it, for 77 elements
    // up to 77 * 76 / 2 = 2926 pairs. An array with one element or none passes.
    for (const ArrayRow& row : kArrays)
        for (std::size_t i = 0; i < row.elements.size(); ++i)
            for (std::size_t j = i + 1; j < row.elements.size(); ++j)
                if (row.elements[i].index == row.elements[j].index) return false;
    return true;
}
// A repeated index stops the build even if the two entries are far apart. The lists need not be
// sorted for this, and kVariableArray is not: 64 follows 163.
static_assert(DistinctIndices());

// The lambda is called on the spot, so the array is filled while compiling and constant
// afterwards. Copying by position keeps kArrayNames[i] and kArrays[i] on the same array, so a
// position found among the names also selects the row; a second list written by hand could fall
// out of step.
inline constexpr auto kArrayNames = [] {
    std::array<std::u16string_view, kArrayCount> names{};
    for (std::size_t i = 0; i < kArrayCount; ++i) names[i] = kArrays[i].name;
    return names;
}();

}  // namespace kvx::model::presentation::arrays
