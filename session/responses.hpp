// A command's response code in words: the command's own text for the code
// as the description declares it, and whether it is a success, a warning
// or an error.
#pragma once

#include <string>

#include "instrument/session.hpp"

namespace kvx::session {

struct ResponseText {
    std::string text;  // the command's own text for the code, in the language
    std::string kind;  // success, warning or error
};
ResponseText DescribeResponse(refhost::Session& session, std::int32_t command, std::int32_t code, const std::string& language);

}  // namespace kvx::session
