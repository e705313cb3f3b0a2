// Run-time rules and validity conditions of the instrument's variables.
//
// Every function reads its controlling variables through the kernel at the
// moment it runs (a new item reference, the kernel's Variable lookup, then
// Value), so the host sees one lookup per read and nothing is cached. Values
// are compared with 16-bit constants the way an automation client compares
// them (empty equals 0).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/host.hpp"
#include "model/variables/var_row.hpp"

namespace kvx::model::variables::rules {

// The current value of a variable, looked up afresh through the kernel.
host::Variant ReadValue(const Call& call, std::u16string_view name);

// Display and edit formats by the chosen number of decimals of a channel.
TextView DistanceFormat1(const Call& call);  // disp_format_dist_1
TextView DistanceFormat2(const Call& call);  // disp_format_dist_2
TextView VolumeFormat1(const Call& call);    // disp_format_vol_1
TextView VolumeFormat2(const Call& call);    // disp_format_vol_2

// Bounds in metres or feet by select_distance_unit (44 is feet).
host::Variant DistanceMax(const Call& call);  // 80 m or 262.47 ft
host::Variant DistanceMin(const Call& call);  // -6 m or -19.696 ft

// Largest empty distance the fitted sensor of a channel measures.
host::Variant EmptyCalibrationMax1(const Call& call);  // sensor_type_1
host::Variant EmptyCalibrationMax2(const Call& call);  // sensor_type_2

// Entries offered in the current operating mode: the single-channel modes
// (LEVEL and FLOW) offer only what concerns channel 1.
std::span<const EnumEntry> LimitSwitchEntries(const Call& call);
std::span<const EnumEntry> TempSensorEntries(const Call& call);

// Validity conditions ---------------------------------------------------------
// Each comparison reads its controlling variable anew; every comparison of a
// condition is made (in the order written), then the results are combined.

bool Channel2Active(const Call& call);             // operating_mode none of 0, 2, 7
bool Channel2ActiveAndLinear2(const Call& call);   // ... and type_of_lin_2 is 0
bool Linear1(const Call& call);                    // type_of_lin_1 is 0
bool Cylinder1Modes(const Call& call);             // operating_mode 0 or 1
bool Cylinder2Modes(const Call& call);             // operating_mode none of 0, 2, 6, 7
bool FlowModes(const Call& call);                  // operating_mode 2, 3 or 9
bool SimulationModes(const Call& call);            // operating_mode 7 or 8
bool BackUpWaterMode(const Call& call);            // operating_mode 9
bool Channel2Inactive(const Call& call);           // operating_mode 0, 2 or 7

// Relay k is fitted (bit k-1 of relay_exist_mask) and chosen in relay_select.
bool RelayFittedAndSelected(const Call& call, std::int16_t relay);
template <std::int16_t Relay>
bool RelayValid(const Call& call) {
    return RelayFittedAndSelected(call, Relay);
}

// Sensor table n (1 to 19) of a channel is the one its selector shows
// (selector_array_index_1 or _2 equals n - 1).
bool SensorTableSelected(const Call& call, int channel, std::int16_t table);
template <int Channel, std::int16_t Table>
bool SensorTableValid(const Call& call) {
    return SensorTableSelected(call, Channel, Table);
}

}  // namespace kvx::model::variables::rules
