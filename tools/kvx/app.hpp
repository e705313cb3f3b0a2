// Shared pieces of the kvx tool: options, errors, exit statuses, the start
// of a host session, colour.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "instrument/started_host.hpp"
#include "session/cancel.hpp"
#include "session/errors.hpp"
#include "session/start.hpp"

namespace CLI {
class App;
}

namespace kvx::tool {

// Exit statuses of every subcommand.
namespace exit_status {
inline constexpr int kOk = 0;
inline constexpr int kFailure = 1;      // a host error, the registry, a file
inline constexpr int kUsage = 2;        // bad arguments, values or names; nothing was sent
inline constexpr int kAborted = 3;      // run: the operator aborted the method
inline constexpr int kWrongInstrument = 4;  // the instrument is not the one this description is for
inline constexpr int kFailedCommand = 5;  // a command answered with an error code
inline constexpr int kNotValid = 6;     // run: the method is not valid for the configuration
inline constexpr int kNoAnswer = 7;     // the instrument did not answer, or the link failed
inline constexpr int kInterrupted = 130;  // Ctrl-C (SIGTERM 143, SIGHUP 129: 128 + the signal)

// Every status with its meaning: the one table `kvx help`, the manual page
// and the README show.
struct Meaning {
    int code;
    const char* text;
};
inline constexpr Meaning kMeanings[] = {
    {kOk, "done"},
    {kFailure, "failure: a host error, the registry, a file that cannot be read or written"},
    {kUsage, "bad arguments, values or names (nothing was sent)"},
    {kAborted, "run: the operator aborted the method"},
    {kWrongInstrument, "the instrument is not the one this description is for"},
    {kFailedCommand, "a command answered with an error code (run, write, read, download)"},
    {kNotValid, "run: the method is not valid for the current configuration (--force runs it)"},
    {kNoAnswer, "the instrument did not answer, or the link failed"},
    {kInterrupted, "interrupted with Ctrl-C: run (its abort path ran first), write, upload, download stop between two "
                   "exchanges and say what was written and what was not"},
    {143, "the same, by SIGTERM"},
    {129, "the same, by SIGHUP"},
};
}  // namespace exit_status

// The process's request to stop its work: Ctrl-C, SIGTERM, SIGHUP.
session::Cancellation& Cancel();
// Ctrl-C, SIGTERM and SIGHUP end the process, the open sessions closed first.
void CatchEndingSignals();
// From now on the first of them asks the work in progress to stop at its
// next safe point (session/cancel.hpp); a second one ends the process.
void CatchInterrupt();
// The exit status of work stopped by an interrupt: 128 + the signal.
int InterruptedStatus();
// The interrupt's name for people: Ctrl-C, SIGTERM, SIGHUP.
std::string SignalName();
// The end of a subcommand whose work is all printed and saved: the process
// ends with this status without taking the host apart object by object
// (the open HART-IP sessions are closed first).
int EndProcess(int status);

// A bad argument: one line on stderr, exit status 2.
using UsageError = session::BadRequest;

struct Options {
    std::string device = "sim";  // the instrument: sim, hartip://HOST[:PORT], serial:PATH
    std::vector<std::string> devices;  // every --device given; upload and diff take several
    std::vector<std::string> sets;
    std::vector<std::string> rawSets;  // --set-raw: any host value, unchecked, to see how the component answers
    std::vector<std::string> answers;
    std::vector<std::string> responds;
    bool json = false;
    bool raw = false;
    bool force = false;
    std::string lang = "en";
    bool generic = false;  // --generic: any HART instrument, universal commands only
};

// A subcommand defined in its own file: main runs `action` when `command`
// was given on the command line. UsageError and other exceptions thrown by
// the action are reported by main like those of every subcommand.
struct SubcommandAction {
    CLI::App* command = nullptr;
    std::function<int()> action;
};

// A subcommand's options are defined when it is the one given (CLI11's
// pre-parse callback, before its arguments are parsed) or when every
// subcommand's options are listed (DefineEveryOption: help, the manual page,
// completion scripts). A command line names one subcommand; defining the
// hundred-odd options of them all would cost more than many a command's work.
void OptionsWhenGiven(CLI::App* subcommand, std::function<void()> define);
void DefineEveryOption();

// A session started from the options as a host starts (session::Start):
// --set, --set-raw and --respond parsed first (a bad one is a UsageError),
// the instrument connected; with --raw, only the Init operations run.
std::unique_ptr<instrument::StartedHost> Start(const Options& o, session::Preparation preparation = session::Preparation::Computed,
                                        const std::function<void(instrument::StartedHost&)>& read = {},
                                        const std::optional<std::string>& lookAt = std::nullopt);

// --respond CMD=CODE[@N]; a UsageError saying how it is written otherwise.
instrument::ForcedResponse ParseRespond(const std::string& text);

// --generic refusals, and the names and "no such" errors of the session.
using session::DeviceSpecific;
using session::GenericOnly;
using session::NamesOf;
using session::NoSuch;

// Colour for people: only on a terminal and never with NO_COLOR.
bool UseColour(int fd);
std::string Bold(const std::string& text, int fd = 1);
std::string Red(const std::string& text, int fd = 1);
std::string Dim(const std::string& text, int fd = 1);

}  // namespace kvx::tool
