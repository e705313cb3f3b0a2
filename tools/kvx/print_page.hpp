// A parameter set's printed page as a self-contained HTML document.
#pragma once

#include <string>

#include "session/paramset.hpp"

namespace kvx::tool {

// The page: every text escaped, no script, nothing fetched from elsewhere.
std::string HtmlPage(const session::PrintedSet& page);

}  // namespace kvx::tool
