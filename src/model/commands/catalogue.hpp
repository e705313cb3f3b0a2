// The command catalogue in registration order: universal and common-practice
// commands first, then the instrument's own; and the commands' names, in the
// same order, which the host registers and selects a command by.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "model/commands/command_row.hpp"
#include "model/commands/device_commands.hpp"
#include "model/commands/universal_commands.hpp"

namespace kvx::model::commands {

inline constexpr std::size_t kCommandCount = std::size(universal::kCommands) + std::size(device::kCommands);

inline constexpr std::array<CommandRow, kCommandCount> kCatalogue = [] {
    std::array<CommandRow, kCommandCount> rows{};
    std::size_t next = 0;
    for (const CommandRow& row : universal::kCommands) rows[next++] = row;
    for (const CommandRow& row : device::kCommands) rows[next++] = row;
    return rows;
}();

inline constexpr std::array<std::u16string_view, kCommandCount> kCommandNames = [] {
    std::array<std::u16string_view, kCommandCount> names{};
    for (std::size_t i = 0; i < kCommandCount; ++i) names[i] = kCatalogue[i].name;
    return names;
}();

static_assert(kCommandCount == 38);

}  // namespace kvx::model::commands
