// Values as a person reads them: a variable's current value in its display
// format with its unit, entries by their text, in a language.
#pragma once

#include <string>
#include <vector>

#include "instrument/started_host.hpp"
#include "session/plan.hpp"

namespace kvx::session {

// The text of a variable's current value, with its unit where one applies.
std::string ValueText(instrument::StartedHost& session, refhost::RefVariable& variable, const std::string& language,
                      bool withUnit = true);

// The unit of a variable: its constant unit, else the current entry of the
// unit variable of a unit relation that names it; empty when none.
std::string UnitOf(instrument::StartedHost& session, refhost::RefVariable& variable, const std::string& language);

// The unit variables (of unit relations) that give the units of these variables.
std::vector<host::Text> UnitVariablesOf(instrument::StartedHost& session, const std::vector<host::Text>& variables);

// A label for display: the language's part, padding trimmed, a trailing
// colon dropped (the view adds its own).
std::string LabelText(const std::optional<host::Text>& label, const host::Text& name, const std::string& language);

// The labels of one view (a menu, a watch), each told apart: where two or
// more share a label (MEASURED VALUE of both channels), the item's name is
// added to each of them.
std::vector<std::string> UniqueLabels(std::vector<std::string> labels, const std::vector<host::Text>& names);

// A variable as the protocol itself means it, for an instrument of any maker
// talked to with the universal commands alone: the name the protocol gives
// the reply item that carries it, its value as the instrument sent it (no
// display format of this description, nothing rounded), codes by the common
// tables, a unit by the unit code that the same reply carries. A unit code the
// unit table does not list is shown as its number and said to be unlisted,
// never as one of this instrument's entries. Nothing for a variable that no
// universal command of the plan carries.
struct ProtocolValue {
    std::string label;
    std::string display;  // the value and its unit, as a line shows it
    std::string value;    // the value alone
    std::string unit;     // empty: none
    std::optional<std::int32_t> unlistedUnit;  // the code, when the unit table does not list it
};
std::optional<ProtocolValue> AsProtocolItem(instrument::StartedHost& session, const Planner& planner, const host::Text& name,
                                            const std::string& language);

// "%{n}" in a method text replaced by the current value of the variable
// whose identifier is element n of ids.
std::string ExpandText(instrument::StartedHost& session, const host::Text& text, const host::Variant& ids,
                       const std::string& language);

}  // namespace kvx::session
