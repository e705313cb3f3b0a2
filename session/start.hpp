// Starting a host session as a host starts: the component's Init
// operations, every item computed, the instrument connected (identity first)
// and its values read, then the values the user gave, checked against the
// description.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "instrument/forced_response.hpp"
#include "instrument/started_host.hpp"
#include "session/errors.hpp"

namespace kvx::session {

// A value given to a variable by name, as a person typed it.
struct Assignment {
    std::string name, value;
};

struct StartOptions {
    std::string device = "sim";  // the instrument: sim, hartip://HOST[:PORT], serial:PATH
    std::vector<Assignment> sets;     // checked against the variable
    std::vector<Assignment> rawSets;  // any host value, unchecked
    std::vector<instrument::ForcedResponse> responds;  // forced response codes
    bool raw = false;      // the Init operations only: nothing computed, nothing read
    bool generic = false;  // any HART instrument, universal commands only
    // With CallerPlans: the one variable the caller will look at. When it is
    // a registered variable and no value is given, the session computes of
    // the variables only it and its unit variables (every variable before
    // them where the component fails one alone: StartedHost::PrepareFor), and
    // the instrument's description computes what it needs of the others
    // itself.
    std::optional<std::string> lookAt;
    std::string lang = "en";
    // What the person should know that is no error: an instrument that is
    // not the one the description is for, used with the universal commands.
    std::function<void(const std::string&)> notice;
};

// How far a session is prepared when it starts.
enum class Preparation {
    Nothing,      // not even the Init operations: the caller drives the component
    Computed,     // Init, every command and item computed as a connected host holds them
    CallerPlans,  // Init and the items computed once; the caller plans its own reads
};

// A session on the component's data model, started as a host starts
// (Init, every item computed), the instrument connected (identity first),
// then the sets checked and given. Nothing is read at start: from then on a
// value is read when it is first wanted (values on demand, on the simulator
// too). With raw only the Init operations run. With Computed, `read` (when
// given) reads first, before the sets are given. Throws BadRequest for a bad
// option, name or value.
std::unique_ptr<instrument::StartedHost> Start(host::Ref<host::IDDDataModel> dataModel, const StartOptions& o,
                                        Preparation preparation = Preparation::Computed,
                                        const std::function<void(instrument::StartedHost&)>& read = {});

// With the universal commands only: the one-line reason why a
// device-specific item cannot be used; GenericOnly throws it (BadRequest) for
// an item no universal command carries (a variable), or that uses the
// instrument's own commands (command, method).
std::string DeviceSpecific(const std::string& name);
void GenericOnly(instrument::StartedHost& s, std::int32_t kind, const std::string& name);

// Names of a kind registered in the session, as UTF-8.
std::vector<std::string> NamesOf(instrument::StartedHost& s, std::int32_t kind);
// A "no KIND named NAME" error with the closest names.
BadRequest NoSuch(const std::string& kind, const std::string& name, const std::vector<std::string>& candidates,
                  const std::string& language);

}  // namespace kvx::session
