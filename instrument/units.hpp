// Engineering units as the served instrument keeps them: every physical
// value in one internal unit per quantity (metre, cubic metre, cubic metre a
// second, kelvin), shown in the unit selected. The unit codes are those of
// the HART common tables; a code not listed here is shown as it is kept.
#pragma once

#include <cstdint>
#include <optional>

namespace kvx::instrument {

enum class Quantity : std::uint8_t { Length, Volume, VolumeFlow, Temperature };

// A unit as a scale of its quantity's internal unit: internal = shown *
// factor + offset.
struct UnitScale {
    Quantity quantity;
    double factor = 1;
    double offset = 0;
};

std::optional<UnitScale> ScaleOfUnit(std::int32_t code);

inline double ToInternal(const UnitScale& u, double shown) { return shown * u.factor + u.offset; }
inline double ToShown(const UnitScale& u, double internal) { return (internal - u.offset) / u.factor; }

}  // namespace kvx::instrument
