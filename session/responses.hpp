// A command's response code in words: the command's own text for the code
// as the description declares it, and whether it is a success, a warning
// or an error.
#pragma once

#include <optional>
#include <string>

#include "host/vocabulary.hpp"
#include "instrument/started_host.hpp"

namespace kvx::session {

struct ResponseText {
    std::string text;  // the command's own text for the code, in the language
    std::string kind;  // success, warning or error
};
// The class of a response code (host::ClassOfResponse) by its name.
std::string ResponseKind(std::int32_t code, std::optional<std::int32_t> declaredType);

ResponseText DescribeResponse(instrument::StartedHost& session, std::int32_t command, std::int32_t code, const std::string& language);

// What a code the operator forced means for what reached the instrument: a
// non-zero one was never sent, a forced 0 replaced the instrument's own.
std::string ForcedNote(std::int32_t code, const std::string& language);

}  // namespace kvx::session
