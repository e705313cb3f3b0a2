/*
 * Turns the current values of controlling variables into formats, bounds, entry lists and
 * yes-or-no validity answers. All reads go through ReadValue, and Equals and ModeIsAnyOf build the
 * comparisons on top of it. The helpers in the unnamed namespace hold the shared logic, while the
 * exported functions bind it to one channel's variable names or to one list of modes. No values
 * read are kept between calls, so the number and order of reads is part of the behaviour:
 * conditions store their results in locals before combining them, because a bare && or || would
 * skip reads.
 */
#include "model/variables/rules.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "model/variables/device_enums.hpp"
#include "support/items.hpp"

namespace kvx::model::variables::rules {

namespace {

// The value of select_distance_unit that selects feet; any other value, including an empty one,
// gives the metric bounds.
constexpr std::int16_t kUnitFeet = 44;

// One call is one lookup. Because empty compares equal to 0, a test against 0 also holds for a
// variable that has no value yet.
bool Equals(const Call& call, std::u16string_view name, std::int16_t constant) {
    return host::equalsConstant(ReadValue(call, name), constant);
}

// operating_mode equals one of the modes: one fresh read per mode, every
// comparison made.
bool ModeIsAnyOf(const Call& call, std::initializer_list<std::int16_t> modes) {
    // Collects the result without leaving the loop early, so the number of reads depends on the
    // list alone and not on the mode.
    bool any = false;
    for (std::int16_t mode : modes) {
        // Kept in its own statement ahead of the ||. With {0, 2, 7} and mode 0 the first
        // comparison already decides the answer, yet three reads are still made; folding the call
        // into the next line would cut them to one.
        bool equal = Equals(call, u"operating_mode", mode);
        any = any || equal;
    }
    return any;
}

// A value as a whole number the way an automation client converts it for a
// bitwise operation (rounding half to even); 0 for what is no number and for
// a number no 32-bit integer can hold (no relay mask is that large).
std::int64_t WholeNumber(const host::Variant& value) {
    // Stays unused unless toNumber reports success.
    double number = 0;
    // NaN has to be stopped here, since both range comparisons below are false for it and it would
    // reach the integer cast.
    if (!value.toNumber(number) || !std::isfinite(number)) return 0;
    // nearbyint follows the current rounding mode, which by default takes halves to the even
    // neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    const double rounded = std::nearbyint(number);
    // The range is tested after rounding, so 2147483647.4 still passes as 2147483647, while
    // 2147483647.5 rounds up to 2147483648 and gives 0.
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return 0;
    return static_cast<std::int64_t>(rounded);
}

// Reads the control once and compares that value with the entries in table order; the first match
// wins. An entry's description serves as the format string itself, so editing such a text in
// kDistanceFormats changes how numbers are shown.
TextView DistanceFormat(const Call& call, std::u16string_view control) {
    const host::Variant value = ReadValue(call, control);
    for (const EnumEntry& format : enums::kDistanceFormats) {
        if (host::equalsConstant(value, static_cast<std::int16_t>(format.value))) return format.description;
    }
    // Two decimals when the value matches no entry. The literal has static storage, so the
    // returned view stays valid.
    return u"6.2f";
}

// Works like DistanceFormat but searches kVolumeFormats, so the two kinds of quantity can offer
// different formats.
TextView VolumeFormat(const Call& call, std::u16string_view control) {
    const host::Variant value = ReadValue(call, control);
    for (const EnumEntry& format : enums::kVolumeFormats) {
        if (host::equalsConstant(value, static_cast<std::int16_t>(format.value))) return format.description;
    }
    return u"6.2f";
}

// Largest empty distance by sensor type, in metres and in feet.
struct SensorRange {
    // One row of the lookup. Both bounds are stored rather than converted at run time, whole
    // numbers as 16-bit integers and fractional ones as doubles, so the type of the result varies
    // with the row and the unit.
    std::int16_t sensorType;
    host::Variant metres;
    host::Variant feet;
};

// Makes two reads, the sensor type first and then the unit. Sensor type 82 gives 30 in metres and
// 98 when the unit is 44.
host::Variant EmptyCalibrationMax(const Call& call, std::u16string_view sensorControl) {
    // Built on the first call and shared by both channels; the caller receives a copy of the
    // chosen bound.
    static const SensorRange kRanges[] = {
        {79, host::Variant::i2(70), host::Variant::r8(229.66)},
        {80, host::Variant::i2(10), host::Variant::i2(33)},
        {81, host::Variant::i2(15), host::Variant::i2(49)},
        {82, host::Variant::i2(30), host::Variant::i2(98)},
        {83, host::Variant::i2(40), host::Variant::i2(131)},
        {84, host::Variant::i2(50), host::Variant::i2(164)},
        {85, host::Variant::i2(60), host::Variant::r8(196.86)},
        {86, host::Variant::i2(70), host::Variant::r8(229.66)},
        {87, host::Variant::i2(10), host::Variant::i2(33)},
        {88, host::Variant::i2(15), host::Variant::i2(49)},
    };
    // Used when no row matches. It carries the largest bounds of the table, 70 m and 229.66 ft, so
    // an unlisted sensor type does not narrow the range. Its type 0 is never compared.
    static const SensorRange kUnknownSensor = {0, host::Variant::i2(70), host::Variant::r8(229.66)};

    const host::Variant sensorType = ReadValue(call, sensorControl);
    // Starting at the fallback means the pointer is valid even when the loop finds nothing.
    const SensorRange* range = &kUnknownSensor;
    for (const SensorRange& candidate : kRanges) {
        if (host::equalsConstant(sensorType, candidate.sensorType)) {
            range = &candidate;
            break;
        }
    }
    // The unit is read whether or not the sensor type was found, which keeps the reads the same
    // for every type.
    return Equals(call, u"select_distance_unit", kUnitFeet) ? range->feet : range->metres;
}

// LEVEL (0) or FLOW (2): one read of the mode decides the list of entries.
bool SingleChannelMode(const Call& call) {
    // Unlike ModeIsAnyOf, both comparisons use this one value, so the || below can skip a
    // comparison but not a read. An empty mode counts as 0 and therefore as single-channel.
    const host::Variant mode = ReadValue(call, u"operating_mode");
    return host::equalsConstant(mode, 0) || host::equalsConstant(mode, 2);
}

}  // namespace

// Every rule in this namespace gets its values here. The kernel pointer is dereferenced at once,
// so a Call must carry its kernel before any rule runs.
host::Variant ReadValue(const Call& call, std::u16string_view name) {
    auto variable = call.kernel->Variable(support::MakeItemRef(name, host::kKindVariable));
    return variable->Value();
}

// These four wrappers fix the control variable's name, leaving a function that needs nothing but
// the Call.
TextView DistanceFormat1(const Call& call) { return DistanceFormat(call, u"disp_format_dist_1"); }
TextView DistanceFormat2(const Call& call) { return DistanceFormat(call, u"disp_format_dist_2"); }
TextView VolumeFormat1(const Call& call) { return VolumeFormat(call, u"disp_format_vol_1"); }
TextView VolumeFormat2(const Call& call) { return VolumeFormat(call, u"disp_format_vol_2"); }

// The result is a double in feet and a 16-bit integer in metres, so users of the bound must accept
// both types.
host::Variant DistanceMax(const Call& call) {
    if (Equals(call, u"select_distance_unit", kUnitFeet)) return host::Variant::r8(262.47);
    return host::Variant::i2(80);
}

// Both lower bounds lie below zero, so negative distances are within range; the type follows the
// unit as in DistanceMax.
host::Variant DistanceMin(const Call& call) {
    if (Equals(call, u"select_distance_unit", kUnitFeet)) return host::Variant::r8(-19.696);
    return host::Variant::i2(-6);
}

// The channels differ in the sensor variable alone; they share the range table and the distance
// unit.
host::Variant EmptyCalibrationMax1(const Call& call) { return EmptyCalibrationMax(call, u"sensor_type_1"); }
host::Variant EmptyCalibrationMax2(const Call& call) { return EmptyCalibrationMax(call, u"sensor_type_2"); }

// The mode is read once per call and the returned span refers to one of two existing lists, so
// nothing is copied or filtered.
std::span<const EnumEntry> LimitSwitchEntries(const Call& call) {
    if (SingleChannelMode(call)) return enums::kLimitSwitchesSingleChannel;
    return enums::kLimitSwitches;
}

std::span<const EnumEntry> TempSensorEntries(const Call& call) {
    if (SingleChannelMode(call)) return enums::kTempSensorsSingleChannel;
    return enums::kTempSensors;
}

// Validity conditions ---------------------------------------------------------

bool Channel2Active(const Call& call) { return !ModeIsAnyOf(call, {0, 2, 7}); }

// Makes four reads every time, three of the mode and one of type_of_lin_2. Writing the two tests
// directly around && would drop the last read whenever channel 2 is inactive.
bool Channel2ActiveAndLinear2(const Call& call) {
    const bool active = Channel2Active(call);
    const bool linear = Equals(call, u"type_of_lin_2", 0);
    return active && linear;
}

bool Linear1(const Call& call) { return Equals(call, u"type_of_lin_1", 0); }
bool Cylinder1Modes(const Call& call) { return ModeIsAnyOf(call, {0, 1}); }
// Stricter than Channel2Active by one mode: in mode 6 channel 2 is active, but its cylinder
// settings are not valid.
bool Cylinder2Modes(const Call& call) { return !ModeIsAnyOf(call, {0, 2, 6, 7}); }
bool FlowModes(const Call& call) { return ModeIsAnyOf(call, {2, 3, 9}); }
// Mode 7 also counts as Channel2Inactive, whereas mode 8 leaves channel 2 active.
bool SimulationModes(const Call& call) { return ModeIsAnyOf(call, {7, 8}); }
bool BackUpWaterMode(const Call& call) { return ModeIsAnyOf(call, {9}); }
// The exact opposite of Channel2Active for the same mode, written with its own list; a mode added
// to one must be added to the other.
bool Channel2Inactive(const Call& call) { return ModeIsAnyOf(call, {0, 2, 7}); }

// The relay number must be at least 1, because it is reduced by one to form the shift. With
// relay_exist_mask 5, bits 0 and 2 are set: relay 3 tests 4 and is fitted, relay 2 tests 2 and is
// not.
bool RelayFittedAndSelected(const Call& call, std::int16_t relay) {
    const std::int64_t mask = std::int64_t{1} << (relay - 1);
    // A mask that is not a usable number reads as 0, so no relay counts as fitted. A negative one
    // keeps its sign in 64 bits, so -1 has every relay's bit set.
    const bool fitted = (WholeNumber(ReadValue(call, u"relay_exist_mask")) & mask) != 0;
    // Read even when the relay is not fitted, so the host sees both lookups in either case.
    const bool selected = Equals(call, u"relay_select", relay);
    return fitted && selected;
}

// Any channel other than 1 uses the second selector. Table 1 is compared with 0, so it is also the
// one shown while the selector is empty.
bool SensorTableSelected(const Call& call, int channel, std::int16_t table) {
    const std::u16string_view selector = channel == 1 ? u"selector_array_index_1" : u"selector_array_index_2";
    return Equals(call, selector, static_cast<std::int16_t>(table - 1));
}

}  // namespace kvx::model::variables::rules
