/*
 * Turns lists of variable names into instrument commands through a Planner, sends them one after
 * another and gathers the outcome in reports. ReadVariables is the common path for plain reads,
 * shown reads, the watch and the reads around a write; it and WriteVariables send through Send,
 * where a forced code can stand in for the instrument's. Values travel through the session's host,
 * which a write fills just before its command goes out and from which the texts are taken
 * afterwards. Unknown names and unacceptable values leave as exceptions, while an error code
 * answered by the instrument ends up in the report.
 */
#include "session/operations.hpp"
#include "session/on_demand.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "instrument/codec.hpp"
#include "instrument/description.hpp"
#include "session/method_run.hpp"
#include "session/names.hpp"
#include "session/start.hpp"
#include "session/present.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

using refhost::Utf16;
using refhost::Utf8;

namespace {

// The command's name as the description declares it (asked in the codec's
// own host, so nothing is computed in the session's for it).
std::string CommandName(instrument::StartedHost& s, std::int32_t number) {
    auto* instrument = s.Host().GetInstrument();
    auto* codec = instrument ? instrument->Codec() : nullptr;
    if (codec) {
        if (const auto* c = codec->Catalogue().Find(number)) return Utf8(c->name);
    }
    // Reached when there is no codec or its catalogue lacks the number: the session's own commands
    // are searched one by one, and a number none of them has gives an empty name.
    for (const auto& name : s.Names(host::kKindCommand)) {
        auto c = s.Host().Find<refhost::RefCommand>(name, host::kKindCommand);
        if (c && c->number && *c->number == number) return Utf8(name);
    }
    return "";
}

CommandReport Send(instrument::StartedHost& s, const Planner::Step& step, const std::string& language) {
    CommandReport r;
    r.command = step.command;
    r.name = CommandName(s, step.command);
    // A forced non-zero code stands for an instrument that answered it: the
    // instrument is not asked, so a refused write stores nothing (as in a
    // method's SendCommand).
    const auto forced = s.Host().ForcedResponse(step.command);
    if (!forced || *forced == 0) r.code = SendStep(s, step).first;
    // A forced 0 still goes out, so its effect on the instrument is real; only the code reported
    // is replaced. With 0 forced and 5 answered, the report says 0.
    if (forced) {
        r.code = *forced;
        r.forced = true;
    }
    r.response = DescribeResponse(s, step.command, r.code, language);
    return r;
}

}  // namespace

// An error code does not stop the loop: the remaining steps are still sent, and the failed report
// stands in both `failed` and `commands`. Callers that must not go on with missing values have to
// look at `failed` themselves.
ReadReport ReadVariables(instrument::StartedHost& s, const Planner& planner, const std::vector<host::Text>& names,
                         const std::string& language) {
    ReadReport report;
    auto steps = planner.ReadsFor(names, &report.unreadable);
    report.least = steps.size();
    // Planned work adds its own cover to the store's least count, and does so before sending, so a
    // step that fails still counts as needed.
    if (auto* demand = ValuesOf(s)) demand->Planned(steps.size());
    for (const auto& step : steps) {
        auto r = Send(s, step, language);
        if (r.response.kind == "error") report.failed.push_back(r);
        report.commands.push_back(std::move(r));
    }
    return report;
}

// Works in three phases: all requests are checked and turned into steps, the steps are sent one by
// one, then what was written is read back. A throw can only come from the first phase before any
// write is sent; from then on a refusal or a cancellation breaks the loop and the report tells how
// far it got.
WriteReport WriteVariables(instrument::StartedHost& s, const Planner& planner, const std::vector<WriteRequest>& requests,
                           const std::string& language, const Cancellation& cancel) {
    auto& h = s.Host();
    WriteReport report;
    // Every value checked against the description before anything is sent.
    std::vector<std::pair<host::Text, host::Variant>> values;
    std::vector<Planner::Step> steps;
    for (const auto& r : requests) {
        auto v = h.Var(r.name);
        if (!v) throw std::invalid_argument(NoSuch("variable", Utf8(r.name), NamesOf(s, host::kKindVariable), language).what());
        s.ComputeVariable(r.name);
        std::vector<host::Text> asked;  // what its validity was computed from
        {
            // The record lives only for this block, so `asked` holds what the validity asked and
            // not what ComputeVariable asked before or the cause text asks below. Without values
            // on demand it stays empty and the message carries no cause.
            OnDemand::Record record(ValuesOf(s), &asked);
            s.VariableValidity(r.name);
        }
        if (v->handlingWrite && !v->valid) {
            // Not valid: the cause is the values its validity depends on.
            std::string cause;
            for (const auto& a : asked) {
                auto c = h.Var(a);
                // The variable itself is no explanation of its own invalidity, and a name that is
                // not a variable has no value to show.
                if (!c || a == r.name) continue;
                cause += (cause.empty() ? "" : ", ") + LabelText(c->label, a, language) + " = " + ValueText(s, *c, language, false);
            }
            throw std::invalid_argument(Utf8(r.name) + ": " + Say("not-valid", language) + (cause.empty() ? "" : " (" + cause + ")"));
        }
        auto check = CheckValue(*v, r.text, Purpose::Write, language);
        if (!check) throw std::invalid_argument(check.reason);
        auto step = planner.WriteFor(r.name);
        if (!step) throw std::invalid_argument(Utf8(r.name) + ": no command of this instrument writes it");
        values.emplace_back(r.name, *check.value);
        // Values carried by the same command share one step, at the place of the first of them. If
        // A and C go with one step and B with another, requests A, B, C give two steps, and C is
        // written together with A, before B.
        if (std::find(steps.begin(), steps.end(), *step) == steps.end()) steps.push_back(*step);
    }
    // Tells requested items from the rest of a command's request; null means the item has to come
    // from the instrument.
    auto valueOf = [&](const host::Text& name) -> const host::Variant* {
        for (const auto& [n, v] : values) {
            if (n == name) return &v;
        }
        return nullptr;
    };
    std::vector<host::Text> written;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        if (cancel.Requested()) {  // a safe point: no write under way
            report.interrupted = true;
            break;
        }
        // The request's other items are read fresh, so nothing is written
        // back stale.
        // What this session read moments ago and nothing made stale since is
        // fresh already.
        auto* demand = ValuesOf(s);
        // Left out are the items being written, the step's own index variable, whose value the
        // step carries, and what the store holds fresh. Without a store, every remaining item is
        // read.
        std::vector<host::Text> others;
        for (const auto& item : planner.RequestOf(step)) {
            if (!valueOf(item) && (!step.index || item != step.index->first) && !(demand && demand->Fresh(item))) others.push_back(item);
        }
        if (!others.empty()) {
            auto reads = ReadVariables(s, planner, others, language);
            for (auto& c : reads.commands) report.commands.push_back(c);
            // A failed read ends the work before this step's new values enter the host, so there
            // is nothing to put back; the read's report becomes the failure.
            if (!reads.failed.empty()) {
                report.failure = reads.failed.front();
                break;
            }
        }
        // The old values are kept for a refusal. Assigning comes after the reads above, so that
        // what they bring back cannot take the place of the new values.
        std::vector<std::pair<host::Text, host::Variant>> before;
        for (const auto& item : planner.RequestOf(step)) {
            if (auto v = valueOf(item)) {
                auto var = h.Var(item);
                before.emplace_back(item, var->value);
                var->value = *v;
                // Marks the value as the host's own, so that it goes out as it is and is not read
                // from the instrument first.
                h.Assigned(item);
            }
        }
        auto r = Send(s, step, language);
        if (demand) demand->Planned(1);
        report.commands.push_back(r);
        if (r.response.kind == "error") {
            // Refused: the host keeps what the instrument holds (read again
            // when next wanted).
            std::vector<host::Text> refused;
            for (const auto& [name, value] : before) {
                h.Var(name)->value = value;
                refused.push_back(name);
            }
            if (demand) demand->MakeStale(refused);
            report.failure = r;
            break;
        }
        if (r.response.kind == "warning") report.warnings.push_back(std::to_string(r.command) + ": " + r.response.text);
        for (const auto& [name, value] : before) written.push_back(name);
    }
    // Found by difference, which covers the refused step as well as the steps never reached after
    // a break.
    for (const auto& [name, value] : values) {
        if (std::find(written.begin(), written.end(), name) == written.end()) report.notWritten.push_back(name);
    }
    // Also runs when a later step was refused, since the earlier ones did change the instrument;
    // after an interrupt nothing more is sent.
    if (!written.empty() && !report.interrupted) {
        // What the instrument holds now, and what depends on it.
        auto refresh = planner.RefreshAfter(written);
        // Written names come first and duplicates are dropped: written A, B with refresh B, C
        // reads A, B, C.
        std::vector<host::Text> again = written;
        for (const auto& r : refresh) {
            if (std::find(again.begin(), again.end(), r) == again.end()) again.push_back(r);
        }
        // An error here shows among the commands but does not become `failure`, because the writes
        // themselves were confirmed.
        auto reads = ReadVariables(s, planner, again, language);
        for (auto& c : reads.commands) report.commands.push_back(c);
        report.refreshed = refresh;
    }
    for (const auto& name : written) {
        auto v = h.Var(name);
        report.written.push_back({name, ValueText(s, *v, language)});
    }
    return report;
}

// Keeps the order given, duplicates included, and throws at the first name that does not fit, so
// the caller gets a complete selection or none.
std::vector<host::Text> SelectVariables(instrument::StartedHost& s, const std::vector<std::string>& names, const std::string& lang,
                                        const Planner* universal) {
    std::vector<host::Text> out;
    for (const auto& n : names) {
        if (!s.Host().Var(Utf16(n))) throw NoSuch("variable", n, NamesOf(s, host::kKindVariable), lang);
        if (universal && !universal->Carries(Utf16(n))) throw BadRequest(DeviceSpecific(n));
        out.push_back(Utf16(n));
    }
    return out;
}

std::vector<Planner::Step> Connected(const std::string& device) {
    if (device == "sim") return {};
    return {Planner::Step{0, {}}};
}

ShownRead ReadShown(instrument::StartedHost& s, const Planner& planner, const std::vector<std::string>& names, const std::string& lang,
                    bool generic) {
    ShownRead out;
    out.wanted = SelectVariables(s, names, lang, generic ? &planner : nullptr);
    // Units are added to a copy, so `wanted` remains what the person asked for; a unit that was
    // also asked for is not listed twice.
    auto toRead = out.wanted;
    for (const auto& unit : UnitVariablesOf(s, out.wanted)) {
        if (std::find(toRead.begin(), toRead.end(), unit) == toRead.end()) toRead.push_back(unit);
    }
    out.report = ReadVariables(s, planner, toRead, lang);
    PrepareHeld(s);
    return out;
}

void ReadUniversalBeforeWrite(instrument::StartedHost& s, const std::vector<WriteRequest>& requests, const std::string& device) {
    Planner universal(s, Scope::Universal);
    for (const auto& r : requests) {
        // A name the host does not know passes here; WriteVariables refuses it later with its own
        // message.
        if (s.Host().Var(r.name) && !universal.Carries(r.name)) throw BadRequest(DeviceSpecific(Utf8(r.name)));
    }
    std::vector<host::Text> all;
    for (const auto& name : s.Names(host::kKindVariable)) {
        if (universal.Carries(name)) all.push_back(name);
    }
    // The steps taken at connection are handed to the planner as already done, so what they
    // brought need not be fetched again.
    for (const auto& step : universal.ReadsFor(all, nullptr, Connected(device))) SendStep(s, step);
}

std::vector<std::string> ObservedVariables(instrument::StartedHost& s, const Planner& planner, bool generic) {
    std::vector<std::string> names;
    auto menu = s.ComputeMenu(u"menu_Observe");
    for (const auto& item : menu->items->items) {
        // Menu entries without a reference, or referring to something other than a variable, such
        // as a submenu, are passed over; submenus are not walked.
        if (!item->itemRef || item->itemRef->kind != host::kKindVariable) continue;
        auto v = s.Host().Var(item->itemRef->name);
        if (!v || !v->classFlags || !v->classFlags->IsSet(host::class_flag::kClassDynamic)) continue;
        if (generic && !planner.Carries(item->itemRef->name)) continue;
        names.push_back(Utf8(item->itemRef->name));
    }
    if (names.empty()) throw BadRequest("menu_Observe shows no dynamic variable; name the variables to watch");
    return names;
}

double WatchInterval(instrument::StartedHost& s) {
    auto t = s.Host().Var(u"__KVX__DynAvailTime");
    double seconds = 0;
    // A missing, non-numeric or below-one value gives 1 second: 0.5 becomes 1, while 5 stays 5.
    return t && t->value.toNumber(seconds) && seconds >= 1 ? seconds : 1.0;
}

void Watch(instrument::StartedHost& s, const Planner& planner, std::vector<std::string> names, double interval, int count,
           bool generic, const std::string& lang, const std::function<void(const std::vector<host::Text>&)>& started,
           const std::function<void(const std::vector<host::Text>&, const ReadReport&)>& sample,
           const Cancellation& cancel) {
    if (names.empty()) names = ObservedVariables(s, planner, generic);  // the dynamic values of menu_Observe
    auto wanted = SelectVariables(s, names, lang, generic ? &planner : nullptr);
    // Units are read once at the start; they are configuration, not live values.
    ReadVariables(s, planner, UnitVariablesOf(s, wanted), lang);
    if (interval <= 0) interval = WatchInterval(s);
    started(wanted);
    for (int n = 0; count <= 0 || n < count; ++n) {
        if (cancel.Requested()) break;
        auto report = ReadVariables(s, planner, wanted, lang);
        sample(wanted, report);
        // Leaves without waiting after the last sample: with `count` 3, the samples are n = 0, 1,
        // 2 and there are two pauses.
        if (count > 0 && n + 1 >= count) break;
        // Sleep in short steps so that Ctrl-C ends the watch promptly.
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(interval);
        while (std::chrono::steady_clock::now() < until && !cancel.Requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace kvx::session
