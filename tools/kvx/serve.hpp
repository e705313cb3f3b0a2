// kvx serve: the simulated KLT 540 as a HART device any host can talk to,
// over HART-IP (UDP and TCP on one port) and on modem lines (a serial port,
// or a pseudo-terminal it creates).
#pragma once

#include <vector>

#include "app.hpp"

namespace kvx::tool {

void AddServeCommand(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras);

}  // namespace kvx::tool
