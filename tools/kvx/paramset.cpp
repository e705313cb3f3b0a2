/*
 * Implements the commands that read, write, compare, edit and print parameter sets.
 * AddParameterSetCommands declares the subcommands and pairs each with an action, which runs after
 * parsing and calls the function doing the work. That work uses two sorts of session: Offline
 * builds one from the description alone, to load, check and show sets, and Start opens one to an
 * instrument or the simulator. Between the two, values travel as a session::ParameterSet. The
 * actions share one Options object and one Args object, and One makes a copy of the options for
 * each of several instruments.
 */
#include "paramset.hpp"
#include "print_page.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "instruments.hpp"
#include "module.hpp"
#include "instrument/started_host.hpp"
#include "session/paramset.hpp"
#include "session/words.hpp"

namespace kvx::tool {
namespace {

namespace fs = std::filesystem;
using refhost::Utf8;
using json = nlohmann::ordered_json;

// Each call loads the module and creates an object just to ask for the version, so work on many
// instruments asks once and passes the text on. Leading spaces are dropped: \" 1.2\" becomes
// \"1.2\".
std::string ComponentVersion() {
    std::string v = Utf8(LoadKernelInformation()->GetLocalVersion());
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
}

std::string LocalTime() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own struct, where localtime would share one between threads.
    // The text takes 19 characters and its ending zero, well within buf.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// A session for a set at the desk: the description alone, nothing read.
std::unique_ptr<instrument::StartedHost> Offline() {
    // Each call builds a new session, so a set applied to one does not disturb another.
    auto s = std::make_unique<instrument::StartedHost>(LoadDataModel());
    s->InitAll();
    return s;
}

// The set's file, its validity computed under its own configuration.
void SaveSet(const std::string& file, session::ParameterSet& set) {
    // Apply gets the caller's set and not a copy, and it has to come before ToJson, which writes
    // the result. Callers that report on the set look at it after this call, as Upload does when
    // it counts the values not valid.
    auto offline = Offline();
    session::Apply(*offline, set);
    session::WriteFileAtomically(file, session::ToJson(*offline, set));
}

// Sorts the failures for the exit status: a file that cannot be read is a runtime error, while one
// that was read but refused is a UsageError, like a mistake on the command line. Handlers are
// tried in order, so the unreadable case has to stay first in case it is a kind of SetFileError.
session::ParameterSet Load(instrument::StartedHost& s, const std::string& path, const std::string& language) {
    try {
        return session::ReadSetFile(s, path, language);
    } catch (const session::SetFileUnreadable& e) {
        throw std::runtime_error(e.what());  // a file that cannot be read: exit status 1
    } catch (const session::SetFileError& e) {
        throw UsageError(e.what());
    }
}

// A progress bar on stderr when it is a terminal; nothing otherwise.
session::Progress Bar(const char* verb) {
    // The empty function stands for no progress display. The returned one keeps verb as a bare
    // pointer, so callers must pass text that lives as long as the bar, such as a literal.
    if (::isatty(2) != 1) return {};
    return [verb](std::size_t done, std::size_t total, const std::string& what) {
        const std::size_t width = 30;
        // With 5 of 20 done, 5 * 30 / 20 fills 7 places. A total of zero shows a full bar instead
        // of dividing by zero, and the min keeps width - filled from wrapping round if done ever
        // exceeds total.
        const std::size_t filled = total == 0 ? width : std::min(width, done * width / total);
        std::string line = "\r[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + std::to_string(done) + "/" +
                           std::to_string(total) + " " + verb + " " + what;
        // Each line is written over the last one, so it is padded to cover the remains of a longer
        // text.
        if (line.size() < 79) line += std::string(79 - line.size(), ' ');
        // The cut keeps the line from wrapping on a terminal of 80 columns, since a carriage
        // return could not bring the cursor back over a wrapped line. The 79 include that leading
        // return. The last call, with an empty what, wipes the bar.
        std::cerr << line.substr(0, 79) << (done >= total && what.empty() ? "\r" + std::string(79, ' ') + "\r" : "") << std::flush;
    };
}

std::string Keys(const std::vector<session::SetKey>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ", ") + session::KeyText(k);
    return out;
}

// The session ends with this function and only the result goes on. The default version is worked
// out anew at each call that leaves it out.
session::UploadResult UploadFrom(const Options& o, const session::Progress& progress, const std::string& version = ComponentVersion()) {
    auto s = Start(o, session::Preparation::CallerPlans);
    return session::Upload(*s, version, progress, Cancel(), o.lang);
}

// Options for one of several instruments.
Options One(const Options& o, const std::string& device) {
    // Both the single address and the list are set, so code that looks at either sees this one
    // instrument.
    Options d = o;
    d.device = device;
    d.devices = {device};
    return d;
}

// A set named on the command line: a file, or device:ADDRESS (device:sim
// for the simulator) uploaded now.
session::ParameterSet SetFrom(const Options& o, instrument::StartedHost& offline, const std::string& what) {
    // rfind with position 0 tests the beginning only. The prefix has 7 characters, so device:sim
    // gives sim. A file whose own name begins this way can still be reached through a path such as
    // ./device:x.
    if (what.rfind("device:", 0) == 0) {
        auto r = UploadFrom(One(o, what.substr(7)), Bar("reading"));
        return r.set;
    }
    return Load(offline, what, o.lang);
}

int Upload(const Options& o, const std::string& file) {
    CatchInterrupt();  // an interrupt stops the reading between two exchanges; nothing is saved then
    // The session lives to the end of the process: taking its host apart
    // object by object is work the process's end does at once.
    auto s = Start(o, session::Preparation::CallerPlans);
    auto r = session::Upload(*s, ComponentVersion(), Bar("reading"), Cancel(), o.lang);
    session::ParameterSet set = r.set;
    // The file is written before anything is reported, so the success message cannot come without
    // it. An exception on the way here leaves no report either.
    SaveSet(file, set);
    std::size_t invalid = 0;
    // Counted after SaveSet, whose Apply worked on this same set.
    for (const auto& v : set.values) invalid += v.valid ? 0 : 1;
    if (o.json) {
        json j{{"file", file},         {"values", set.values.size()}, {"notValid", invalid},
               {"identityCommands", r.identitySent}, {"commands", r.sent},  {"leastCommands", r.least},
               {"problems", r.problems}};
        std::cout << j.dump(2) << "\n";
    } else {
        std::cout << session::Say("t-uploaded", o.lang, {std::to_string(set.values.size()), std::to_string(invalid), file}) << "\n";
        std::cout << session::Say("t-commands-sent", o.lang, {std::to_string(r.sent), std::to_string(r.least), std::to_string(r.identitySent)})
                  << "\n";
        for (const auto& p : r.problems) std::cout << session::Say("t-left-out", o.lang, {p}) << "\n";
    }
    return EndProcess(exit_status::kOk);
}

std::string ItemText(instrument::StartedHost& s, const session::PlannedWrite::Item& item, std::optional<std::int32_t> line,
                     bool known, const std::string& language) {
    std::string text = Utf8(item.variable) + "=";
    // A selection is shown without what comes before the colon: X:3 gives 3. Without a colon, find
    // returns npos, and npos + 1 wraps to 0, so the whole text is kept.
    if (item.selection) return text + refhost::FormatVariant(item.value).substr(refhost::FormatVariant(item.value).find(':') + 1);
    // In a dry run nothing was read, so there is no value of the instrument to show and the text
    // says whose value will be used instead.
    if (!item.fromSet && !known) return text + "(as the instrument holds it)";
    text += session::ShowValue(s, {item.variable, line}, item.value, language);
    return text + (item.fromSet ? "" : " (as the instrument holds it)");
}

// known tells whether the values not taken from the set are really the instrument's. It matters to
// the text alone; JSON names the source of each item under from, where a selection is named as
// such even if the set holds it.
void PrintPlan(instrument::StartedHost& s, const session::DownloadPlan& plan, bool known, const std::string& language, bool asJson) {
    if (asJson) {
        json writes = json::array();
        for (const auto& w : plan.writes) {
            json items = json::array();
            for (const auto& item : w.items) {
                items.push_back({{"variable", Utf8(item.variable)},
                                 {"value", session::ShowValue(s, {item.variable, w.exchange.line}, item.value, language)},
                                 {"from", item.selection ? "selection" : item.fromSet ? "set" : "instrument"}});
            }
            writes.push_back({{"command", Utf8(w.exchange.command)}, {"number", w.exchange.number}, {"request", items}});
        }
        std::vector<std::string> skipped, readOnly;
        for (const auto& k : plan.skipped) skipped.push_back(session::KeyText(k));
        for (const auto& k : plan.readOnly) readOnly.push_back(session::KeyText(k));
        std::cout << json{{"writes", writes}, {"skippedNotValid", skipped}, {"notWritable", readOnly}}.dump(2) << "\n";
        return;
    }
    std::cout << session::Say("t-plan", language, {std::to_string(plan.writes.size())}) << "\n";
    std::size_t n = 0;
    for (const auto& w : plan.writes) {
        std::cout << "  " << ++n << ". " << Utf8(w.exchange.command) << " (" << w.exchange.number << "):";
        for (const auto& item : w.items) std::cout << " " << ItemText(s, item, w.exchange.line, known, language) << ";";
        std::cout << "\n";
    }
    if (!plan.skipped.empty()) std::cout << session::Say("t-skipped-not-valid", language, {Keys(plan.skipped)}) << "\n";
    if (!plan.readOnly.empty()) std::cout << session::Say("t-no-write-command", language, {Keys(plan.readOnly)}) << "\n";
}

// The file is loaded before any connection, so a bad file ends the command without touching the
// instrument. The order after that is connection, then backup and writing inside
// DownloadWithBackup, then the report and the exit status.
int Download(const Options& o, const std::string& file, bool dryRun, bool noBackup, bool all) {
    auto offline = Offline();
    session::ParameterSet set = Load(*offline, file, o.lang);
    // The plan is made against the description alone and the function returns before Start, which
    // is what keeps a dry run from sending anything.
    if (dryRun) {
        auto plan = session::PlanDownload(*offline, set);
        PrintPlan(*offline, plan, false, o.lang, o.json);
        return exit_status::kOk;
    }
    auto live = Start(o, session::Preparation::CallerPlans);
    CatchInterrupt();  // from here Ctrl-C, SIGTERM and SIGHUP stop between two exchanges
    std::optional<std::string> backup;
    // With --no-backup this stays an empty function and backup stays unset, so the JSON shows null
    // and no restore command is offered.
    std::function<void(session::ParameterSet&)> keep;
    if (!noBackup) {
        // Runs inside DownloadWithBackup and refers to this frame's backup, file and options. The
        // name is noted before the file is saved, and the message follows the saving.
        keep = [&](session::ParameterSet& saved) {
            backup = session::BackupName(file);
            SaveSet(*backup, saved);
            std::cout << session::Say("t-backup", o.lang, {*backup}) << "\n";
        };
    }
    auto [plan, r, backupSent, backupLeast] = session::DownloadWithBackup(*live, *offline, set, keep, ComponentVersion(), Bar("backing up"),
                                                 Bar("writing"), o.lang, all, Cancel());
    if (o.json) {
        std::vector<std::string> written, notWritten, skipped;
        for (const auto& k : r.writtenKeys) written.push_back(session::KeyText(k));
        for (const auto& k : r.notWritten) notWritten.push_back(session::KeyText(k));
        for (const auto& k : plan.skipped) skipped.push_back(session::KeyText(k));
        std::vector<std::string> unchanged;
        for (const auto& k : plan.unchanged) unchanged.push_back(session::KeyText(k));
        json differ = json::array();
        for (const auto& [k, now] : r.differ) differ.push_back({{"variable", session::KeyText(k)}, {"instrument", now}});
        json j{{"backup", backup ? json(*backup) : json(nullptr)},
               {"commands", plan.writes.size()},
               {"written", r.written},
               {"writtenVariables", written},
               {"notWritten", notWritten},
               {"skippedNotValid", skipped},
               {"unchanged", unchanged},
               {"warnings", r.warnings},
               {"failure", r.failure ? json(*r.failure) : json(nullptr)},
               {"interrupted", r.interrupted},
               {"writeProtected", r.writeProtected},
               {"differ", differ}};
        // Identity with the connection, the backup read, the writes and the
        // reads they need, against the least of each.
        const std::size_t connect = o.device == "sim" ? 0 : (backupSent > 0 ? 0 : 1);
        j["sent"] = connect + backupSent + r.reads + r.writes;
        // The writes count the same on both sides, so sent and least can differ only by their
        // reads.
        j["least"] = connect + backupLeast + r.leastReads + r.writes;
        std::cout << j.dump(2) << "\n";
    } else {
        if (!plan.skipped.empty()) std::cout << session::Say("t-skipped-not-valid", o.lang, {Keys(plan.skipped)}) << "\n";
        for (const auto& w : r.warnings) std::cout << session::Say("t-warning", o.lang, {w}) << "\n";
        if (!plan.unchanged.empty())
            std::cout << session::Say("t-unchanged", o.lang, {std::to_string(plan.unchanged.size()), "--all"}) << "\n";
        // The first two numbers are commands, written and planned; the third is values. They need
        // not match, because one command can carry several values.
        std::cout << session::Say("t-written-of", o.lang,
                                  {std::to_string(r.written), std::to_string(plan.writes.size()), std::to_string(r.writtenKeys.size())})
                  << "\n";
        if (r.failure)
            std::cout << session::Say("t-written-values", o.lang, {r.writtenKeys.empty() ? session::Say("t-none", o.lang) : Keys(r.writtenKeys)})
                      << "\n";
        // Write protection is tested before interruption, so it decides the wording if both are
        // set. The reason goes to standard error, and the lists that help to recover go to
        // standard output.
        if (r.failure) {
            if (r.writeProtected) std::cerr << "kvx: " << session::Say("t-write-protected", o.lang, {*r.failure}) << "\n";
            else if (r.interrupted) std::cerr << "kvx: " << session::Say("t-download-interrupted", o.lang, {*r.failure, SignalName()}) << "\n";
            else std::cerr << "kvx: " << session::Say("t-download-stopped", o.lang, {*r.failure}) << "\n";
            if (!r.notWritten.empty()) std::cout << session::Say("t-not-written", o.lang, {Keys(r.notWritten)}) << "\n";
            // A restore is offered only if a backup was saved and at least one command was
            // written; before that there is nothing to undo. For the simulator the command is kvx
            // download FILE, for another device kvx --device ADDRESS download FILE.
            if (backup && r.written > 0)
                std::cout << session::Say("t-restore", o.lang,
                                          {"kvx " + (o.device == "sim" ? "" : "--device " + o.device + " ") + "download " + *backup})
                          << "\n";
        }
        for (const auto& [k, now] : r.differ) std::cout << session::Say("t-differs", o.lang, {session::KeyText(k), now}) << "\n";
    }
    // An interruption can come with a failure, so it is tested first and gets its own status.
    // Values that differ afterwards matter only when the download itself went through. Text and
    // JSON end with the same status.
    if (r.interrupted) return InterruptedStatus();
    if (r.failure) return exit_status::kFailedCommand;
    return r.differ.empty() ? exit_status::kOk : exit_status::kFailure;
}

// A null under a or b means that the set has no such value, which is different from a value that
// is not valid. Keys such as line, unit, aNotValid and bNotValid appear only when they apply, so a
// reader must not expect them in each entry.
json DiffJson(const std::vector<session::Difference>& diffs) {
    json list = json::array();
    for (const auto& d : diffs) {
        json j{{"menu", d.menu}, {"variable", Utf8(d.key.name)}};
        if (d.key.line) j["line"] = *d.key.line;
        j["label"] = d.label;
        j["a"] = d.a ? json(*d.a) : json(nullptr);
        j["b"] = d.b ? json(*d.b) : json(nullptr);
        if (!d.unit.empty()) j["unit"] = d.unit;
        // Not valid on a side: listed, not compared.
        j["comparable"] = d.Comparable();
        if (!d.aValid) j["aNotValid"] = true;
        if (!d.bValid) j["bNotValid"] = true;
        list.push_back(j);
    }
    return list;
}

// ---------------------------------------------------------------------------
// Several instruments

struct Many {
    std::vector<std::string> devicesFiles;
    unsigned jobs = kDefaultJobs;
};

// Every --device, then the addresses of every --devices file, in order.
std::vector<std::string> Instruments(const Options& o, const Many& m) {
    // The order is kept and nothing is dropped here, so an address given by --device and again in
    // a file stands twice.
    std::vector<std::string> list = o.devices;
    for (const auto& f : m.devicesFiles) {
        auto more = session::ReadDeviceList(f);
        list.insert(list.end(), more.begin(), more.end());
    }
    return list;
}

// A --devices file counts as several even if it names one instrument or none, so the kind of
// output does not change with the length of the list. The functions for many refuse an empty list
// themselves.
bool Several(const Options& o, const Many& m) { return o.devices.size() > 1 || !m.devicesFiles.empty(); }

// "k/n instruments done" on stderr when it is a terminal.
std::function<void(std::size_t, std::size_t)> Counter() {
    if (::isatty(2) != 1) return {};
    // The return to the line's start lets each count overwrite the last, and only the final one
    // ends the line.
    return [](std::size_t done, std::size_t total) {
        std::cerr << "\r" << done << "/" << total << " instruments done" << (done == total ? "\n" : "") << std::flush;
    };
}

// Creates missing parent folders too, and accepts a folder that is already there. The error code
// of the first tests is not looked at, because create_directories sets it afresh and a real
// problem shows there.
std::string Folder(const std::string& folder) {
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
        throw UsageError("with several instruments -o names a folder; " + folder + " is a file");
    }
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create the folder " + folder + ": " + ec.message());
    return folder;
}

// UploadEach is given two functions: one reads an instrument, the other saves the result and words
// the outcome. The sessions get an empty progress function, as several bars would write over each
// other on one line; Counter shows the overall count instead.
int UploadMany(const Options& o, const std::vector<std::string>& devices, unsigned jobs, const std::string& folder) {
    if (devices.empty()) throw UsageError("the instrument list names no instrument");
    Folder(folder);
    // Asked once before the jobs begin; left to UploadFrom's default, the module would be loaded
    // again for each instrument.
    const std::string version = ComponentVersion();
    auto outcomes = session::UploadEach(
        devices, jobs, folder, ".json", [&](const std::string& device) { return UploadFrom(One(o, device), {}, version); },
        [&](const session::UploadResult& r, InstrumentOutcome& out) {
            // The result arrives as const while SaveSet changes the set it is given, so a copy is
            // made.
            session::ParameterSet set = r.set;
            SaveSet(out.file, set);
            out.result = "uploaded " + std::to_string(r.set.values.size()) + " values";
            if (!r.problems.empty()) out.result += ", " + std::to_string(r.problems.size()) + " reads answered with an error (left out)";
        },
        StatusOf, Counter());
    PrintSummary(outcomes, o.json);
    return OverallStatus(outcomes);
}

int DiffMany(const Options& o, const std::string& file, const std::vector<std::string>& devices, unsigned jobs,
             const std::string& folder) {
    if (devices.empty()) throw UsageError("the instrument list names no instrument");
    // The first set is compared with each instrument's, so it has to be a file; an address here is
    // refused before any session is started.
    if (file.rfind("device:", 0) == 0) {
        throw UsageError("with several instruments diff compares a file with each: kvx diff FILE --device D1 --device D2");
    }
    auto offline = Offline();
    const session::ParameterSet base = Load(*offline, file, o.lang);
    Folder(folder);
    const std::string version = ComponentVersion();
    auto outcomes = session::UploadEach(
        devices, jobs, folder, ".diff.json", [&](const std::string& device) { return UploadFrom(One(o, device), {}, version); },
        [&](const session::UploadResult& r, InstrumentOutcome& out) {
            // Each comparison has its own session; what they share is base, which is const and was
            // loaded before the first of them.
            auto s = Offline();
            const auto diffs = session::Diff(*s, base, r.set, o.lang);
            session::WriteFileAtomically(out.file, DiffJson(diffs).dump(2) + "\n");
            const std::size_t differing = session::Differing(diffs);
            out.differs = differing > 0;
            // 0 gives \"equal to FILE\", 1 gives \"1 value differs from FILE\" and 3 gives \"3
            // values differ from FILE\".
            out.result = differing == 0 ? "equal to " + file : (differing == 1 ? std::string("1 value differs") : std::to_string(differing) + " values differ") + " from " + file;
        },
        StatusOf, Counter());
    PrintSummary(outcomes, o.json);
    return OverallStatus(outcomes);
}

// Takes three forms: a file against several instruments, two named sets, or one set against the
// single --device. The combinations that fit none of them are refused before anything is read.
int Diff(const Options& o, const std::string& a, std::string b, const Many& many, const std::string& folder) {
    if (Several(o, many)) {
        if (!b.empty()) throw UsageError("with several instruments diff compares one file with each: kvx diff FILE --device D1 --device D2");
        return DiffMany(o, a, Instruments(o, many), many.jobs, folder.empty() ? "." : folder);
    }
    if (!folder.empty()) throw UsageError("diff -o names the folder of the result files of several instruments");
    // A missing B is turned into the same device: form that can be typed, so SetFrom needs no
    // special case for it.
    if (b.empty()) {
        if (o.devices.size() != 1) throw UsageError("diff compares two sets: kvx diff A B, or kvx diff FILE --device D");
        b = "device:" + o.devices.front();
    }
    auto offline = Offline();
    // The sides are fetched one after the other. If both are instruments, the upload of the first
    // is finished before the second begins.
    session::ParameterSet sa = SetFrom(o, *offline, a);
    session::ParameterSet sb = SetFrom(o, *offline, b);
    auto diffs = session::Diff(*offline, sa, sb, o.lang);
    if (o.json) {
        std::cout << DiffJson(diffs).dump(2) << "\n";
    } else {
        const std::string notValid = " [" + session::Say("not-valid-mark", o.lang) + "]";
        auto side = [&](const std::optional<std::string>& v, bool valid, const std::string& name) {
            return v ? *v + (valid ? "" : notValid) : "(not in " + name + ")";
        };
        // Called once for the compared values and, if there are others, once more for those not
        // compared, which are indented by two more spaces.
        auto print = [&](bool comparable) {
            std::string menu;
            bool first = true;
            for (const auto& d : diffs) {
                if (d.Comparable() != comparable) continue;
                // A heading is printed when the menu changes from the entry before. first is
                // needed for a menu with an empty name, which would equal the starting value of
                // menu and lose its heading.
                if (d.menu != menu || first) std::cout << (comparable ? "" : "  ") << Bold(d.menu) << "\n";
                menu = d.menu;
                first = false;
                std::string label = d.label + (d.key.line ? " [" + std::to_string(*d.key.line) + "]" : "");
                std::cout << (comparable ? "  " : "    ") << label << " (" << session::KeyText(d.key)
                          << "): " << side(d.a, d.aValid, a) << " -> " << side(d.b, d.bValid, b) << "\n";
            }
        };
        print(true);
        const std::size_t differing = session::Differing(diffs);
        if (differing == 0) std::cout << session::Say("t-equal", o.lang) << "\n";
        // What is not counted as differing was listed without being compared: 5 entries with 3
        // differing leave 2 for the second list.
        if (differing < diffs.size()) {
            std::cout << session::Say("t-not-compared", o.lang, {std::to_string(diffs.size() - differing)}) << "\n";
            print(false);
        }
    }
    // Values that could not be compared do not affect the status, so a list holding nothing else
    // still ends with kOk.
    return session::Differing(diffs) == 0 ? exit_status::kOk : exit_status::kFailure;
}

int New(const Options& o, const std::string& file) {
    // The simulator's factory settings, as an upload from it reads them.
    Options sim = o;
    sim.device = "sim";
    // Answers forced by --respond would otherwise shape the set, which is meant to hold plain
    // factory settings.
    sim.responds.clear();
    auto r = UploadFrom(sim, {});
    // The set was not read from a real instrument, so it carries no instrument of its own into the
    // file.
    r.set.instrument.reset();
    SaveSet(file, r.set);
    if (o.json) {
        std::cout << json{{"file", file}, {"values", r.set.values.size()}}.dump(2) << "\n";
        return exit_status::kOk;
    }
    std::cout << session::Say("t-new-set", o.lang, {std::to_string(r.set.values.size()), file}) << "\n";
    return exit_status::kOk;
}

// The assignments are made in memory, in the order given, and the file is written after the last.
// If one is refused, the exception leaves the file as it was.
int Set(const Options& o, const std::string& file, const std::vector<std::string>& assignments) {
    auto offline = Offline();
    session::ParameterSet set = Load(*offline, file, o.lang);
    for (const auto& a : assignments) {
        try {
            session::SetOne(*offline, set, a, o.lang);
        } catch (const session::SetFileError& e) {
            throw UsageError(e.what());
        }
    }
    session::WriteFileAtomically(file, session::ToJson(*offline, set));
    session::Apply(*offline, set);  // each value in the unit the set's configuration gives it
    if (o.json) {
        json values = json::array();
        for (const auto& a : assignments) {
            // The key is what stands before the first equals sign: X[2]=5 gives X[2], the form
            // KeyText is compared with.
            const std::string name = a.substr(0, a.find('='));
            for (const auto& v : set.values) {
                if (session::KeyText(v.key) != name) continue;
                std::string unit;
                const std::string shown = session::ShownWithUnit(*offline, v, o.lang, &unit);
                values.push_back({{"variable", name}, {"display", shown}, {"unit", unit.empty() ? json(nullptr) : json(unit)},
                                  {"valid", v.valid}});
            }
        }
        std::cout << json{{"file", file}, {"values", values}}.dump(2) << "\n";
        return exit_status::kOk;
    }
    for (const auto& a : assignments) {
        const std::string name = a.substr(0, a.find('='));
        // The values are shown as they stand after all assignments, so a name assigned twice is
        // printed twice with its final value.
        for (const auto& v : set.values) {
            if (session::KeyText(v.key) == name) {
                std::cout << name << " = " << session::ShownWithUnit(*offline, v, o.lang) << (v.valid ? "" : " " + session::Say("t-not-valid-in-set", o.lang)) << "\n";
            }
        }
    }
    return exit_status::kOk;
}

}  // namespace

// Needs no instrument: the session comes from the description and the values from the file. The
// offline-menu subcommand below calls it as well.
int OfflineMenu(const Options& o, const std::string& file) {
    auto offline = Offline();
    auto s = Load(*offline, file, o.lang);
    std::cout << (o.json ? session::OfflineMenuJson(*offline, s, o.lang) : session::OfflineMenu(*offline, s, o.lang));
    return exit_status::kOk;
}

// For each subcommand the options are declared inside OptionsWhenGiven and the action is added to
// extras. The actions keep a reference to o, so the caller's Options must outlive them.
void AddParameterSetCommands(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras) {
    // One struct serves all the subcommands, so some fields have several uses: file is the set of
    // most commands, and report is the output of both diff and print.
    struct Args {
        std::string out, file, a, b, report;
        bool dryRun = false, noBackup = false, all = false;
        std::vector<std::string> assignments;
        Many many;
    };
    // The options write straight into these fields, so their storage must not move or vanish. The
    // copies of the pointer in the lambdas keep it alive.
    auto args = std::make_shared<Args>();
    // Run when a subcommand is given, after this function has returned:
    // they hold the options and the arguments' storage, not this frame.
    auto addRespond = [&o](CLI::App* c) {
        c->add_option("--respond", o.responds, "CMD=CODE or CMD=CODE@N: the instrument answers command CMD with CODE");
    };

    auto addMany = [args](CLI::App* c) {
        // An option bound to a list would go on taking the words after it. With one value per
        // --devices, the a.json in diff --devices list.txt a.json stays free for A; more files
        // need the option repeated.
        c->add_option("--devices", args->many.devicesFiles, "FILE: the instruments, one address a line (# comments)")
            ->allow_extra_args(false);
        // The lower bound of 1 keeps a count of zero jobs from reaching UploadEach.
        c->add_option("-j,--jobs", args->many.jobs, "instruments worked on at once (default " + std::to_string(kDefaultJobs) + ")")
            ->check(CLI::Range(1u, 256u));
    };

    auto* upload = app.add_subcommand("upload", "read the instrument's configuration into a parameter-set file");
    OptionsWhenGiven(upload, [=] {
        upload->add_option("-o,--output", args->out, "the file to write; with several instruments, the folder of their files")->required();
        addRespond(upload);
        addMany(upload);
    });
    extras.push_back({upload, [&o, args] {
                          // Decided when the action runs, since the number of instruments is not
                          // known until the command line has been parsed. The same -o is then a
                          // folder or a file.
                          if (Several(o, args->many)) return UploadMany(o, Instruments(o, args->many), args->many.jobs, args->out);
                          return Upload(o, args->out);
                      }});

    auto* download = app.add_subcommand("download", "write a parameter-set file to the instrument (a backup first)");
    OptionsWhenGiven(download, [=] {
        download->add_option("FILE", args->file, "the parameter-set file")->required();
        download->add_flag("--dry-run", args->dryRun, "print the write commands in order and send nothing");
        download->add_flag("--no-backup", args->noBackup, "do not save the instrument's configuration first");
        download->add_flag("--all", args->all, "write every value of the set, also those the instrument holds already");
        addRespond(download);
    });
    extras.push_back({download, [&o, args] { return Download(o, args->file, args->dryRun, args->noBackup, args->all); }});

    auto* diff = app.add_subcommand("diff", "the values two parameter sets (files or device:ADDRESS) differ in");
    OptionsWhenGiven(diff, [=] {
        diff->add_option("A", args->a, "a file, or device:sim / device:ADDRESS")->required();
        // Not required, because Diff can take the second side from --device and, with several
        // instruments, refuses B altogether.
        diff->add_option("B", args->b, "a file, or device:sim / device:ADDRESS (left out: the instruments of --device)");
        diff->add_option("-o,--output", args->report, "with several instruments, the folder of their result files (default: here)");
        addMany(diff);
    });
    extras.push_back({diff, [&o, args] { return Diff(o, args->a, args->b, args->many, args->report); }});

    auto* make = app.add_subcommand("new", "a parameter set with the factory settings, prepared at the desk");
    OptionsWhenGiven(make, [=] { make->add_option("-o,--output", args->out, "the file to write")->required(); });
    extras.push_back({make, [&o, args] { return New(o, args->out); }});

    auto* set = app.add_subcommand("set", "change values of a parameter-set file, each checked under the set's configuration");
    OptionsWhenGiven(set, [=] {
        set->add_option("FILE", args->file, "the parameter-set file")->required();
        set->add_option("ASSIGNMENT", args->assignments, "NAME=VALUE or NAME[LINE]=VALUE")->required();
    });
    extras.push_back({set, [&o, args] { return Set(o, args->file, args->assignments); }});

    auto* menu = app.add_subcommand("offline-menu", "the offline menu tree with a parameter set's values (as menu --offline FILE)");
    OptionsWhenGiven(menu, [=] { menu->add_option("FILE", args->file, "the parameter-set file")->required(); });
    extras.push_back({menu, [&o, args] { return OfflineMenu(o, args->file); }});

    auto* print = app.add_subcommand("print", "a parameter set as a self-contained HTML page");
    OptionsWhenGiven(print, [=] {
        print->add_option("FILE", args->file, "the parameter-set file")->required();
        print->add_option("-o,--output", args->report, "the page to write (default: standard output)");
    });
    extras.push_back({print, [&o, args] {
                          auto offline = Offline();
                          auto s = Load(*offline, args->file, o.lang);
                          // The whole page is built before any of it is written, so a set that
                          // cannot be loaded or printed leaves neither half a page nor a changed
                          // file.
                          const std::string html = HtmlPage(session::PrintSet(*offline, s, o.lang, LocalTime()));
                          if (args->report.empty()) {
                              std::cout << html;
                          } else {
                              // The message about the report belongs to this branch alone; without
                              // -o, standard output carries the page and nothing else.
                              session::WriteFileAtomically(args->report, html);
                              std::cout << session::Say("t-report", o.lang, {args->report}) << "\n";
                          }
                          return exit_status::kOk;
                      }});
}

}  // namespace kvx::tool
