/*
 * Maps a numeric unit code to the scale that converts between the shown unit and the internal unit
 * of its quantity. A constant table holds one row per code, built from a few base conversion
 * factors, and ScaleOfUnit searches it. The caller passes the scale found to ToInternal or
 * ToShown. Nothing here changes at run time.
 */
#include "instrument/units.hpp"

namespace kvx::instrument {

namespace {

// In metres.
constexpr double kFoot = 0.3048, kInch = 0.0254;
// In cubic metres, as are the cubic foot and the barrel below. The barrel is 42 US gallons: 42 *
// 0.003785411784 = 0.158987294928.
constexpr double kUsGallon = 3.785411784e-3, kImperialGallon = 4.54609e-3, kLitre = 1e-3;
constexpr double kCubicFoot = 0.028316846592, kBarrel = 0.158987294928;
// In seconds; dividing a volume by one of these gives a flow in cubic metres a second.
constexpr double kMinute = 60, kHour = 3600, kDay = 86400;

struct Row {
    std::int32_t code;
    UnitScale scale;
};

// Factors must stay nonzero, since ToShown divides by them. Fahrenheit shows both parts at work:
// 212 * 5/9 + 459.67 * 5/9 = 117.78 + 255.37 = 373.15 kelvin. For code 16, 100 shown becomes 100 *
// 0.003785411784 / 60, about 0.00631 cubic metres a second.
constexpr Row kUnits[] = {
    // Temperature
    {32, {Quantity::Temperature, 1, 273.15}},                      // degrees Celsius
    {33, {Quantity::Temperature, 5.0 / 9.0, 459.67 * 5.0 / 9.0}},  // degrees Fahrenheit
    {34, {Quantity::Temperature, 5.0 / 9.0, 0}},                   // degrees Rankine
    {35, {Quantity::Temperature, 1, 0}},                           // kelvin
    // Volume flow
    {15, {Quantity::VolumeFlow, kCubicFoot / kMinute, 0}},
    {16, {Quantity::VolumeFlow, kUsGallon / kMinute, 0}},
    {17, {Quantity::VolumeFlow, kLitre / kMinute, 0}},
    {18, {Quantity::VolumeFlow, kImperialGallon / kMinute, 0}},
    {19, {Quantity::VolumeFlow, 1 / kHour, 0}},
    {22, {Quantity::VolumeFlow, kUsGallon, 0}},
    {23, {Quantity::VolumeFlow, 1e6 * kUsGallon / kDay, 0}},
    {24, {Quantity::VolumeFlow, kLitre, 0}},
    {25, {Quantity::VolumeFlow, 1e6 * kLitre / kDay, 0}},
    {26, {Quantity::VolumeFlow, kCubicFoot, 0}},
    {27, {Quantity::VolumeFlow, kCubicFoot / kDay, 0}},
    {28, {Quantity::VolumeFlow, 1, 0}},
    {29, {Quantity::VolumeFlow, 1 / kDay, 0}},
    {30, {Quantity::VolumeFlow, kImperialGallon / kHour, 0}},
    {31, {Quantity::VolumeFlow, kImperialGallon / kDay, 0}},
    {130, {Quantity::VolumeFlow, kCubicFoot / kHour, 0}},
    {131, {Quantity::VolumeFlow, 1 / kMinute, 0}},
    {132, {Quantity::VolumeFlow, kBarrel, 0}},
    {133, {Quantity::VolumeFlow, kBarrel / kMinute, 0}},
    {134, {Quantity::VolumeFlow, kBarrel / kHour, 0}},
    {135, {Quantity::VolumeFlow, kBarrel / kDay, 0}},
    {136, {Quantity::VolumeFlow, kUsGallon / kHour, 0}},
    {137, {Quantity::VolumeFlow, kImperialGallon, 0}},
    {138, {Quantity::VolumeFlow, kLitre / kHour, 0}},
    {235, {Quantity::VolumeFlow, kUsGallon / kDay, 0}},
    // Volume
    {40, {Quantity::Volume, kUsGallon, 0}},
    {41, {Quantity::Volume, kLitre, 0}},
    {42, {Quantity::Volume, kImperialGallon, 0}},
    {43, {Quantity::Volume, 1, 0}},
    {46, {Quantity::Volume, kBarrel, 0}},
    {112, {Quantity::Volume, kCubicFoot, 0}},
    {113, {Quantity::Volume, kInch * kInch * kInch, 0}},
    // Length
    {44, {Quantity::Length, kFoot, 0}},
    {45, {Quantity::Length, 1, 0}},
    {47, {Quantity::Length, kInch, 0}},
    {48, {Quantity::Length, 0.01, 0}},
    {49, {Quantity::Length, 0.001, 0}},
};

}  // namespace

// Searches from the top and returns the first match, so a second row with the same code would have
// no effect. An unlisted code gives nullopt, which the caller must test before converting.
std::optional<UnitScale> ScaleOfUnit(std::int32_t code) {
    for (const auto& row : kUnits) {
        if (row.code == code) return row.scale;
    }
    return std::nullopt;
}

}  // namespace kvx::instrument
