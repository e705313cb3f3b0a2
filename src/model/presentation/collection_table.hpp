// The collection table: one row per collection (optional label, members in
// list order), in registration and dispatch order, and the collections'
// names in the same order, which the host registers and selects a collection
// by.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kvx::model::presentation::collections {

// ComputeCollectionAttrs in collections.cpp turns a row into one DDLCollectionMember, and
// `variable` goes into an item reference of kind variable, so a row cannot point at a menu or a
// method. The fields are views and own no text; the string literals used below live for the whole
// program, while a view of a temporary string would dangle.
struct MemberRow {
    std::u16string_view name;         // the key under which the host finds the member
    // Item name of the variable behind the member. Several rows of one collection may name the
    // same variable, but the member name is what tells them apart.
    std::u16string_view variable;
    // An empty text is still handed to SetDescription, unlike an absent collection label, for
    // which the setter is skipped.
    std::u16string_view description;  // may be empty
};

// `members` borrows one of the constexpr arrays below, so the order of that array becomes the
// order in which members are added to the host's list.
struct CollectionRow {
    std::u16string_view name;
    // With nullopt, ComputeCollectionAttrs makes no SetLabel call; a present but empty label would
    // still make one.
    std::optional<std::u16string_view> label;  // set only on the two level collections
    std::span<const MemberRow> members;
};

// --- The relays: identical apart from the relay number ----------------------

inline constexpr std::u16string_view kDescRelayFunction = u"FUNCTION  |049FUNKTION";
// The blanks before the bar are part of the text: in the four relay descriptions the first part is
// ten characters wide, here nine letters and signs plus one blank, so keep the padding when
// rewording.
inline constexpr std::u16string_view kDescSwitchOn = u"SWITCH-ON |049EINSCHALTP.";
inline constexpr std::u16string_view kDescSwitchOff = u"SWITCH-OFF|049AUSSCHALTP.";
inline constexpr std::u16string_view kDescCyclic = u"ALTERN.   |049ALTERN.";

// The member names are shared by the five relay arrays and the trailing digit of the variable
// carries the relay number. LIMIT_SWITCH_ON thus leads to limit_switch_on_1 in relay_1 and to
// limit_switch_on_3 in relay_3. A member added here belongs in the other four arrays too, or the
// relays stop being interchangeable.
inline constexpr MemberRow kRelay1[] = {
    {u"RELAY_FUNCTION", u"relay_function_1", kDescRelayFunction},
    {u"LIMIT_SWITCH_ON", u"limit_switch_on_1", kDescSwitchOn},
    {u"LIMIT_SWITCH_OFF", u"limit_switch_off_1", kDescSwitchOff},
    {u"CYCLIC_FUNCTION", u"cyclic_function_1", kDescCyclic},
};

inline constexpr MemberRow kRelay2[] = {
    {u"RELAY_FUNCTION", u"relay_function_2", kDescRelayFunction},
    {u"LIMIT_SWITCH_ON", u"limit_switch_on_2", kDescSwitchOn},
    {u"LIMIT_SWITCH_OFF", u"limit_switch_off_2", kDescSwitchOff},
    {u"CYCLIC_FUNCTION", u"cyclic_function_2", kDescCyclic},
};

// The digit has to change in all four variable names; one left at another number would still
// compile and would tie this relay to that relay's parameter.
inline constexpr MemberRow kRelay3[] = {
    {u"RELAY_FUNCTION", u"relay_function_3", kDescRelayFunction},
    {u"LIMIT_SWITCH_ON", u"limit_switch_on_3", kDescSwitchOn},
    {u"LIMIT_SWITCH_OFF", u"limit_switch_off_3", kDescSwitchOff},
    {u"CYCLIC_FUNCTION", u"cyclic_function_3", kDescCyclic},
};

inline constexpr MemberRow kRelay4[] = {
    {u"RELAY_FUNCTION", u"relay_function_4", kDescRelayFunction},
    {u"LIMIT_SWITCH_ON", u"limit_switch_on_4", kDescSwitchOn},
    {u"LIMIT_SWITCH_OFF", u"limit_switch_off_4", kDescSwitchOff},
    {u"CYCLIC_FUNCTION", u"cyclic_function_4", kDescCyclic},
};

inline constexpr MemberRow kRelay5[] = {
    {u"RELAY_FUNCTION", u"relay_function_5", kDescRelayFunction},
    {u"LIMIT_SWITCH_ON", u"limit_switch_on_5", kDescSwitchOn},
    {u"LIMIT_SWITCH_OFF", u"limit_switch_off_5", kDescSwitchOff},
    {u"CYCLIC_FUNCTION", u"cyclic_function_5", kDescCyclic},
};

// --- The dynamic variables: primary (level 1) and secondary (level 2) -------

inline constexpr std::u16string_view kLevelLabel = u"Lvl|fr|Niveau|de|Füllstand|kt|reberu";

// The first part carries no language code; after it, codes and texts alternate between the bars.
// RANGE_UNITS and DIGITAL_UNITS can share a variable, so their separate descriptions keep them
// distinguishable.
inline constexpr std::u16string_view kDescRangeUnits = u"Rnge unit|fr|Unité échelle|de|Einheit|kt|rennzi tanni";
inline constexpr std::u16string_view kDescDigitalUnits = u"Unit|fr|Unité phys|de|Phys.Einheit|kt|tanni";
inline constexpr std::u16string_view kDescAnalogValue = u"AO|fr|AO|de|Analogausgang|kt|.b.AO.e.";
inline constexpr std::u16string_view kDescPercentRange = u"% rnge|fr|% éch|de|% Meßspanne|kt|% rennzi";
inline constexpr std::u16string_view kDescSensorUnits = u"Snsr unit|fr|Unité capt|de|Sensoreinheit|kt|sennsa-rimiltuto";
inline constexpr std::u16string_view kDescUpperSensorLimit = u"USL|fr|MaxG|de|Ob.Meßb.grenze|kt|.b.USL.e.";
inline constexpr std::u16string_view kDescLowerSensorLimit = u"LSL|fr|MinG|de|Unt.Meßb.grenze|kt|.b.LSL.e.";
inline constexpr std::u16string_view kDescMinimumSpan = u"Min span|fr|EMR mini|de|Min.Meßspanne|kt|saisyou supann";
inline constexpr std::u16string_view kDescSensorSerialNumber =
    u"Snsr s/n|fr|N° série capt|de|Sensor Seriennr.|kt|sennsa- .b.S/N.e.";
inline constexpr std::u16string_view kDescAlarmCode = u"AO Alrm typ|fr|Type al SA|de|An.ausg.Alarmtyp|kt|.b.AO .e.ara-mutaipu";
inline constexpr std::u16string_view kDescTransferFunction = u"Xfer fnctn|fr|Fonct tr|de|Uebertr.funkt.|kt|dennsou taipu";
inline constexpr std::u16string_view kDescUpperRangeValue = u"URV|fr|VHE|de|Meßende|kt|.b.URV.e.";
inline constexpr std::u16string_view kDescLowerRangeValue = u"LRV|fr|VBE|de|Meßanfang|kt|.b.LRV.e.";
inline constexpr std::u16string_view kDescDampingValue = u"Damp|fr|Amort|de|Dämpfung|kt|dannpinngu";

// RANGE_UNITS and DIGITAL_UNITS both lead to all_units, while SENSOR_UNITS has its own variable.
// DIGITAL_VALUE is also the member name that DynamicValue in menu_table.hpp asks for, so check
// that use before renaming it.
inline constexpr MemberRow kVarCollectionLevel1[] = {
    {u"RANGE_UNITS", u"all_units", kDescRangeUnits},
    {u"DIGITAL_UNITS", u"all_units", kDescDigitalUnits},
    {u"DIGITAL_VALUE", u"measured_parameter_1", u""},
    {u"ANALOG_VALUE", u"output_current", kDescAnalogValue},
    {u"PERCENT_RANGE", u"percent_range", kDescPercentRange},
    {u"SENSOR_UNITS", u"select_distance_unit", kDescSensorUnits},
    {u"UPPER_SENSOR_LIMIT", u"sensor_upper_limit", kDescUpperSensorLimit},
    {u"LOWER_SENSOR_LIMIT", u"sensor_lower_limit", kDescLowerSensorLimit},
    {u"MINIMUM_SPAN", u"sensor_minimum_span", kDescMinimumSpan},
    {u"SENSOR_SERIAL_NUMBER", u"sensor_serial_number", kDescSensorSerialNumber},
    {u"ALARM_CODE", u"safety_alarm_1", kDescAlarmCode},
    {u"TRANSFER_FUNCTION", u"output_transfer_function", kDescTransferFunction},
    {u"UPPER_RANGE_VALUE", u"scaling_full_1", kDescUpperRangeValue},
    {u"LOWER_RANGE_VALUE", u"scaling_empty_1", kDescLowerRangeValue},
    {u"DAMPING_VALUE", u"output_damping_1", kDescDampingValue},
};

// The secondary variable has no analog output and no sensor of its own.
inline constexpr MemberRow kVarCollectionLevel2[] = {
    {u"DIGITAL_UNITS", u"unit_after_lin_2", kDescDigitalUnits},
    {u"DIGITAL_VALUE", u"measured_parameter_2", u""},
    {u"ALARM_CODE", u"safety_alarm_2", kDescAlarmCode},
    {u"RANGE_UNITS", u"unit_after_lin_2", kDescRangeUnits},
    {u"UPPER_RANGE_VALUE", u"scaling_full_2", kDescUpperRangeValue},
    {u"LOWER_RANGE_VALUE", u"scaling_empty_2", kDescLowerRangeValue},
    {u"DAMPING_VALUE", u"output_damping_2", kDescDampingValue},
};

// --- The host's connection data: the device's tag and polling address ------

inline constexpr MemberRow kDtmData[] = {
    {u"TAG", u"tag", u""},
    {u"ADDRESSNr", u"polling_address", u""},
};

// --- The collection table, in registration and dispatch order ---------------

inline constexpr CollectionRow kCollections[] = {
    {.name = u"relay_1", .label = std::nullopt, .members = kRelay1},
    {.name = u"relay_2", .label = std::nullopt, .members = kRelay2},
    {.name = u"relay_3", .label = std::nullopt, .members = kRelay3},
    {.name = u"relay_4", .label = std::nullopt, .members = kRelay4},
    {.name = u"relay_5", .label = std::nullopt, .members = kRelay5},
    {.name = u"var_collection_level_1", .label = kLevelLabel, .members = kVarCollectionLevel1},
    {.name = u"var_collection_level_2", .label = kLevelLabel, .members = kVarCollectionLevel2},
    {.name = u"DTMData", .label = std::nullopt, .members = kDtmData},
};

// Taken from the table itself, so the bound check in ComputeCollectionAttrs follows the rows:
// indices 0 to 7 select a row, and 8 or more returns the object unchanged.
inline constexpr std::size_t kCollectionCount = std::size(kCollections);
// Stops the build when a row is added or dropped without this number being changed on purpose.
static_assert(kCollectionCount == 8);

// Built at compile time by a lambda that is called on the spot. Deriving the names from the rows
// keeps both in step: name 5 is var_collection_level_1 because row 5 is, and the same index is
// what ComputeCollectionAttrs uses to pick its row.
inline constexpr auto kCollectionNames = [] {
    std::array<std::u16string_view, kCollectionCount> names{};
    for (std::size_t i = 0; i < kCollectionCount; ++i) names[i] = kCollections[i].name;
    return names;
}();

}  // namespace kvx::model::presentation::collections
