// kvx upload, download, diff, new, set, menu --offline, print: parameter sets
// as files. The work is done in session/paramset; this file parses the
// arguments and prints.
#pragma once

#include <vector>

#include "app.hpp"

namespace kvx::tool {

void AddParameterSetCommands(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras);

// kvx menu --offline FILE: the offline menu tree with the set's values.
int OfflineMenu(const Options& o, const std::string& file);

}  // namespace kvx::tool
