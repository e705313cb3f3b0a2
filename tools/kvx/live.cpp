/*
 * Carries out the subcommands that talk to an instrument: read, write, watch and identify.
 * AddLiveCommands registers each with an action that runs after parsing. An action starts the host
 * with Start, lets the session functions do the exchange, and prints their report as JSON or as
 * lines for the operator. Read, Write and Watch also build a planner, whose scope depends on
 * --generic and through which labels and values are then shown. Results go to stdout and most
 * notes and failed answers to stderr, so that output can be piped. Bad requests leave as
 * UsageError; other outcomes are returned as exit statuses.
 */
#include "live.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "describe.hpp"
#include "session/live.hpp"
#include "session/on_demand.hpp"
#include "session/method_run.hpp"
#include "session/names.hpp"
#include "session/operations.hpp"
#include "session/paramset.hpp"
#include "session/present.hpp"
#include "session/responses.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::tool {

using nlohmann::ordered_json;
using refhost::Utf16;
using refhost::Utf8;

namespace {

session::Scope ScopeOf(const Options& o) { return o.generic ? session::Scope::Universal : session::Scope::Description; }

// With --generic (a planner of the universal commands given), the protocol's
// name of the item and the value as the instrument sent it, with no
// validity of this description's rules.
ordered_json ValueJson(instrument::StartedHost& s, const host::Text& name, const std::string& lang,
                       const session::Planner* generic = nullptr) {
    auto v = s.Host().Var(name);
    const auto protocol = generic ? session::AsProtocolItem(s, *generic, name, lang) : std::nullopt;
    ordered_json j{{"name", Utf8(name)}, {"label", protocol ? protocol->label : session::LabelText(v->label, name, lang)}};
    using T = host::Variant::Type;
    double d = 0;
    // Text and doubles are taken as they are before toNumber is tried, so what is left is written
    // as a whole number, any fraction dropped. A value that none of the branches can take leaves
    // the member out altogether.
    if (v->value.isEmpty()) j["value"] = nullptr;
    else if (v->value.type() == T::Str) j["value"] = Utf8(v->value.asText());
    else if (v->value.type() == T::R8) j["value"] = v->value.asR8();
    else if (v->value.toNumber(d)) j["value"] = static_cast<long long>(d);
    // Without a protocol item, even under --generic, the description's own display, unit and
    // validity follow. Only that path writes the member "valid".
    if (protocol) {
        j["display"] = protocol->value;
        j["unit"] = protocol->unit.empty() ? ordered_json(nullptr) : ordered_json(protocol->unit);
        if (protocol->unlistedUnit) j["unlistedUnitCode"] = *protocol->unlistedUnit;
        return j;
    }
    // The last argument leaves the unit out of the display text, as it has a member of its own.
    j["display"] = session::ValueText(s, *v, lang, false);
    std::string unit = session::UnitOf(s, *v, lang);
    j["unit"] = unit.empty() ? ordered_json(nullptr) : ordered_json(unit);
    j["valid"] = s.VariableValidity(name);
    return j;
}

// A variable's label and value for a line: with --generic the protocol's
// (session::AsProtocolItem), else this description's.
std::pair<std::string, std::string> LabelAndValue(instrument::StartedHost& s, const host::Text& name, const std::string& lang,
                                                  const session::Planner* generic, bool withUnit = true) {
    // An item the protocol has no form for falls through to the description's label and value, so
    // a name always gets a line.
    if (generic) {
        if (auto p = session::AsProtocolItem(s, *generic, name, lang)) return {p->label, withUnit ? p->display : p->value};
    }
    auto v = s.Host().Var(name);
    return {session::LabelText(v->label, name, lang), session::ValueText(s, *v, lang, withUnit)};
}

// A command's answer in the operator's language, with the command's own
// text for the code; a code the operator forced says so.
std::string AnswerLine(const session::CommandReport& c, const std::string& lang) {
    // The command is shown as its number followed by its name, or as the number alone when it has
    // no name.
    std::string line = session::Say("response", lang, {std::to_string(c.command) + (c.name.empty() ? "" : " " + c.name), std::to_string(c.code),
                                                       session::Say("class-" + c.response.kind, lang), c.response.text});
    if (c.forced) line += " - " + session::ForcedNote(c.code, lang);
    return line;
}

// With json, every command is collected in out, successes included, so out must then not be null.
// Otherwise plain successes stay silent and the rest goes to stderr, away from the values on
// stdout.
void PrintCommands(const std::vector<session::CommandReport>& commands, bool json, ordered_json* out, const std::string& lang) {
    for (const auto& c : commands) {
        if (json) {
            out->push_back({{"command", c.command}, {"name", c.name}, {"code", c.code}, {"class", c.response.kind}, {"text", c.response.text},
                            {"forced", c.forced}});
        } else if (c.code != 0 || c.forced) {
            const std::string line = AnswerLine(c, lang);
            std::cerr << (c.response.kind == "error" ? Red(line, 2) : line) << "\n";
        }
    }
}

// Table lines (NAME[LINE]) as a set names them: each read with its line
// selected, shown with its unit.
int ReadLines(Options& o, const std::vector<std::string>& names) {
    if (o.generic) throw UsageError("table lines are this instrument's own: leave out --generic");
    std::vector<session::SetKey> keys;
    for (const auto& n : names) {
        // Read comes here as soon as one name is a table line, so a plain variable among them is
        // found and refused at this point. All names are checked before Start, so a wrong one ends
        // the command before a host is started.
        auto k = session::LineKey(n);
        if (!k) throw UsageError("'" + n + "': read either variables or table lines NAME[LINE], not both at once");
        keys.push_back(*k);
    }
    auto s = Start(o, session::Preparation::CallerPlans);
    session::LinesRead r;
    try {
        r = session::ReadLines(*s, keys, o.lang);
    } catch (const session::BadRequest& e) {
        // Turned into a UsageError so that the operator gets the usage status instead of the one
        // for general failures.
        throw UsageError(e.what());
    }
    // The units they are shown in come from other variables: read too.
    std::vector<host::Text> lineNames;
    for (const auto& k : keys) lineNames.push_back(k.name);
    // Must come before the loop, where ShowValue and UnitOf use these variables.
    session::Want(*s, session::UnitVariablesOf(*s, lineNames));
    ordered_json values = ordered_json::array();
    for (const auto& [k, value] : r.values) {
        auto v = s->Host().Var(k.name);
        const std::string label = session::LabelText(v->label, k.name, o.lang);
        const std::string shown = session::ShowValue(*s, k, value, o.lang);
        const std::string unit = session::UnitOf(*s, *v, o.lang);
        if (o.json) {
            values.push_back({{"name", Utf8(k.name)}, {"line", *k.line}, {"label", label}, {"display", shown},
                              {"unit", unit.empty() ? ordered_json(nullptr) : ordered_json(unit)}});
        } else {
            std::cout << label << " (" << session::KeyText(k) << "): " << shown << (unit.empty() ? "" : " " + unit) << "\n";
        }
    }
    // Problems do not hold back the lines that were read: those are printed first, and the status
    // alone tells a script that the result is incomplete.
    for (const auto& p : r.problems) std::cerr << "kvx: " << p << "\n";
    if (o.json) std::cout << ordered_json{{"values", values}, {"sent", r.sent}}.dump(2) << "\n";
    return r.problems.empty() ? exit_status::kOk : exit_status::kFailedCommand;
}

int Read(Options& o, const std::vector<std::string>& names) {
    // One table line among the names is enough to send them all to ReadLines, which refuses a
    // mixture.
    if (std::any_of(names.begin(), names.end(), [](const std::string& n) { return session::LineKey(n).has_value(); })) {
        return ReadLines(o, names);
    }
    auto s = Start(o, session::Preparation::CallerPlans);
    session::Planner planner(*s, ScopeOf(o));
    auto [wanted, report] = session::ReadShown(*s, planner, names, o.lang, o.generic);
    ordered_json commands = ordered_json::array();
    PrintCommands(report.commands, o.json, &commands, o.lang);
    ordered_json values = ordered_json::array();
    for (const auto& name : wanted) {
        // An unreadable variable is still shown with the value the host holds, but marked: by
        // "read": false in JSON, by a note after the value in text.
        const bool unreadable = std::find(report.unreadable.begin(), report.unreadable.end(), name) != report.unreadable.end();
        if (o.json) {
            auto j = ValueJson(*s, name, o.lang, o.generic ? &planner : nullptr);
            j["read"] = !unreadable;
            values.push_back(j);
            continue;
        }
        const auto [label, value] = LabelAndValue(*s, name, o.lang, o.generic ? &planner : nullptr);
        std::cout << label << " (" << Utf8(name) << "): " << value
                  << (unreadable ? "   [" + session::Say("no-reader-held", o.lang) + "]" : std::string()) << "\n";
    }
    if (o.json) {
        std::cout << ordered_json{{"values", values}, {"commands", commands}, {"sent", report.commands.size()}, {"least", report.least}}.dump(2) << "\n";
    }
    // Only failed commands change the status; a variable that is merely unreadable does not.
    return report.failed.empty() ? exit_status::kOk : exit_status::kFailedCommand;
}

int Write(Options& o, const std::vector<std::string>& assignments) {
    std::vector<session::WriteRequest> requests;
    for (const auto& a : assignments) {
        // Split at the first equals sign, so the value may contain more of them: A=B=C assigns
        // "B=C" to A. An empty name is refused, while "A=" goes on with an empty value.
        auto eq = a.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("bad assignment '" + a + "' (use NAME=VALUE)");
        requests.push_back({Utf16(a.substr(0, eq)), a.substr(eq + 1)});
    }
    // Every value is checked under what the instrument holds now. With
    // --generic, a device-specific name is refused first, then what the
    // universal commands read is read.
    std::function<void(instrument::StartedHost&)> generic;
    // The hook holds references to requests and o, so the requests have to be complete before
    // Start is called with it. Without --generic it stays empty.
    if (o.generic) generic = [&](instrument::StartedHost& s) { session::ReadUniversalBeforeWrite(s, requests, o.device); };
    auto s = Start(o, session::Preparation::Computed, generic);
    CatchInterrupt();  // from here Ctrl-C, SIGTERM and SIGHUP stop before the next write
    session::Planner planner(*s, ScopeOf(o));
    session::WriteReport report;
    try {
        report = session::WriteVariables(*s, planner, requests, o.lang, Cancel());
    } catch (const std::invalid_argument& e) {
        // A request that WriteVariables rejects is reported as wrong usage, while a command the
        // instrument refused comes back in the report as its failure.
        throw UsageError(e.what());
    }
    session::PrepareHeld(*s);
    ordered_json commands = ordered_json::array();
    if (o.json) {
        PrintCommands(report.commands, true, &commands, o.lang);
        ordered_json written = ordered_json::array();
        for (const auto& w : report.written) written.push_back(ValueJson(*s, w.name, o.lang, o.generic ? &planner : nullptr));
        ordered_json notWritten = ordered_json::array();
        for (const auto& n : report.notWritten) notWritten.push_back(Utf8(n));
        ordered_json refreshed = ordered_json::array();
        for (const auto& n : report.refreshed) refreshed.push_back(Utf8(n));
        ordered_json j{{"written", written}, {"notWritten", notWritten}, {"refreshed", refreshed}, {"commands", commands}};
        // The counts of exchanges exist only when the host has on-demand values; otherwise both
        // members are left out.
        if (auto* demand = session::ValuesOf(*s)) {
            j["sent"] = demand->Exchanges();
            j["least"] = demand->Least();
        }
        j["interrupted"] = report.interrupted;
        // Present only after a failed command, so a script can test for the member itself.
        if (report.failure) {
            j["failure"] = {{"command", report.failure->command}, {"name", report.failure->name}, {"code", report.failure->code},
                            {"text", report.failure->response.text}};
        }
        std::cout << j.dump(2) << "\n";
    } else {
        // Each write's answer with the command's own text; of the reads
        // around them, only an answer that is not a plain success.
        std::set<std::int32_t> writes;
        for (const auto& r : requests) {
            if (auto step = planner.WriteFor(r.name)) writes.insert(step->command);
        }
        for (const auto& c : report.commands) {
            // Drops a plain success of a command that wrote nothing. A forced answer, a warning or
            // an error is shown whichever command it belongs to.
            if (c.response.kind == "success" && !c.forced && !writes.count(c.command)) continue;
            const std::string line = AnswerLine(c, o.lang);
            std::cout << (c.response.kind == "error" ? Red(line) : line) << "\n";
        }
        for (const auto& w : report.written) {
            // Only the label is taken from here; the value printed is the one the report gives for
            // the write.
            const std::string label = LabelAndValue(*s, w.name, o.lang, o.generic ? &planner : nullptr).first;
            std::cout << session::Say("t-written-value", o.lang, {label, Utf8(w.name), w.value}) << "\n";
        }
        for (const auto& n : report.notWritten) std::cout << Red(session::Say("t-not-written", o.lang, {Utf8(n)})) << "\n";
        for (const auto& r : report.refreshed) {
            const auto [label, value] = LabelAndValue(*s, r, o.lang, o.generic ? &planner : nullptr);
            std::cout << "  " << session::Say("t-read-again", o.lang, {label, value}) << "\n";
        }
    }
    // Tested before the failure, so an interrupted write ends with the signal's status even when a
    // command failed as well. The report has been printed by then in either format, and it tells
    // which variables were written and which were not.
    if (report.interrupted) {
        std::cerr << "kvx: "
                  << session::Say("t-write-interrupted", o.lang,
                                  {SignalName(), std::to_string(report.written.size()), std::to_string(report.notWritten.size())})
                  << "\n";
        return InterruptedStatus();
    }
    if (report.failure) {
        // A 7 the operator forced says nothing about the instrument.
        if (report.failure->code == 7 && !report.failure->forced) std::cerr << "kvx: " << session::Say("t-write-protected-7", o.lang) << "\n";
        return exit_status::kFailedCommand;
    }
    return exit_status::kOk;
}

// Runs inside a signal handler, at any point of the program, so it must not print, allocate or
// take locks. It only leaves a request, which session::Watch is given through Cancel().
void OnInterrupt(int) { Cancel().Request(); }

// Samples are shown in one of three forms: a JSON object per line with --json, a block redrawn in
// place on a terminal, and comma-separated rows under a heading when stdout goes to a file or
// pipe. session::Watch does the timing and reading and calls back into the two lambdas, which
// refer to locals of this function and must not be kept beyond it.
int Watch(Options& o, std::vector<std::string> names, double interval, int count) {
    auto s = Start(o, session::Preparation::CallerPlans);
    session::Planner planner(*s, ScopeOf(o));
    const bool terminal = ::isatty(1) && !o.json;
    // The height of the block the last sample left on the terminal; 0 means there is nothing to
    // overwrite.
    int lines = 0;
    auto started = [&](const std::vector<host::Text>& wanted) {
        struct sigaction sa {};
        // The flags stay zero, so SA_RESTART is not set and a signal can break off a blocking
        // system call instead of having it resumed.
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        // The heading row is needed only for the comma-separated form. It names the variables in
        // the order in which sample writes their columns.
        if (!terminal && !o.json) {
            std::cout << "time";
            for (const auto& n : wanted) std::cout << "," << Utf8(n);
            std::cout << "\n";
        }
    };
    auto sample = [&](const std::vector<host::Text>& wanted, const session::ReadReport& report) {
        std::time_t now = std::time(nullptr);
        char stamp[32];
        // Local time without an offset; its 19 characters and the terminator fit the buffer.
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::localtime(&now));
        if (o.json) {
            ordered_json values = ordered_json::object();
            // Only the raw value is kept. If ValueJson left the member out, indexing the temporary
            // object creates it as null, so each variable has an entry in each sample.
            for (const auto& n : wanted) values[Utf8(n)] = ValueJson(*s, n, o.lang)["value"];
            // Written without indentation to keep one sample to a line, and flushed so that a
            // reader on a pipe gets it at once.
            std::cout << ordered_json{{"time", stamp}, {"values", values}}.dump() << "\n" << std::flush;
        } else if (terminal) {
            // Moves the cursor up to the start of the previous block and erases from there to the
            // end of the screen, so the new sample replaces the old one.
            if (lines > 0 && UseColour(1)) std::cout << "\033[" << lines << "F\033[J";
            std::cout << Bold(stamp) << "\n";
            std::vector<std::string> labels, shown;
            for (const auto& n : wanted) {
                auto [label, value] = LabelAndValue(*s, n, o.lang, o.generic ? &planner : nullptr);
                labels.push_back(std::move(label));
                shown.push_back(std::move(value));
            }
            // Needs all labels at once to tell equal ones apart, which is why they are gathered
            // before anything is printed.
            labels = session::UniqueLabels(labels, wanted);
            for (std::size_t i = 0; i < wanted.size(); ++i) std::cout << "  " << labels[i] << ": " << shown[i] << "\n";
            std::cout << std::flush;
            // One line per variable and one for the time: three variables give 4. Without colour
            // no escape sequences are written, so the count stays 0 and samples follow one
            // another.
            lines = UseColour(1) ? static_cast<int>(wanted.size()) + 1 : 0;
        } else {
            std::cout << stamp;
            for (const auto& n : wanted) {
                auto v = s->Host().Var(n);
                // Text is written as the host holds it; other values take their display form
                // without the unit, which would get in the way in a column.
                std::string text = v->value.type() == host::Variant::Type::Str
                                       ? Utf8(v->value.asText())
                                       : LabelAndValue(*s, n, o.lang, o.generic ? &planner : nullptr, false).second;
                if (text.find_first_of(",\"") != std::string::npos) text = "\"" + text + "\"";
                std::cout << "," << text;
            }
            std::cout << "\n" << std::flush;
        }
        // Failed commands are reported after each sample on stderr and do not end the watch.
        for (const auto& f : report.failed) {
            std::cerr << "kvx: command " << f.command << " " << f.name << " answered " << f.code << ": " << f.response.text << "\n";
        }
    };
    session::Watch(*s, planner, std::move(names), interval, count, o.generic, o.lang, started, sample, Cancel());
    return exit_status::kOk;
}

void PrintIdentity(const Options& o, const session::Identity& id) {
    const auto& i = id.id;
    char deviceId[16], expanded[8];
    std::snprintf(deviceId, sizeof deviceId, "%06X", static_cast<unsigned>(i.deviceId));
    std::snprintf(expanded, sizeof expanded, "%04X", static_cast<unsigned>(i.expandedDeviceType));
    // Gives -1 for a byte that the answer is too short to hold, so that it cannot be taken for a
    // real zero.
    auto byte = [&](std::size_t n) { return n < id.data.size() ? static_cast<int>(id.data[n]) : -1; };
    if (o.json) {
        // The hardware revision is in the upper five bits of byte 7, hence the shift: 43 >> 3
        // gives 5. The device ID and the expanded type are written as hex text of fixed width, so
        // an ID of 291 appears as "000123".
        std::cout << ordered_json{{"device", o.device}, {"manufacturer", i.manufacturer}, {"deviceType", i.deviceType},
                                  {"expandedDeviceType", expanded},
                                  {"distributor", i.distributor ? ordered_json(*i.distributor) : ordered_json(nullptr)},
                                  {"deviceId", deviceId}, {"preambles", i.preambles}, {"universalRevision", byte(4)},
                                  {"transmitterRevision", byte(5)}, {"softwareRevision", byte(6)}, {"hardwareRevision", byte(7) >= 0 ? byte(7) >> 3 : -1},
                                  {"flags", byte(8)}, {"fits", id.fits}, {"summary", id.text}}.dump(2) << "\n";
    } else {
        const auto& l = o.lang;
        std::cout << id.text << "\n";
        std::cout << "  " << session::Say("id-revisions", l, {std::to_string(byte(4)), std::to_string(byte(5)), std::to_string(byte(6)),
                                                              std::to_string(static_cast<int>(i.preambles))}) << "\n";
        std::cout << "  " << session::Say("id-codes", l, {std::to_string(i.manufacturer), expanded});
        if (i.distributor) std::cout << session::Say("id-distributor", l, {std::to_string(*i.distributor)});
        std::cout << session::Say(i.Expanded() ? "id-bytes-expanded" : "id-bytes", l) << "\n";
        // Three texts are possible: the description fits, it does not but --generic was given, or
        // it does not and that matters. The option's name is passed for the text to insert and is
        // empty without --generic.
        std::cout << "  " << session::Say(id.fits ? "id-fits" : o.generic ? "id-not-fits-generic" : "id-not-fits", l,
                                          {o.generic ? "--generic" : ""}) << "\n";
    }
}

int IdentifyCommand(Options& o) {
    std::unique_ptr<instrument::StartedHost> s;
    try {
        s = Start(o, session::Preparation::CallerPlans);
    } catch (const session::WrongInstrument& e) {
        // The identity is the answer here, fitting or not: shown, then the
        // status says it does not fit.
        if (!e.identity) throw;
        PrintIdentity(o, *e.identity);
        std::cerr << "kvx: " << e.what() << "\n";
        return exit_status::kWrongInstrument;
    }
    auto id = session::Identify(*s, o.device, o.lang);
    PrintIdentity(o, id);
    // Under --generic a description that does not fit is no failure, since the universal commands
    // do not depend on it.
    return id.fits || o.generic ? exit_status::kOk : exit_status::kWrongInstrument;
}

}  // namespace

// The parsed values live in statics because CLI11 stores into them and the actions read them after
// this function has returned. For the same reason o is captured by reference and must outlive both
// app and extras, while the subcommand pointers, being locals, are captured by value.
void AddLiveCommands(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras) {
    static std::vector<std::string> readNames, writeAssignments, watchNames;
    // Zero for interval and count is what session::Watch receives when the options are not given.
    static double interval = 0;
    static int count = 0;
    auto* read = app.add_subcommand("read", "read variables from the instrument");
    OptionsWhenGiven(read, [&o, read] {
        read->add_option("NAME", readNames, "variables to read")->required();
        read->add_option("--respond", o.responds, "CMD=CODE or CMD=CODE@N: the instrument answers command CMD with CODE");
    });
    extras.push_back({read, [&o] { return Read(o, readNames); }});
    auto* write = app.add_subcommand("write", "write variables to the instrument, each value checked first");
    OptionsWhenGiven(write, [&o, write] {
        write->add_option("NAME=VALUE", writeAssignments, "variables and their new values")->required();
        write->add_option("--respond", o.responds, "CMD=CODE or CMD=CODE@N: the instrument answers command CMD with CODE");
    });
    extras.push_back({write, [&o] { return Write(o, writeAssignments); }});
    auto* watch = app.add_subcommand("watch", "read values again and again until interrupted");
    OptionsWhenGiven(watch, [watch] {
        watch->add_option("NAME", watchNames, "variables to watch (default: the dynamic values of menu_Observe)");
        watch->add_option("--interval", interval, "seconds between samples (default: the description's dynamic refresh time, else 1)");
        watch->add_option("--count", count, "stop after this many samples");
    });
    extras.push_back({watch, [&o] { return Watch(o, watchNames, interval, count); }});
    auto* identify = app.add_subcommand("identify", "command 0 decoded, and whether this description fits the instrument");
    extras.push_back({identify, [&o] { return IdentifyCommand(o); }});
}

}  // namespace kvx::tool
