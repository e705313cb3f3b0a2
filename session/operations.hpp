// A technician's reads and writes on the session's instrument: values read
// with the commands that carry them, each command once per index value;
// writes checked against the description first, sent with their request's
// other items read fresh, confirmed by the instrument, then what the refresh
// relations name read again.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "session/cancel.hpp"
#include "session/errors.hpp"
#include "session/live.hpp"

namespace kvx::session {

struct CommandReport {
    std::int32_t command = 0;
    std::string name;
    std::int32_t code = 0;
    ResponseText response;
    // The code was forced by the operator (StartOptions::responds): a
    // non-zero one stands for the instrument's answer and nothing was sent;
    // a forced 0 was sent and the instrument's own code replaced.
    bool forced = false;
};

struct ReadReport {
    std::vector<host::Text> unreadable;   // no read command carries them
    std::vector<CommandReport> commands;  // what was sent, in order
    std::size_t least = 0;                // the least number of commands that covers them
    std::vector<CommandReport> failed;    // answered with an error code
};

// Reads the variables from the instrument.
ReadReport ReadVariables(instrument::StartedHost& session, const Planner& planner, const std::vector<host::Text>& names,
                         const std::string& language);

struct WriteRequest {
    host::Text name;
    std::string text;  // as the person gave it
};

struct WriteReport {
    struct Written {
        host::Text name;
        std::string value;  // as the instrument holds it now
    };
    std::vector<Written> written;         // confirmed by the instrument
    std::vector<host::Text> notWritten;   // stopped before, or refused
    std::vector<CommandReport> commands;  // every command sent, reads included
    std::optional<CommandReport> failure; // the write the instrument refused
    std::vector<host::Text> refreshed;    // read again after the writes
    std::vector<std::string> warnings;
    bool interrupted = false;  // stopped by an interrupt before a write (nothing read again then)
};

// Checks every value first (nothing is sent when one is wrong: the
// UsageError-like std::invalid_argument carries the one-line reason), then
// writes them in order, one write command per group of values it carries.
// A cancellation stops it before its next write.
WriteReport WriteVariables(instrument::StartedHost& session, const Planner& planner, const std::vector<WriteRequest>& requests,
                           const std::string& language, const Cancellation& cancel = Cancellation::Never());

// The named variables; with a universal planner (any HART instrument), only
// those its commands carry: any other is refused (BadRequest) before
// anything is sent for it.
std::vector<host::Text> SelectVariables(instrument::StartedHost& s, const std::vector<std::string>& names, const std::string& lang,
                                        const Planner* universal = nullptr);

// The steps a connection has already taken: over a link, command 0 came
// with the connection and is in the host; the simulator needs none.
std::vector<Planner::Step> Connected(const std::string& device);

struct ShownRead {
    std::vector<host::Text> wanted;  // the variables asked for, in order
    ReadReport report;
};
// Reads the named variables and with them the variables their units come
// from, so that each value is shown in the unit the instrument holds it in;
// every item is computed again afterwards.
ShownRead ReadShown(instrument::StartedHost& s, const Planner& planner, const std::vector<std::string>& names, const std::string& lang,
                    bool generic);

// Before writing with the universal commands only: a device-specific name
// is refused first (BadRequest), then what the universal commands read is
// read.
void ReadUniversalBeforeWrite(instrument::StartedHost& s, const std::vector<WriteRequest>& requests, const std::string& device);

// The variables to watch when none are named: the dynamic values of the
// observation menu (with `generic`, those the planner's commands carry).
std::vector<std::string> ObservedVariables(instrument::StartedHost& s, const Planner& planner, bool generic);

// Seconds between two samples of a watch when none is given: the
// description's dynamic refresh time, else 1.
double WatchInterval(instrument::StartedHost& s);

// Watching: the variables named (the observed ones when none are), selected
// as SelectVariables does; the units they are shown in read once (they are
// configuration, not live values); then a read every `interval` seconds (the
// description's refresh time when 0 or less), each handed to `sample`, until
// `count` samples (no end for 0 or less) or a cancellation. `started`
// gets the selected variables before the first sample.
void Watch(instrument::StartedHost& s, const Planner& planner, std::vector<std::string> names, double interval, int count,
           bool generic, const std::string& lang, const std::function<void(const std::vector<host::Text>&)>& started,
           const std::function<void(const std::vector<host::Text>&, const ReadReport&)>& sample,
           const Cancellation& cancel = Cancellation::Never());

}  // namespace kvx::session
