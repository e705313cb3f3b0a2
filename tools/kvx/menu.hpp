// The menu tree as a person browses it, and running a method with an
// operator on the terminal or from a script.
#pragma once

#include <string>

#include "refhost/session.hpp"

namespace kvx::tool {

// Prints the tree under a menu in a language; 2 when no such menu exists.
int PrintMenu(refhost::Session& session, const host::Text& menu, const std::string& language, bool json);

// Runs a method; with interactive set, a person answers on the terminal.
int RunMethod(refhost::Session& session, const host::Text& method, bool trace, bool interactive,
              const std::string& language);

// The text of a variable's current value with its unit, for people.
std::string ValueText(refhost::Session& session, refhost::RefVariable& variable, const std::string& language,
                      bool withUnit = true);

}  // namespace kvx::tool
