// kvx read, write, watch and identify: the instrument as a technician uses it.
#pragma once

#include <CLI/CLI.hpp>
#include <vector>

#include "app.hpp"

namespace kvx::tool {

void AddLiveCommands(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras);

}  // namespace kvx::tool
