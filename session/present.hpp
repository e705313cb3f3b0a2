// Values as a person reads them: a variable's current value in its display
// format with its unit, entries by their text, in a language.
#pragma once

#include <string>
#include <vector>

#include "instrument/session.hpp"

namespace kvx::session {

// The text of a variable's current value, with its unit where one applies.
std::string ValueText(refhost::Session& session, refhost::RefVariable& variable, const std::string& language,
                      bool withUnit = true);

// The unit of a variable: its constant unit, else the current entry of the
// unit variable of a unit relation that names it; empty when none.
std::string UnitOf(refhost::Session& session, refhost::RefVariable& variable, const std::string& language);

// The unit variables (of unit relations) that give the units of these variables.
std::vector<host::Text> UnitVariablesOf(refhost::Session& session, const std::vector<host::Text>& variables);

// A label for display: the language's part, padding trimmed, a trailing
// colon dropped (the view adds its own).
std::string LabelText(const std::optional<host::Text>& label, const host::Text& name, const std::string& language);

// The labels of one view (a menu, a watch), each told apart: where two or
// more share a label (MEASURED VALUE of both channels), the item's name is
// added to each of them.
std::vector<std::string> UniqueLabels(std::vector<std::string> labels, const std::vector<host::Text>& names);

// "%{n}" in a method text replaced by the current value of the variable
// whose identifier is element n of ids.
std::string ExpandText(refhost::Session& session, const host::Text& text, const host::Variant& ids,
                       const std::string& language);

}  // namespace kvx::session
