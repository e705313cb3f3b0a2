// A command's response code in words: the command's own text for the code
// as the description declares it, and whether it is a success, a warning
// or an error.
#pragma once

#include <optional>
#include <string>

#include "instrument/session.hpp"

namespace kvx::session {

struct ResponseText {
    std::string text;  // the command's own text for the code, in the language
    std::string kind;  // success, warning or error
};
// The class of a response code: by the type the description declares for
// it (0 success, 1 and 2 warnings, any other an error); a code declared
// without a type, or not declared at all, is a success when 0 and an error
// otherwise. The one rule every report of a command's answer goes by.
std::string ResponseKind(std::int32_t code, std::optional<std::int32_t> declaredType);

ResponseText DescribeResponse(refhost::Session& session, std::int32_t command, std::int32_t code, const std::string& language);

}  // namespace kvx::session
