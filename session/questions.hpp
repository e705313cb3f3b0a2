// The data-model operations by name, as a host asks them: the eight Init
// operations, GetCompilerAttrs and the item questions, each on the object
// the session has registered for the name (a fresh one for a name that
// selects nothing). a trace runs them with the call recorder on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "instrument/started_host.hpp"

namespace kvx::session {

// One operation, with the item kind its name must have.
struct OperationInfo {
    const char* name;
    std::optional<std::int32_t> kind;  // nothing: takes no name
};

// Every operation, in interface order.
const std::vector<OperationInfo>& Operations();

// Runs one of the eight Init operations (nothing for another name).
void RunInit(instrument::StartedHost& s, const std::string& op);

// Runs one named operation; returns the text of its result as the trace
// writes it (for ExecuteMethodBody, the InAbort it leaves: bool:true when
// the body ended on its abort path). std::invalid_argument for an operation
// that is not one of Operations().
std::string RunNamed(instrument::StartedHost& s, const std::string& op, const host::Text& name);

// The operation of a name given in any case. A BadRequest for a name that is
// none, with the closest names.
const OperationInfo& FindOperation(const std::string& name, const std::string& language);

// One operation asked with the host's call recorder on (an Init operation
// takes no item): the text of its result, or the host error that ended it.
struct Asked {
    std::string result;
    std::optional<std::string> hostError;
};
Asked AskRecorded(instrument::StartedHost& s, const std::string& op, const host::Text& item);

}  // namespace kvx::session
