/*
 * Maps a command number to a fixed table that says how each item of its reply reads. Four small
 * builders fill the rows, so that a row states only what differs from a plain item, and ReplyItems
 * picks the table. Values find their unit by position within the same table, so inserting,
 * removing or reordering rows means renumbering the InUnitOf rows that refer to them.
 */
#include "hart/universal.hpp"

namespace kvx::hart::universal {

namespace {

constexpr ReplyItem Plain(std::string_view label) { return {label, Reads::Plain, CommonTable::None, -1, {}}; }
constexpr ReplyItem Code(std::string_view label, CommonTable table) { return {label, Reads::Code, table, -1, {}}; }
// `unitItem` counts from 0 in the same table and should point at a row made by Code with the Units
// table; the other builders store -1, meaning no such row.
constexpr ReplyItem InUnitOf(std::string_view label, int unitItem) {
    return {label, Reads::ValueInUnit, CommonTable::None, unitItem, {}};
}
constexpr ReplyItem Fixed(std::string_view label, std::string_view unit) {
    return {label, Reads::FixedUnit, CommonTable::None, -1, unit};
}

// Commands 0 and 11: the identity.
constexpr ReplyItem kIdentity[] = {
    Code("Manufacturer identification code", CommonTable::Manufacturer),
    Plain("Device type code"),
    Plain("Number of request preambles"),
    Plain("Universal command revision"),
    Plain("Device revision"),
    Plain("Software revision"),
    Plain("Hardware revision"),
    Plain("Physical signaling code"),
    Plain("Device flags"),
    Plain("Device identification number"),
};

constexpr ReplyItem kPrimaryVariable[] = {
    Code("Primary variable units", CommonTable::Units),
    InUnitOf("Primary variable", 0),
};

constexpr ReplyItem kCurrentAndPercent[] = {
    Fixed("Loop current", "mA"),
    Fixed("Percent of range", "%"),
};

// Each value takes its unit from the row just before it: "Tertiary variable" is row 6 and refers
// to row 5. The loop current at row 0 shifts the numbers by one against kPrimaryVariable, where
// the unit is row 0.
constexpr ReplyItem kDynamicVariables[] = {
    Fixed("Loop current", "mA"),
    Code("Primary variable units", CommonTable::Units),
    InUnitOf("Primary variable", 1),
    Code("Secondary variable units", CommonTable::Units),
    InUnitOf("Secondary variable", 3),
    Code("Tertiary variable units", CommonTable::Units),
    InUnitOf("Tertiary variable", 5),
    Code("Quaternary variable units", CommonTable::Units),
    InUnitOf("Quaternary variable", 7),
};

constexpr ReplyItem kMessage[] = {Plain("Message")};

constexpr ReplyItem kTagDescriptorDate[] = {Plain("Tag"), Plain("Descriptor"), Plain("Date")};

// The two limits and the span share one unit code, row 1, so all three refer to it.
constexpr ReplyItem kSensorInfo[] = {
    Plain("Transducer serial number"),
    Code("Transducer limits and minimum span units", CommonTable::Units),
    InUnitOf("Upper transducer limit", 1),
    InUnitOf("Lower transducer limit", 1),
    InUnitOf("Minimum span", 1),
};

constexpr ReplyItem kOutputInfo[] = {
    Code("Alarm selection code", CommonTable::AlarmSelection),
    Code("Transfer function code", CommonTable::TransferFunction),
    Code("Range values units", CommonTable::Units),
    InUnitOf("Upper range value", 2),
    InUnitOf("Lower range value", 2),
    Fixed("Damping value", "s"),
    Code("Write protect code", CommonTable::WriteProtect),
    Code("Private label distributor code", CommonTable::Manufacturer),
};

constexpr ReplyItem kFinalAssemblyNumber[] = {Plain("Final assembly number")};

constexpr ReplyItem kLongTag[] = {Plain("Long tag")};

}  // namespace

// The spans view constexpr arrays at namespace scope, so a caller may keep one for as long as the
// program runs. Commands whose replies have the same items share a table, as 12 and 17 do.
std::span<const ReplyItem> ReplyItems(std::int32_t command) {
    switch (command) {
        case 0:
        case 11: return kIdentity;
        case 1: return kPrimaryVariable;
        case 2: return kCurrentAndPercent;
        case 3: return kDynamicVariables;
        case 12:
        case 17: return kMessage;
        case 13:
        case 18: return kTagDescriptorDate;
        case 14: return kSensorInfo;
        case 15: return kOutputInfo;
        case 16:
        case 19: return kFinalAssemblyNumber;
        case 20:
        case 22: return kLongTag;
        default: return {};
    }
}

}  // namespace kvx::hart::universal
