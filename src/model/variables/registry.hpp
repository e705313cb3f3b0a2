// The variable registry: every variable's row, in registry order, as
// constant data. The pieces are kept by subsystem in the *_variables.hpp
// beside this; here they are joined once, and the names of the rows, in the
// same order, are what the host registers and selects a variable by.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "model/variables/channel_variables.hpp"
#include "model/variables/configuration_variables.hpp"
#include "model/variables/relay_variables.hpp"
#include "model/variables/sensor_variables.hpp"
#include "model/variables/universal_variables.hpp"

namespace kvx::model::variables {

// The pieces of the registry, each contiguous, in registry order.
inline constexpr std::span<const VarRow> kRegistryPieces[] = {
    kEchoHead,              // 1, 2
    universal_rows::kRows,  // 3 to 54
    kFormatAndMask,         // 55 to 61
    kChannel1Measurement,   // 62 to 71
    kRelayTable,            // 72 to 94
    kChannel1Processing,    // 95 to 111
    kChannel2,              // 112 to 135
    kChannel1Sensor,        // 136 to 165
    kChannel1Echo,          // 166 to 184
    kChannel2Sensor,        // 185 to 214
    kChannel2Echo,          // 215 to 232
    kOperation,             // 233 to 273
};

inline constexpr std::size_t kVariableCount = [] {
    std::size_t n = 0;
    for (auto piece : kRegistryPieces) n += piece.size();
    return n;
}();
static_assert(kVariableCount == 273);

// Every variable's name, in registry order: the rows' own.
inline constexpr std::array<std::u16string_view, kVariableCount> kVariableNames = [] {
    std::array<std::u16string_view, kVariableCount> names{};
    std::size_t next = 0;
    for (auto piece : kRegistryPieces) {
        for (const VarRow& row : piece) names[next++] = row.name;
    }
    return names;
}();

}  // namespace kvx::model::variables
