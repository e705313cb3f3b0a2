// kvx upload, download, diff, new, set, offline-menu, print: parameter sets
// as files. The work is done in session/paramset; this file parses the
// arguments and prints.
#pragma once

#include <vector>

#include "app.hpp"

namespace kvx::tool {

void AddParameterSetCommands(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras);

}  // namespace kvx::tool
