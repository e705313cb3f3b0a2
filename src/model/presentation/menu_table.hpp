// The menu table: one row per menu (its label and entries in order), in
// registration and dispatch order, and the menus' names in the same order,
// which the host registers and selects a menu by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/host.hpp"
#include "model/presentation/menu_rows.hpp"

namespace kvx::model::presentation::menus {

using host::kKindMenu;
using host::kKindMethod;
using host::kKindVariable;

// Entry constructors, so that the tables read like the menu listings.
constexpr MenuEntry Var(std::u16string_view name) { return {.item = name, .kind = kKindVariable}; }
// The submenu is held by name, so tables may refer to menus whose rows come later in kMenus. The
// name must match a row exactly, including case: `Service` is capitalised, `service_lvl_0` is not.
// Reach and qualifier keep the MenuEntry defaults, which make this a direct entry without a
// qualifier.
constexpr MenuEntry Menu(std::u16string_view name) { return {.item = name, .kind = kKindMenu}; }
// Differs from Var only in the kind. The kind is stored beside the name, so a method listed
// through Var, such as sim_level, would be described as a variable.
constexpr MenuEntry Method(std::u16string_view name) { return {.item = name, .kind = kKindMethod}; }

// The DIGITAL_VALUE of element `element` of `dynamic_variables`, shown with
// qualifier 0; `nothing` and `kinds` are the diagnostic lines of its position
// in the description.
constexpr MenuEntry DynamicValue(std::int16_t element, std::u16string_view nothing, std::u16string_view kinds) {
    // `kind` is left at its default because it describes direct entries. Qualifier 0 is a real
    // index and differs from kNoQualifier, which is -1. DynamicValue(2, ...) therefore means
    // member DIGITAL_VALUE of element 2, with qualifier 0 set. Designated initialisers must keep
    // the declaration order of MenuEntry.
    return {.item = u"DIGITAL_VALUE",
            .reach = Reach::ArrayMember,
            .base = u"dynamic_variables",
            .element = element,
            .qualifier = 0,
            .site = {.nothing = nothing, .kind = kinds}};
}

// A member of the collection `DTMData`.
constexpr MenuEntry DtmMember(std::u16string_view member, int qualifier = kNoQualifier) {
    // The member must be one of the names in kDtmData of collection_table.hpp, where TAG leads to
    // `tag` and ADDRESSNr to `polling_address`. No diagnostic lines are passed, and
    // SiteLinesPresent does not ask for them because the reach is not ArrayMember.
    return {.item = member, .reach = Reach::CollectionMember, .base = u"DTMData", .qualifier = qualifier};
}

// --- Calibration, relays, linearisation and echo parameters of channel 1 -----

inline constexpr MenuEntry kMainFunction1[] = {
    Var(u"measured_parameter_1"), Var(u"empty_calibration_1"), Var(u"full_calibration_1"),
    Var(u"application_1"),        Var(u"sensor_type_1"),       Var(u"scaling_empty_1"),
    Var(u"scaling_full_1"),       Var(u"output_damping_1"),    Var(u"fill_distance_1"),
    Var(u"fill_height_1"),
};

// After relay_select come five groups of four in the member order of kRelay1 to kRelay5, though
// listed here as direct variables. Relay n starts at index 1 + 4 * (n - 1), so relay 3 starts at
// index 9. The five closing entries belong to no single relay, giving 26 entries in total.
inline constexpr MenuEntry kRelais[] = {
    Var(u"relay_select"),
    Var(u"relay_function_1"), Var(u"limit_switch_on_1"), Var(u"limit_switch_off_1"), Var(u"cyclic_function_1"),
    Var(u"relay_function_2"), Var(u"limit_switch_on_2"), Var(u"limit_switch_off_2"), Var(u"cyclic_function_2"),
    Var(u"relay_function_3"), Var(u"limit_switch_on_3"), Var(u"limit_switch_off_3"), Var(u"cyclic_function_3"),
    Var(u"relay_function_4"), Var(u"limit_switch_on_4"), Var(u"limit_switch_off_4"), Var(u"cyclic_function_4"),
    Var(u"relay_function_5"), Var(u"limit_switch_on_5"), Var(u"limit_switch_off_5"), Var(u"cyclic_function_5"),
    Var(u"count_fact_1_float"), Var(u"count_fact_2_float"), Var(u"count_fact_3_float"),
    Var(u"interval_timer"), Var(u"cyclic_function_delay_time"),
};

// edit_table_1 is a method between variables and needs the Method constructor. qh_number,
// low_flow_cut and weir_width carry no channel suffix and have no counterpart in kLinearization2,
// so the two lists cannot be derived from each other by swapping digits.
inline constexpr MenuEntry kLinearization1[] = {
    Var(u"type_of_lin_1"),       Var(u"actual_level_1"),    Var(u"qh_number"),
    Var(u"activate_sort_ch1"),   Method(u"edit_table_1"),   Var(u"cylinder_diameter_1"),
    Var(u"cylinder_volume_1"),   Var(u"low_flow_cut"),      Var(u"weir_width"),
};

// kEchoParameter2 repeats these eight parameters in the same order with suffix 2. safety_alarm_1
// is also the ALARM_CODE member of var_collection_level_1, so renaming the variable touches both
// tables.
inline constexpr MenuEntry kEchoParameter1[] = {
    Var(u"echo_suppr_1"),   Var(u"echo_attenuation_1"), Var(u"sign_noise_ratio_1"), Var(u"no_echo_1"),
    Var(u"safety_alarm_1"), Var(u"envelope_stat_1"),    Var(u"fac_step_width_1"),   Var(u"fac_increase_1"),
};

// --- Channel 2 (each group closes with the placeholder `unused_menu`) --------

inline constexpr MenuEntry kMainFunction2[] = {
    Var(u"measured_parameter_2"), Var(u"empty_calibration_2"), Var(u"full_calibration_2"),
    Var(u"application_2"),        Var(u"sensor_type_2"),       Var(u"scaling_empty_2"),
    Var(u"scaling_full_2"),       Var(u"output_damping_2"),    Var(u"fill_distance_2"),
    Var(u"fill_height_2"),        Var(u"unused_menu"),
};

// limit_back_up appears here and not in the channel 1 list. The closing unused_menu is entered
// through Var, so despite its name it is referenced as a variable, not as a submenu.
inline constexpr MenuEntry kLinearization2[] = {
    Var(u"type_of_lin_2"),       Var(u"actual_level_2"),    Var(u"activate_sort_ch2"),
    Method(u"edit_table_2"),     Var(u"cylinder_diameter_2"), Var(u"cylinder_volume_2"),
    Var(u"limit_back_up"),       Var(u"unused_menu"),
};

// Eight parameters matching kEchoParameter1 position by position, then the placeholder at index 8.
// New parameters go before it if the placeholder is to stay last.
inline constexpr MenuEntry kEchoParameter2[] = {
    Var(u"echo_suppr_2"),   Var(u"echo_attenuation_2"), Var(u"sign_noise_ratio_2"), Var(u"no_echo_2"),
    Var(u"safety_alarm_2"), Var(u"envelope_stat_2"),    Var(u"fac_step_width_2"),   Var(u"fac_increase_2"),
    Var(u"unused_menu"),
};

// --- Service levels 0 to 3 (channel 1) and 4 to 7 (channel 2) ----------------

inline constexpr MenuEntry kServiceLvl0[] = {
    Var(u"measured_temperature_1"), Method(u"temperature_peak_hold_1_meth"), Var(u"max_temperature_1"),
    Var(u"reaction_temp_to_high_1"), Var(u"echo_damping_1"), Method(u"echo_damping_peak_hold_1_meth"),
    Var(u"max_echo_damping_1"), Var(u"blocking_echo_damping_1"), Var(u"reaction_temp_sensor_error_1"),
};

// The two-digit number in the middle counts the sensor data from 01 to 19 and the last digit is
// the channel, so sensor_data_10_1 is number ten of channel 1. With the selector in front and two
// more variables behind, the menu has 22 entries; its channel 2 counterpart has 21.
inline constexpr MenuEntry kServiceLvl1[] = {
    Var(u"selector_array_index_1"),
    Var(u"sensor_data_01_1"), Var(u"sensor_data_02_1"), Var(u"sensor_data_03_1"), Var(u"sensor_data_04_1"),
    Var(u"sensor_data_05_1"), Var(u"sensor_data_06_1"), Var(u"sensor_data_07_1"), Var(u"sensor_data_08_1"),
    Var(u"sensor_data_09_1"), Var(u"sensor_data_10_1"), Var(u"sensor_data_11_1"), Var(u"sensor_data_12_1"),
    Var(u"sensor_data_13_1"), Var(u"sensor_data_14_1"), Var(u"sensor_data_15_1"), Var(u"sensor_data_16_1"),
    Var(u"sensor_data_17_1"), Var(u"sensor_data_18_1"), Var(u"sensor_data_19_1"),
    Var(u"qh_correction"),
    Var(u"tdt_distance_1"),
};

// The service levels pair up four apart: level 2 and level 6 list the same nine parameters in the
// same order, with suffix 1 here and 2 there. A parameter added to one level usually needs its
// partner added to the other.
inline constexpr MenuEntry kServiceLvl2[] = {
    Var(u"firstechofactor_1"), Var(u"firstechoeff_1"), Var(u"firstecho_off_1"),
    Var(u"start_tdt_1"),       Var(u"start_tdt_db_1"), Var(u"stop_tdt_1"),
    Var(u"stop_tdt_db_1"),     Var(u"empty_limit_1"),  Var(u"sn_ratio_min_1"),
};

// Partner of service level 7. Item names are kept exactly as spelled, so the capitals in
// D_A_calibration_0mA_1 and the unit inside the name must survive any tidying.
inline constexpr MenuEntry kServiceLvl3[] = {
    Var(u"fuzz_filter_1"),           Var(u"hysteresis_1"),
    Var(u"mov_avr_winexp_1"),        Var(u"sound_velocity_1"),
    Var(u"sound_vel_temp_1"),        Var(u"fill_speed_limitation_1"),
    Var(u"empty_speed_limitation_1"), Var(u"D_A_calibration_0mA_1"),
    Var(u"D_A_calibration_20mA_1"),
};

// Same sequence as service level 0. In the two methods the channel digit stands before `_meth`,
// not at the end, so replacing only trailing digits would leave temperature_peak_hold_2_meth on
// the wrong channel.
inline constexpr MenuEntry kServiceLvl4[] = {
    Var(u"measured_temperature_2"), Method(u"temperature_peak_hold_2_meth"), Var(u"max_temperature_2"),
    Var(u"reaction_temp_to_high_2"), Var(u"echo_damping_2"), Method(u"echo_damping_peak_hold_2_meth"),
    Var(u"max_echo_damping_2"), Var(u"blocking_echo_damping_2"), Var(u"reaction_temp_sensor_error_2"),
};

// Channel 2 has no flow correction, hence no `qh_correction`.
inline constexpr MenuEntry kServiceLvl5[] = {
    Var(u"selector_array_index_2"),
    Var(u"sensor_data_01_2"), Var(u"sensor_data_02_2"), Var(u"sensor_data_03_2"), Var(u"sensor_data_04_2"),
    Var(u"sensor_data_05_2"), Var(u"sensor_data_06_2"), Var(u"sensor_data_07_2"), Var(u"sensor_data_08_2"),
    Var(u"sensor_data_09_2"), Var(u"sensor_data_10_2"), Var(u"sensor_data_11_2"), Var(u"sensor_data_12_2"),
    Var(u"sensor_data_13_2"), Var(u"sensor_data_14_2"), Var(u"sensor_data_15_2"), Var(u"sensor_data_16_2"),
    Var(u"sensor_data_17_2"), Var(u"sensor_data_18_2"), Var(u"sensor_data_19_2"),
    Var(u"tdt_distance_2"),
};

// Partner of service level 2: nine variables in matching positions, such as start_tdt_2 at index 3
// where level 2 has start_tdt_1.
inline constexpr MenuEntry kServiceLvl6[] = {
    Var(u"firstechofactor_2"), Var(u"firstechoeff_2"), Var(u"firstecho_off_2"),
    Var(u"start_tdt_2"),       Var(u"start_tdt_db_2"), Var(u"stop_tdt_2"),
    Var(u"stop_tdt_db_2"),     Var(u"empty_limit_2"),  Var(u"sn_ratio_min_2"),
};

// Partner of service level 3, with the same nine positions and suffix 2.
inline constexpr MenuEntry kServiceLvl7[] = {
    Var(u"fuzz_filter_2"),           Var(u"hysteresis_2"),
    Var(u"mov_avr_winexp_2"),        Var(u"sound_velocity_2"),
    Var(u"sound_vel_temp_2"),        Var(u"fill_speed_limitation_2"),
    Var(u"empty_speed_limitation_2"), Var(u"D_A_calibration_0mA_2"),
    Var(u"D_A_calibration_20mA_2"),
};

// Holds submenus and no parameters of its own. The position equals the level number, so entry 5
// opens service_lvl_5; entries 0 to 3 lead to channel 1 and 4 to 7 to channel 2. The menu is
// itself reached through Configure.
inline constexpr MenuEntry kService[] = {
    Menu(u"service_lvl_0"), Menu(u"service_lvl_1"), Menu(u"service_lvl_2"), Menu(u"service_lvl_3"),
    Menu(u"service_lvl_4"), Menu(u"service_lvl_5"), Menu(u"service_lvl_6"), Menu(u"service_lvl_7"),
};

// --- Basic configuration, diagnosis, setup and the matrix group selection ---

inline constexpr MenuEntry kConfiguration[] = {
    Var(u"operating_mode"),     Var(u"current_output_mode"),   Var(u"current_low_limit"),
    Var(u"select_distance_unit"), Var(u"flow_unit"),           Var(u"count_unit"),
    Var(u"select_limit_switch"), Var(u"select_temp_sensor"),   Var(u"internal_counter_high"),
    Var(u"internal_counter_low"),
};

// Five variables and five methods are mixed here, so the constructor matters for each line.
// Several items return in smaller menus: counter_reset and default_values in menu_Reset,
// security_locking in menu_Lock and the three sim_ methods in menu_Simulation. Those menus have
// their own lists, so a change here does not reach them.
inline constexpr MenuEntry kDiagnostic[] = {
    Var(u"diagnostic_code"),  Method(u"last_diag_meth"), Method(u"l_b_one_diag_meth"),
    Var(u"instr_and_softw_no"), Var(u"counter_reset"),   Var(u"default_values"),
    Var(u"security_locking"), Method(u"sim_level"),      Method(u"sim_volume"),
    Method(u"sim_current"),
};

// The two channels alternate. unit_after_lin_2 is also the variable behind DIGITAL_UNITS and
// RANGE_UNITS of var_collection_level_2, while channel 1 uses all_units for those members.
inline constexpr MenuEntry kSetup[] = {
    Var(u"tag"), Var(u"tag_2"), Var(u"unit_after_lin_1"), Var(u"unit_after_lin_2"),
};

// A row in kMenus defines a menu; an entry in another menu's list is what places it in the tree.
// The eleven submenus follow the order of their rows, with the eight service levels reached one
// step deeper through Service. Both root menus and menu_Print_Online refer to Configure, so an
// entry added here shows up under all three.
inline constexpr MenuEntry kConfigure[] = {
    Menu(u"Main_function_1"), Menu(u"Relais"),          Menu(u"Linearization_1"), Menu(u"Echo_parameter_1"),
    Menu(u"Main_function_2"), Menu(u"Linearization_2"), Menu(u"Echo_parameter_2"), Menu(u"Service"),
    Menu(u"Configuration"),   Menu(u"Diagnostic"),      Menu(u"Setup"),
};

// One common setting, then the same three settings per channel: linearisation type, empty
// calibration and full calibration. These seven variables are also in kUploadVariables, in a
// different order.
inline constexpr MenuEntry kHotKey[] = {
    Var(u"operating_mode"), Var(u"type_of_lin_1"), Var(u"empty_calibration_1"), Var(u"full_calibration_1"),
    Var(u"type_of_lin_2"),  Var(u"empty_calibration_2"), Var(u"full_calibration_2"),
};

// --- HART device data and output ----------------------------------------------

inline constexpr MenuEntry kDeviceData[] = {
    Var(u"tag"),           Var(u"descriptor"),         Var(u"message"),
    Var(u"date"),          Var(u"device_id"),          Var(u"write_protect"),
    Var(u"universal_revision"), Var(u"transmitter_revision"), Var(u"software_revision"),
    Var(u"hardware_revision"),
};

// Here polling_address is a direct variable. __KVX__connection_menu reaches the same variable
// through the ADDRESSNr member of DTMData and adds a qualifier there.
inline constexpr MenuEntry kHartSpecific[] = {
    Var(u"polling_address"), Var(u"response_preambles"), Var(u"burst_mode_select"), Var(u"burst_command_number"),
};

// --- Upload, root menus and the host's standard menus ------------------------

inline constexpr MenuEntry kUploadVariables[] = {
    Var(u"operating_mode"),      Var(u"application_1"),       Var(u"qh_number"),
    Var(u"cylinder_diameter_1"), Var(u"cylinder_volume_1"),   Var(u"activate_sort_ch1"),
    Var(u"type_of_lin_1"),       Var(u"empty_calibration_1"), Var(u"full_calibration_1"),
    Var(u"select_distance_unit"), Var(u"flow_unit"),          Var(u"application_2"),
    Var(u"cylinder_diameter_2"), Var(u"cylinder_volume_2"),   Var(u"activate_sort_ch2"),
    Var(u"type_of_lin_2"),       Var(u"empty_calibration_2"), Var(u"full_calibration_2"),
};

// The primary and secondary values shown directly under the root menus.
inline constexpr MenuEntry kRootMenu[] = {
    Menu(u"Configure"),
    Menu(u"Device_data"),
    Menu(u"Hart_specific"),
    DynamicValue(1, uR"(5D\\05\\0202\\KLT540_2:2488, 30: reference evaluates to Nothing)",
                 uR"(5D\\05\\0202\\KLT540_2:2488, 30: reference must evaluate to variables, menus, edit displays, or methods )"),
    DynamicValue(2, uR"(5D\\05\\0202\\KLT540_2:2489, 30: reference evaluates to Nothing)",
                 uR"(5D\\05\\0202\\KLT540_2:2489, 30: reference must evaluate to variables, menus, edit displays, or methods )"),
};

// The entries lead to the same items as kRootMenu, but the array cannot be shared: the diagnostic
// lines name their own positions, 2501 and 2502 here against 2488 and 2489 there. The raw literals
// keep each doubled backslash as two characters; an ordinary literal would need four.
inline constexpr MenuEntry kOfflineRootMenu[] = {
    Menu(u"Configure"),
    Menu(u"Device_data"),
    Menu(u"Hart_specific"),
    DynamicValue(1, uR"(5D\\05\\0202\\KLT540_2:2501, 30: reference evaluates to Nothing)",
                 uR"(5D\\05\\0202\\KLT540_2:2501, 30: reference must evaluate to variables, menus, edit displays, or methods )"),
    DynamicValue(2, uR"(5D\\05\\0202\\KLT540_2:2502, 30: reference evaluates to Nothing)",
                 uR"(5D\\05\\0202\\KLT540_2:2502, 30: reference must evaluate to variables, menus, edit displays, or methods )"),
};

// The same four variables open kDeviceData. This list serves the menu UPLOAD_MENU_DTM and, through
// it, menu_Print_Offline. It is separate from kUploadVariables, which holds 18 settings for the
// menu upload_variables.
inline constexpr MenuEntry kUploadMenuDtm[] = {
    Var(u"tag"), Var(u"descriptor"), Var(u"message"), Var(u"date"),
};

// The host's connection settings: tag and polling address of the device (the
// address marked with qualifier 1), then the host's own availability times.
inline constexpr MenuEntry kConnectionMenu[] = {
    DtmMember(u"TAG"),
    DtmMember(u"ADDRESSNr", 1),
    Var(u"__KVX__DynAvailTime"),
    Var(u"__KVX__StaticAvailTime"),
    Var(u"__KVX__RefreshOnConnect"),
};

// The measured values are named directly instead of through DynamicValue, so no element index,
// qualifier or diagnostic lines are involved.
inline constexpr MenuEntry kMenuObserve[] = {
    Var(u"output_current"), Var(u"measured_parameter_1"), Var(u"measured_parameter_2"),
};

// The status variables count from 0 to 4, unlike relays and channels, which count from 1. The
// method in front needs the Method constructor.
inline constexpr MenuEntry kMenuDiagnosis[] = {
    Method(u"__KVX__ResetCCFMethod"), Var(u"device_status"),
    Var(u"xmtr_specific_status_0"), Var(u"xmtr_specific_status_1"), Var(u"xmtr_specific_status_2"),
    Var(u"xmtr_specific_status_3"), Var(u"xmtr_specific_status_4"),
};

// Seven direct variables gathered from other menus: for example, tag and software_revision are
// also in Device_data and diagnostic_code in Diagnostic. Their order here is independent of those
// lists.
inline constexpr MenuEntry kMenuHeader[] = {
    Var(u"device_type"),    Var(u"software_revision"), Var(u"tag"),           Var(u"measured_parameter_1"),
    Var(u"output_current"), Var(u"diagnostic_code"),   Var(u"write_protect"),
};

// A single reference to the Configure menu instead of a copy of its contents, so later changes to
// kConfigure or its submenus carry over without an edit here.
inline constexpr MenuEntry kMenuPrintOnline[] = {Menu(u"Configure")};
// Refers to UPLOAD_MENU_DTM, not upload_variables, so this menu leads to four identification
// variables and not to the 18 settings.
inline constexpr MenuEntry kMenuPrintOffline[] = {Menu(u"UPLOAD_MENU_DTM")};

// Both items are also listed in Diagnostic; the entries refer to them by name, so the two menus
// show the same variables.
inline constexpr MenuEntry kMenuReset[] = {Var(u"counter_reset"), Var(u"default_values")};

// A menu with one entry still needs an array, because MenuRow holds its entries as a span over
// storage that must outlive it.
inline constexpr MenuEntry kMenuLock[] = {Var(u"security_locking")};

// The same three methods, in the same order, close kDiagnostic.
inline constexpr MenuEntry kMenuSimulation[] = {Method(u"sim_level"), Method(u"sim_volume"), Method(u"sim_current")};

// --- The menu table, in registration and dispatch order ----------------------

inline constexpr MenuRow kMenus[] = {
    {.name = u"Main_function_1", .label = u"CALIBR.    CHAN 1|049GRUNDABGL. KAN. 1", .entries = kMainFunction1},
    {.name = u"Relais", .label = u"RELAYS|049RELAIS", .entries = kRelais},
    {.name = u"Linearization_1", .label = u"LINEARIZ.  CHAN 1|049LINEARIS.  KAN. 1", .entries = kLinearization1},
    {.name = u"Echo_parameter_1", .label = u"ECHO PARAM CHAN 1|049ECHO PARAM KAN. 1", .entries = kEchoParameter1},
    {.name = u"Main_function_2", .label = u"CALIBR.    CHAN 2|049GRUNDABGL. KAN. 2", .entries = kMainFunction2},
    {.name = u"Linearization_2", .label = u"LINEARIZ.  CHAN 2|049LINEARIS.  KAN. 2", .entries = kLinearization2},
    {.name = u"Echo_parameter_2", .label = u"ECHO PARAM CHAN 2|049ECHO PARAM KAN. 2", .entries = kEchoParameter2},
    {.name = u"service_lvl_0", .label = u"SERVICE 0|049SERVICE 0", .entries = kServiceLvl0},
    {.name = u"service_lvl_1", .label = u"SERVICE 1|049SERVICE 1", .entries = kServiceLvl1},
    {.name = u"service_lvl_2", .label = u"SERVICE 2|049SERVICE 2", .entries = kServiceLvl2},
    {.name = u"service_lvl_3", .label = u"SERVICE 3|049SERVICE 3", .entries = kServiceLvl3},
    {.name = u"service_lvl_4", .label = u"SERVICE 4|049SERVICE 4", .entries = kServiceLvl4},
    {.name = u"service_lvl_5", .label = u"SERVICE 5|049SERVICE 5", .entries = kServiceLvl5},
    {.name = u"service_lvl_6", .label = u"SERVICE 6|049SERVICE 6", .entries = kServiceLvl6},
    {.name = u"service_lvl_7", .label = u"SERVICE 7|049SERVICE 7", .entries = kServiceLvl7},
    {.name = u"Service", .label = u"SERVICE|049SERVICE", .entries = kService},
    {.name = u"Configuration", .label = u"BASIC CONFIG|049BETRIEBSPARAMETER", .entries = kConfiguration},
    {.name = u"Diagnostic", .label = u"SERVICE/SIMULATE |049SERVICE/SIMULAT.", .entries = kDiagnostic},
    {.name = u"Setup", .label = u"SETUP|049SETUP", .entries = kSetup},
    {.name = u"Configure", .label = u"MATRIX GROUP SEL.|049MATRIXGRUPPENWAHL", .entries = kConfigure},
    {.name = u"hot_key", .label = u"HotKey", .entries = kHotKey},
    {.name = u"Device_data", .label = u"DEVICE DATA|049GERAETEDATEN", .entries = kDeviceData},
    {.name = u"Hart_specific", .label = u"HART OUTPUT|049HART AUSGANG", .entries = kHartSpecific},
    // The upload menu's label is seven blanks, not empty.
    {.name = u"upload_variables", .label = u"       ", .entries = kUploadVariables},
    {.name = u"root_menu", .label = u"Online|fr|Exploitation|de|Online|kt|onnrainn", .entries = kRootMenu},
    {.name = u"offline_root_menu", .label = u"Offline", .entries = kOfflineRootMenu},
    {.name = u"UPLOAD_MENU_DTM", .label = u"Offline", .entries = kUploadMenuDtm},
    {.name = u"__KVX__connection_menu", .label = u"Communication|de|Kommunikation", .entries = kConnectionMenu},
    {.name = u"menu_Observe", .label = u"Observe", .entries = kMenuObserve},
    {.name = u"menu_Diagnosis", .label = u"Diagnosis", .entries = kMenuDiagnosis},
    {.name = u"menu_Header", .label = u"Header", .entries = kMenuHeader},
    // The print menus carry no label: the host keeps its own.
    {.name = u"menu_Print_Online", .label = std::nullopt, .entries = kMenuPrintOnline},
    {.name = u"menu_Print_Offline", .label = std::nullopt, .entries = kMenuPrintOffline},
    {.name = u"menu_Reset", .label = u"Reset", .entries = kMenuReset},
    {.name = u"menu_Lock", .label = u"|en|UN-/LOCKING|de|ENT/VERRIEGELUNG|fr|VER/DEVEROUIL.|it|BLOCCO/SBLOCCO",
     .entries = kMenuLock},
    {.name = u"menu_Simulation", .label = u"Simulation", .entries = kMenuSimulation},
};

// Counted from kMenus by the compiler, so it also sizes the name array below and cannot drift from
// the table.
inline constexpr std::size_t kMenuCount = std::size(kMenus);
// Adding or removing a menu breaks the build until this number is changed, which makes such a
// change deliberate.
static_assert(kMenuCount == 36);

// The lambda runs at compile time and copies the names from the rows, so a name and its row share
// one index: position 19 is Configure in both. Reordering kMenus moves the names with it. The
// copies are views of the same literals, not new strings.
inline constexpr auto kMenuNames = [] {
    std::array<std::u16string_view, kMenuCount> names{};
    for (std::size_t i = 0; i < kMenuCount; ++i) names[i] = kMenus[i].name;
    return names;
}();

// Compares each pair once, which for 36 names is at most 630 comparisons, all done during
// compilation. The comparison is exact, so names differing in case count as different. An empty
// list or a single name is unique.
constexpr bool UniqueNames(std::span<const std::u16string_view> names) {
    // The inner loop starts at i + 1: starting at i would compare a name with itself and reject
    // every list that is not empty.
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t j = i + 1; j < names.size(); ++j)
            if (names[i] == names[j]) return false;
    return true;
}
// Labels are not checked and may repeat: offline_root_menu and UPLOAD_MENU_DTM are both labelled
// Offline. Two rows with the same name, however, could not be told apart when a menu is selected
// by it.
static_assert(UniqueNames(kMenuNames), "menu names must be unique for name dispatch");

// The diagnostic lines are constants of their source position; they always
// name the second description file with doubled separators.
constexpr bool SiteLinesPresent() {
    // Direct and collection entries pass at the first condition; the four DynamicValue entries in
    // the two root menus are the ones tested. The tests also catch swapped arguments: the
    // `nothing` line would then sit in `kind` and end in "Nothing" instead of "methods ". The
    // blank after "methods" is part of the text, so trimming it fails the check, as does a `site`
    // left empty.
    for (const MenuRow& row : kMenus)
        for (const MenuEntry& e : row.entries)
            if (e.reach == Reach::ArrayMember &&
                (!e.site.nothing.starts_with(uR"(5D\\05\\0202\\KLT540_2:)") || !e.site.kind.ends_with(u"methods ")))
                return false;
    // Also the result when no entry goes through an array, since there is then nothing to test.
    return true;
}
// Evaluated while compiling, so a malformed diagnostic line stops the build instead of appearing
// at run time.
static_assert(SiteLinesPresent());

}  // namespace kvx::model::presentation::menus
