// Starting a host session as a host starts: the component's Init
// operations, every item computed, the instrument connected (identity first)
// and its values read, then the values the user gave, checked against the
// description.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "instrument/session.hpp"
#include "session/errors.hpp"

namespace kvx::session {

struct StartOptions {
    std::string device = "sim";  // the instrument: sim, hartip://HOST[:PORT], serial:PATH
    std::vector<std::string> sets;     // NAME=VALUE, checked against the variable
    std::vector<std::string> rawSets;  // NAME=VALUE, any host value, unchecked
    std::vector<std::string> responds;  // CMD=CODE or CMD=CODE@N: forced response codes
    bool raw = false;      // the Init operations only: nothing computed, nothing read
    bool generic = false;  // any HART instrument, universal commands only
    std::string lang = "en";
};

// A session on the component's data model, started as a host starts
// (Init, every item computed), the instrument connected (identity first),
// then the sets checked and given. Nothing is read at start: from then on a
// value is read when it is first wanted (values on demand, on the simulator
// too). With init false nothing runs; with raw only the Init operations run.
// With readAll, every command and item is computed again as a connected
// host holds them; without, the caller plans its own work. With `read`,
// that reads first (before the sets are given). Throws BadRequest for a bad
// option, name or value.
std::unique_ptr<refhost::Session> Start(host::Ref<host::IDDDataModel> dataModel, const StartOptions& o, bool init = true,
                                        bool readAll = true, const std::function<void(refhost::Session&)>& read = {});

// With the universal commands only: the one-line reason why a
// device-specific item cannot be used; GenericOnly throws it (BadRequest) for
// an item no universal command carries (a variable), or that uses the
// instrument's own commands (command, method).
std::string DeviceSpecific(const std::string& name);
void GenericOnly(refhost::Session& s, std::int32_t kind, const std::string& name);

// Names of a kind registered in the session, as UTF-8.
std::vector<std::string> NamesOf(refhost::Session& s, std::int32_t kind);
// A "no KIND named NAME" error with the closest names.
BadRequest NoSuch(const std::string& kind, const std::string& name, const std::vector<std::string>& candidates,
                  const std::string& language);

}  // namespace kvx::session
