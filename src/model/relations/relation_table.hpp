// The relation table: one row per refresh or unit relation, in registration
// order, and each kind's rows and names in that order, which the host
// registers and selects a relation by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/host.hpp"

namespace kvx::model::relations {

using Vars = std::span<const std::u16string_view>;

// A row is pure data: its views point to the literals and arrays with static storage below, so it
// can be copied or held by reference without ownership concerns. The kind decides which fields are
// read. ComputeRefreshSpecifier takes dependents and triggers, ComputeUnitSpecifier takes unit and
// dependents, and a field the kind does not use stays empty.
struct RelationRow {
    std::u16string_view name{};
    // InitRelations tests for the refresh kind and registers everything else as a unit relation,
    // so a third kind would need its own branch there and its own table here.
    std::int32_t kind = host::kKindRefreshRelation;
    std::u16string_view unit{};     // unit relations: the variable that holds the unit
    Vars dependents{};              // refresh: read again after a trigger changed; unit: carry the unit
    Vars triggers{};                // refresh relations only
};

// --- Refresh relations: dependents, then triggers ------------------------------

inline constexpr std::u16string_view kSensorType1Dependents[] = {
    u"output_damping_1", u"start_tdt_1", u"start_tdt_db_1", u"stop_tdt_1", u"stop_tdt_db_1", u"empty_limit_1",
};
// A single trigger is still an array, because a row holds its triggers as a span and
// ComputeRefreshSpecifier loops over it.
inline constexpr std::u16string_view kSensorType1Triggers[] = {u"sensor_type_1"};

inline constexpr std::u16string_view kSensorType2Dependents[] = {
    u"output_damping_2", u"start_tdt_2", u"start_tdt_db_2", u"stop_tdt_2", u"stop_tdt_db_2", u"empty_limit_2",
};
inline constexpr std::u16string_view kSensorType2Triggers[] = {u"sensor_type_2"};

// output_damping_1 also stands in the sensor type list: a variable may depend on several
// relations, and each relation names it separately.
inline constexpr std::u16string_view kApplication1Dependents[] = {
    u"output_damping_1", u"envelope_stat_1", u"firstechofactor_1", u"sn_ratio_min_1",
    u"fuzz_filter_1",    u"hysteresis_1",    u"mov_avr_winexp_1",
};
inline constexpr std::u16string_view kApplication1Triggers[] = {u"application_1"};

inline constexpr std::u16string_view kApplication2Dependents[] = {
    u"output_damping_2", u"envelope_stat_2", u"firstechofactor_2", u"sn_ratio_min_2",
    u"fuzz_filter_2",    u"hysteresis_2",    u"mov_avr_winexp_2",
};
inline constexpr std::u16string_view kApplication2Triggers[] = {u"application_2"};

inline constexpr std::u16string_view kEmpty1Dependents[] = {u"disp_format_dist_1"};
inline constexpr std::u16string_view kEmpty1Triggers[] = {u"empty_calibration_1"};

inline constexpr std::u16string_view kEmpty2Dependents[] = {u"disp_format_dist_2"};
inline constexpr std::u16string_view kEmpty2Triggers[] = {u"empty_calibration_2"};

// type_of_lin_1 triggers three relations: this one, volume_relation_1 and qmax_relation. A renamed
// variable must be changed in all three trigger lists, since names are plain strings that the
// compiler does not check.
inline constexpr std::u16string_view kTypeOfLin1Dependents[] = {u"cylinder_volume_1", u"cylinder_diameter_1"};
inline constexpr std::u16string_view kTypeOfLin1Triggers[] = {u"type_of_lin_1"};

inline constexpr std::u16string_view kTypeOfLin2Dependents[] = {u"cylinder_volume_2", u"cylinder_diameter_2"};
inline constexpr std::u16string_view kTypeOfLin2Triggers[] = {u"type_of_lin_2"};

// Selecting another relay makes the relay parameters shown stale.
inline constexpr std::u16string_view kRelaySelectDependents[] = {
    u"relay_function_1", u"limit_switch_on_1", u"limit_switch_off_1", u"cyclic_function_1",
    u"relay_function_2", u"limit_switch_on_2", u"limit_switch_off_2", u"cyclic_function_2",
    u"relay_function_3", u"limit_switch_on_3", u"limit_switch_off_3", u"cyclic_function_3",
    u"relay_function_4", u"limit_switch_on_4", u"limit_switch_off_4", u"cyclic_function_4",
    u"relay_function_5", u"limit_switch_on_5", u"limit_switch_off_5", u"cyclic_function_5",
};
// The rows are fixed and cannot look at the selected relay, so this one trigger covers the
// parameters of all five relays.
inline constexpr std::u16string_view kRelaySelectTriggers[] = {u"relay_select"};

inline constexpr std::u16string_view kVolume1Dependents[] = {u"disp_format_vol_1"};
// The last three triggers have no channel suffix and also stand in kVolume2Triggers, so a change
// of the operating mode, for example, concerns the volume formats of both channels.
inline constexpr std::u16string_view kVolume1Triggers[] = {
    u"type_of_lin_1", u"cylinder_volume_1", u"operating_mode", u"flow_unit", u"simulation_measured_parameter",
};

inline constexpr std::u16string_view kVolume2Dependents[] = {u"disp_format_vol_2"};
inline constexpr std::u16string_view kVolume2Triggers[] = {
    u"type_of_lin_2", u"cylinder_volume_2", u"operating_mode", u"flow_unit", u"simulation_measured_parameter",
};

// Shared by three relations that differ in name and trigger. all_units is also the unit variable
// of customer_unit_1, so these relations keep the unit current that channel 1's values carry.
inline constexpr std::u16string_view kAllUnits[] = {u"all_units"};
inline constexpr std::u16string_view kOperatingModeTriggers[] = {u"operating_mode"};
inline constexpr std::u16string_view kFlowUnitTriggers[] = {u"flow_unit"};
// Channel 2 has no such trigger list: customer_unit_2 takes unit_after_lin_2 directly as its unit
// variable, without going through all_units.
inline constexpr std::u16string_view kUnitAfterLinTriggers[] = {u"unit_after_lin_1"};

// The direction matters: a change of security_locking makes write_protect stale, not the other way
// round.
inline constexpr std::u16string_view kWriteProtectDependents[] = {u"write_protect"};
inline constexpr std::u16string_view kWriteProtectTriggers[] = {u"security_locking"};

inline constexpr std::u16string_view kQmaxDependents[] = {u"cylinder_volume_1"};
inline constexpr std::u16string_view kQmaxTriggers[] = {u"qh_number", u"type_of_lin_1"};

// --- Unit relations: the variables that carry the unit -------------------------

// Channel 1's customer unit also covers the simulated measured value.
inline constexpr std::u16string_view kCustomerUnit1Dependents[] = {
    u"measured_parameter_1", u"scaling_empty_1", u"scaling_full_1", u"cylinder_volume_1",
    u"simulation_measured_parameter",
};

// One entry fewer than channel 1, because simulation_measured_parameter is listed there and takes
// its unit from all_units.
inline constexpr std::u16string_view kCustomerUnit2Dependents[] = {
    u"measured_parameter_2", u"scaling_empty_2", u"scaling_full_2", u"cylinder_volume_2",
};

// Every length of both channels, the weir width between them, and the
// simulated level last.
inline constexpr std::u16string_view kLengthUnitDependents[] = {
    u"empty_calibration_1", u"full_calibration_1", u"cylinder_diameter_1", u"fill_distance_1",
    u"fill_height_1",       u"actual_level_1",     u"xy_table_1_X",        u"echo_suppr_1",
    u"sensor_data_01_1",    u"sensor_data_03_1",   u"sensor_data_05_1",    u"sensor_data_06_1",
    u"sensor_data_18_1",    u"sensor_data_19_1",   u"start_tdt_1",         u"stop_tdt_1",
    u"empty_limit_1",
    u"weir_width",
    u"empty_calibration_2", u"full_calibration_2", u"cylinder_diameter_2", u"fill_distance_2",
    u"fill_height_2",       u"actual_level_2",     u"xy_table_2_X",        u"echo_suppr_2",
    u"sensor_data_01_2",    u"sensor_data_03_2",   u"sensor_data_05_2",    u"sensor_data_06_2",
    u"sensor_data_18_2",    u"sensor_data_19_2",   u"start_tdt_2",         u"stop_tdt_2",
    u"empty_limit_2",
    u"simulation_level",
};

inline constexpr std::u16string_view kCountUnitDependents[] = {
    u"count_fact_1_float", u"count_fact_2_float", u"count_fact_3_float",
};

// --- The relation table, in registration order ------------------------------

constexpr RelationRow Refresh(std::u16string_view name, Vars dependents, Vars triggers) {
    // Designated initializers must follow the declaration order of RelationRow, so reordering its
    // members breaks this line and the one in Unit. The skipped unit stays empty.
    return {.name = name, .kind = host::kKindRefreshRelation, .dependents = dependents, .triggers = triggers};
}
// The name and the unit have the same type, so swapped arguments would compile; the relation's own
// name comes first.
constexpr RelationRow Unit(std::u16string_view name, std::u16string_view unit, Vars dependents) {
    return {.name = name, .kind = host::kKindUnitRelation, .unit = unit, .dependents = dependents};
}

// Positions matter, because the kind tables store indexes into this array. customer_unit_1 is at
// index 9 and becomes unit row 0, while volume_relation_1 at index 11 becomes refresh row 9.
// Moving a row changes both the registration order and these row numbers.
inline constexpr RelationRow kRelations[] = {
    Refresh(u"sensor_type_relation_1", kSensorType1Dependents, kSensorType1Triggers),
    Refresh(u"sensor_type_relation_2", kSensorType2Dependents, kSensorType2Triggers),
    Refresh(u"application_relation_1", kApplication1Dependents, kApplication1Triggers),
    Refresh(u"application_relation_2", kApplication2Dependents, kApplication2Triggers),
    Refresh(u"empty_relation_1", kEmpty1Dependents, kEmpty1Triggers),
    Refresh(u"empty_relation_2", kEmpty2Dependents, kEmpty2Triggers),
    Refresh(u"type_of_lin_1_refresh", kTypeOfLin1Dependents, kTypeOfLin1Triggers),
    Refresh(u"type_of_lin_2_refresh", kTypeOfLin2Dependents, kTypeOfLin2Triggers),
    Refresh(u"relay_select_refresh", kRelaySelectDependents, kRelaySelectTriggers),
    Unit(u"customer_unit_1", u"all_units", kCustomerUnit1Dependents),
    Unit(u"customer_unit_2", u"unit_after_lin_2", kCustomerUnit2Dependents),
    Refresh(u"volume_relation_1", kVolume1Dependents, kVolume1Triggers),
    Refresh(u"volume_relation_2", kVolume2Dependents, kVolume2Triggers),
    Refresh(u"operating_mode_relation", kAllUnits, kOperatingModeTriggers),
    Refresh(u"flow_unit_relation", kAllUnits, kFlowUnitTriggers),
    Refresh(u"unit_after_lin_relation", kAllUnits, kUnitAfterLinTriggers),
    Refresh(u"write_protect_relation", kWriteProtectDependents, kWriteProtectTriggers),
    Refresh(u"qmax_relation", kQmaxDependents, kQmaxTriggers),
    Unit(u"length_unit", u"select_distance_unit", kLengthUnitDependents),
    Unit(u"count_unit_rel", u"count_unit", kCountUnitDependents),
};

// The size checks catch an added or lost entry, but not a changed order or a misspelled name.
static_assert(std::size(kRelations) == 20);
static_assert(std::size(kRelaySelectDependents) == 20);
// 17 lengths for each of the two channels make 34, and weir_width and simulation_level bring the
// total to 36.
static_assert(std::size(kLengthUnitDependents) == 36);

// Evaluated at compile time, so that the result can serve as the array size of a KindTable.
constexpr std::size_t CountOfKind(std::int32_t kind) {
    return static_cast<std::size_t>(std::count_if(std::begin(kRelations), std::end(kRelations),
                                                  [kind](const RelationRow& r) { return r.kind == kind; }));
}

inline constexpr std::size_t kRefreshCount = CountOfKind(host::kKindRefreshRelation);
inline constexpr std::size_t kUnitCount = CountOfKind(host::kKindUnitRelation);
// 16 and 4 add up to the 20 rows, which also proves that no row has a third kind.
static_assert(kRefreshCount == 16 && kUnitCount == 4);

// The rows of one kind, in registration order: positions in kRelations and
// the names the dispatch table compares.
template <std::size_t N>
struct KindTable {
    // Parallel to names: entry n of both arrays describes the same relation, so the position of a
    // name is the row number the Compute functions take.
    std::array<std::size_t, N> rows{};
    std::array<std::u16string_view, N> names{};
};

// N must equal CountOfKind(kind). A smaller N would index past the arrays, which fails in a
// constant expression; a larger one would leave entries with an empty name that point to relation
// 0.
template <std::size_t N>
constexpr KindTable<N> TableOfKind(std::int32_t kind) {
    KindTable<N> table;
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(kRelations); ++i) {
        // Skipped rows do not advance n, so the result has no gaps: for the unit kind, i = 9, 10,
        // 18 and 19 fill entries 0 to 3.
        if (kRelations[i].kind != kind) continue;
        table.rows[n] = i;
        table.names[n] = kRelations[i].name;
        ++n;
    }
    return table;
}

inline constexpr auto kRefreshTable = TableOfKind<kRefreshCount>(host::kKindRefreshRelation);
inline constexpr auto kUnitTable = TableOfKind<kUnitCount>(host::kKindUnitRelation);

}  // namespace kvx::model::relations
