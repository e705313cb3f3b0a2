// The command plan: which exchange (command and index value) carries which
// variable, from the component's declarations; the one place reads and
// writes are planned.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "instrument/session.hpp"

namespace kvx::session {

// Commands 0 to 30 are the universal commands: every HART instrument
// answers them with the same layout, whoever made it. A host that does not
// know the instrument talks to it with these alone.
inline constexpr std::int32_t kLastUniversalCommand = 30;
inline bool IsUniversalCommand(std::int32_t number) { return number >= 0 && number <= kLastUniversalCommand; }

// What the host talks to the instrument with: every command of this
// description (the instrument must be the one it is for), or the universal
// commands alone (any HART instrument; its own items stay hidden).
enum class Scope { Description, Universal };

// No connection could be made, or the link failed.
struct LinkFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command plan: every exchange (command and index value) the
// description declares, what its request carries and what its reply brings
// back, from the commands' declarations at every index value; with
// Scope::Universal only the universal commands. Built once per session (the
// session's values on demand keep it) and again only when a value that
// selects a layout changes; every read, write, menu, parameter set and check
// plans with it.
class Planner {
public:
    explicit Planner(refhost::Session& session, Scope scope = Scope::Description);

    struct Step {
        std::int32_t command = 0;
        std::optional<std::pair<host::Text, host::Variant>> index;  // index variable and its value
        friend bool operator==(const Step&, const Step&) = default;
    };
    // The fewest reads that bring the variables, each command once per index
    // value, in declaration order; names no read command carries go to
    // `unreadable`. What the steps in `done` brought already is not read
    // again.
    std::vector<Step> ReadsFor(const std::vector<host::Text>& variables, std::vector<host::Text>* unreadable = nullptr,
                               const std::vector<Step>& done = {}) const;
    // Every read that brings the variable.
    std::vector<Step> ReadersOf(const host::Text& variable) const;
    // Whether a command of the planner's scope reads or writes the variable.
    bool Carries(const host::Text& variable) const;
    Scope GetScope() const { return scope_; }
    // The write command that carries the variable.
    std::optional<Step> WriteFor(const host::Text& variable) const;
    // The variables of a step's request, in wire order.
    std::vector<host::Text> RequestOf(const Step& step) const;
    // The variables a step's reply brings back, in wire order.
    std::vector<host::Text> ReplyOf(const Step& step) const;
    // What refresh relations name as to be read again after `written` changed.
    std::vector<host::Text> RefreshAfter(const std::vector<host::Text>& written) const;
    // Every variable a read of this scope brings, in declaration order.
    std::vector<host::Text> Readable() const;

    // What the plan is made of, shared by every planner of one session.
    struct Tables;

private:
    refhost::Session& s_;
    Scope scope_;
    std::shared_ptr<const Tables> t_;
};

// Builds the plan's tables for a session (the values that select layouts as
// the host holds them now).
std::shared_ptr<const Planner::Tables> BuildPlan(refhost::Session& session, Scope scope);

// Sends one planned step, its index value handed to the exchange (the
// host's own value of the index variable is not touched). Returns the
// response code and device status.
std::pair<std::int32_t, std::int32_t> SendStep(refhost::Session& session, const Planner::Step& step);

}  // namespace kvx::session
