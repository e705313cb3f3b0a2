// kvx ui: the instrument in a web page served on loopback, with an access
// token. The page only shows and asks; every check, read and write is the
// session layer's, as at the terminal.
#pragma once

#include <string>
#include <vector>

#include "app.hpp"

namespace kvx::tool {

struct UiOptions {
    std::string listen = "127.0.0.1:0";
    std::string tlsCert, tlsKey;
    bool noBrowser = false;
};

void AddUiCommand(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras);

}  // namespace kvx::tool
