// The terminal's words for what the host's messages point to: a command
// line to type (session/mentions.hpp).
#pragma once

#include <string>
#include <vector>

#include "session/mentions.hpp"

namespace kvx::tool {

// The command line (or option) that does the action.
std::string CommandWords(session::Action action, const std::vector<std::string>& arguments);

// From now on, everything written to standard output and standard error
// has its mentions in the terminal's words: every message reaches the
// person through one of them, so none is missed. Once per process.
void SayMentionsInCommandWords();

}  // namespace kvx::tool
