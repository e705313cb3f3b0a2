// The menu tree as a person browses it, and running a method with an
// operator on the terminal or from a script.
#pragma once

#include <string>
#include <vector>

#include "app.hpp"
#include "instrument/started_host.hpp"
#include "session/live.hpp"

namespace kvx::tool {

// Prints the tree under a menu in a language. With a universal planner only
// the variables its commands carry are shown, and no method.
int PrintMenu(instrument::StartedHost& session, const std::string& menu, const std::string& language, bool json,
              const session::Planner* universal = nullptr);

// kvx menu: connects, reads from the instrument what the tree shows (and
// the units it is shown in) with the fewest commands, then prints it.
int Menu(const Options& o, const std::string& menu);

struct RunOptions {
    std::vector<std::string> answers;
    std::string language = "en";
    bool trace = false;
    bool json = false;
    bool force = false;
};

// Runs a method; returns the run's exit status.
int RunMethod(instrument::StartedHost& session, const std::string& method, const RunOptions& options);

}  // namespace kvx::tool
