/*
 * Turns parsed command-line options into a started host session, and delays defining each
 * subcommand's options until they are needed. Start checks option combinations first, then parses
 * the text of --set, --set-raw and --respond, and only then loads the data model and hands
 * everything to session::Start. Option definitions wait in one process-wide list, which either a
 * subcommand's pre-parse callback or DefineEveryOption draws on.
 */
#include "app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <CLI/CLI.hpp>

#include "module.hpp"

namespace kvx::tool {

namespace {

// NAME=VALUE as an option gives it.
session::Assignment ParseAssignment(const std::string& text, const char* option) {
    // The first '=' splits the text, so "A=b=c" gives name "A" and value "b=c". "A=" is accepted
    // with an empty value, while "=5" is refused for its empty name.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("bad " + std::string(option) + " '" + text + "' (use NAME=VALUE)");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

}  // namespace

instrument::ForcedResponse ParseRespond(const std::string& text) {
    auto f = instrument::ParseForcedResponse(text);
    if (!f) throw UsageError("bad --respond '" + text + "' (use " + instrument::kForcedResponseForm + ")");
    return *f;
}

namespace {
// Definitions not run yet, in the order the subcommands were added.
std::vector<std::shared_ptr<std::function<void()>>>& PendingOptions() {
    static std::vector<std::shared_ptr<std::function<void()>>> pending;
    return pending;
}
void RunOnce(std::function<void()>& define) {
    if (!define) return;
    auto run = std::move(define);
    // Cleared before the call, since a moved-from std::function has an unspecified state. The
    // empty function marks the definition as done, even if it throws, so a later call returns at
    // once.
    define = nullptr;
    run();
}
}  // namespace

void OptionsWhenGiven(CLI::App* subcommand, std::function<void()> define) {
    // The list and the callback share this one function object. Separate copies would each run,
    // and CLI11 rejects an option name added twice.
    auto pending = std::make_shared<std::function<void()>>(std::move(define));
    PendingOptions().push_back(pending);
    subcommand->preparse_callback([pending](std::size_t) { RunOnce(*pending); });
}

void DefineEveryOption() {
    // A definition must not call OptionsWhenGiven: growing the vector here would invalidate the
    // loop's iterators.
    for (const auto& pending : PendingOptions()) RunOnce(*pending);
}

std::unique_ptr<instrument::StartedHost> Start(const Options& o, session::Preparation preparation,
                                        const std::function<void(instrument::StartedHost&)>& read,
                                        const std::optional<std::string>& lookAt) {
    if (o.devices.size() > 1) {
        throw UsageError("this command works on one instrument; " + std::to_string(o.devices.size()) +
                         " --device were given (upload and diff take several)");
    }
    // --set gives a value to the host's copy only: against a real instrument
    // it would get round the checks that a write makes (a method valid only
    // in another mode, say) while the instrument holds something else.
    if (o.device != "sim" && (!o.sets.empty() || !o.rawSets.empty())) {
        // With both kinds given, the message names --set.
        throw UsageError(std::string(o.sets.empty() ? "--set-raw" : "--set") +
                         " is for the simulator and offline work: it changes only the host's copy, not the instrument; "
                         "to change the instrument, kvx --device " + o.device + " write NAME=VALUE");
    }
    if (o.raw && o.device != "sim") throw UsageError("--raw works on the description alone; it takes no --device");
    session::StartOptions start;
    start.device = o.device;
    for (const auto& s : o.sets) start.sets.push_back(ParseAssignment(s, "--set"));
    for (const auto& s : o.rawSets) start.rawSets.push_back(ParseAssignment(s, "--set-raw"));
    for (const auto& r : o.responds) start.responds.push_back(ParseRespond(r));
    start.raw = o.raw;
    start.generic = o.generic;
    start.lang = o.lang;
    start.lookAt = lookAt;
    // Goes to stderr, so it stays out of output piped from stdout.
    start.notice = [](const std::string& text) { std::cerr << "kvx: " << text << " (--generic: universal commands only)\n"; };
    return session::Start(LoadDataModel(), start, preparation, read);
}

bool UseColour(int fd) {
    const char* no = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    if (no != nullptr && *no != '\0') return false;
    return ::isatty(fd) == 1;
}

// The fd must be the stream the text will be written to: with stdout piped and stderr a terminal,
// fd 1 gives plain text and fd 2 gives escapes.
std::string Bold(const std::string& text, int fd) { return UseColour(fd) ? "\033[1m" + text + "\033[0m" : text; }
std::string Red(const std::string& text, int fd) { return UseColour(fd) ? "\033[31m" + text + "\033[0m" : text; }
std::string Dim(const std::string& text, int fd) { return UseColour(fd) ? "\033[2m" + text + "\033[0m" : text; }

}  // namespace kvx::tool
