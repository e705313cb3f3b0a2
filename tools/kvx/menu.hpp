// The menu tree as a person browses it, and running a method with an
// operator on the terminal or from a script.
#pragma once

#include <string>
#include <vector>

#include "refhost/session.hpp"

namespace kvx::tool {

// Prints the tree under a menu in a language.
int PrintMenu(refhost::Session& session, const std::string& menu, const std::string& language, bool json);

struct RunOptions {
    std::vector<std::string> answers;
    std::string language = "en";
    bool trace = false;
    bool json = false;
    bool force = false;
};

// Runs a method; returns the run's exit status.
int RunMethod(refhost::Session& session, const std::string& method, const RunOptions& options);

}  // namespace kvx::tool
