// Errors of the host's work that say the request itself was wrong: a bad
// name, value or option. Nothing was sent to an instrument for it.
#pragma once

#include <stdexcept>

namespace kvx::session {

struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kvx::session
