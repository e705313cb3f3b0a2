// The command plan: which exchange (command and index value) carries which
// variable, from the component's declarations; the one place reads and
// writes are planned.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "instrument/started_host.hpp"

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

// One value a plan carries: a variable, or one line of a table that a line
// selector picks (the key of a parameter set's value).
struct SetKey {
    host::Text name;
    std::optional<std::int32_t> line;
    friend auto operator<=>(const SetKey&, const SetKey&) = default;
    friend bool operator==(const SetKey&, const SetKey&) = default;
};
// For sets of keys that are only asked whether they hold one.
struct SetKeyHash {
    std::size_t operator()(const SetKey& k) const noexcept {
        return std::hash<host::Text>{}(k.name) ^ (k.line ? static_cast<std::size_t>(*k.line) * 0x9e3779b97f4a7c15ULL : 0);
    }
};

// One exchange a plan may send: a command with its selection variables
// (index variables and line selectors) at given values, and the variables
// it carries beside them (reply of a read, request of a write).
struct Exchange {
    host::Text command;
    std::int32_t number = 0;
    std::int32_t operation = 0;
    std::vector<std::pair<host::Text, host::Variant>> selection;
    std::optional<std::int32_t> line;  // the value of a line selector among them
    std::vector<host::Text> carried;
    std::vector<SetKey> Keys() const;  // what it carries as keys of a set
};

// A whole number, or nothing for a value that is none.
inline std::optional<std::int32_t> WholeOf(const host::Variant& v) {
    double d = 0;
    if (v.isEmpty() || !v.toNumber(d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(d);
}

// The values a selection variable can take: its index values, else its
// entries, else its declared range when that is short, else its value.
std::vector<host::Variant> SelectionValues(const refhost::RefVariable& variable);

// The fewest candidates that together bring every wanted item (0 to
// wanted-1), given what each candidate brings: an exact search that settles
// first the item with the fewest candidates bringing it and gives up a
// branch that cannot beat the best found. Among covers of the same size the
// one found first in candidate order wins. The chosen candidates in
// ascending order; items no candidate brings stay uncovered.
std::vector<std::size_t> LeastCover(std::size_t wanted, const std::vector<std::vector<std::size_t>>& brings);

// The fewest exchanges that together carry every key, in the order of the
// keys they are needed for (the least cover above).
std::vector<const Exchange*> Cover(const std::vector<SetKey>& keys, const std::vector<Exchange>& exchanges);

// The command plan: every exchange (command and index value) the
// description declares, what its request carries and what its reply brings
// back, from the commands' declarations at every index value; with
// Scope::Universal only the universal commands. Built once per session (the
// session's values on demand keep it) and again only when a value that
// selects a layout changes; every read, write, menu, parameter set and check
// plans with it.
class Planner {
public:
    explicit Planner(instrument::StartedHost& session, Scope scope = Scope::Description);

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
    // Every read (kOperationRead) or write (kOperationWrite) exchange of the
    // scope under every selection value (index variables and line selectors
    // together), in registration order and then selection order, with what
    // each carries: what parameter sets are planned with. Worked out on first
    // use from the layouts the plan holds.
    const std::vector<Exchange>& Exchanges(std::int32_t operation) const;

    // What the plan is made of, shared by every planner of one session.
    struct Tables;

private:
    instrument::StartedHost& s_;
    Scope scope_;
    std::shared_ptr<Tables> t_;
};

// Builds the plan's tables for a session (the values that select layouts as
// the host holds them now).
std::shared_ptr<Planner::Tables> BuildPlan(instrument::StartedHost& session, Scope scope);

// The session's exchanges of one operation as its plan holds them now (a
// copy: the plan is made again when a value that selects a layout changes).
std::vector<Exchange> Exchanges(instrument::StartedHost& session, std::int32_t operation);

// Sends one planned step, its index value handed to the exchange (the
// host's own value of the index variable is not touched). Returns the
// response code and device status.
std::pair<std::int32_t, std::int32_t> SendStep(instrument::StartedHost& session, const Planner::Step& step);

}  // namespace kvx::session
