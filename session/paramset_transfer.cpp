/*
 * Reads an instrument's values into a parameter set and writes a set back to it, each time through
 * the exchanges Cover picks. Upload checks the identity, reads the configuration, plans again
 * under it and reads the rest. PlanDownload sends nothing: it sorts the set's values and builds
 * the writes, which Download performs in order up to the first failure and then reads back.
 * DownloadWithBackup chains these, handing the backup over before any write. The host's variables
 * are the shared state: replies land there, and selections are set there for an exchange and then
 * restored.
 */
#include "shell/atomic_file.hpp"
#include "instrument/bounded_json.hpp"
#include "session/mentions.hpp"
#include "session/paramset.hpp"
#include "session/paramset_shared.hpp"
#include "session/errors.hpp"
#include "session/cancel.hpp"
#include "session/on_demand.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "instrument/simulator.hpp"
#include "session/names.hpp"
#include "session/present.hpp"
#include "session/responses.hpp"
#include "session/start.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

// The names every parameter-set file uses (session/paramset_shared.hpp).
using namespace set_detail;

// ---------------------------------------------------------------------------
// Upload

DescriptionIdentity IdentityOf(StartedHost& s, const std::string& componentVersion) {
    DescriptionIdentity id;
    id.component = componentVersion;
    auto one = [&](const Text& name, std::int32_t& number, std::string& text) {
        auto v = s.ComputeVariable(name);
        if (!s.Host().Var(name)) throw std::runtime_error("the description declares no variable " + Utf8(name));
        const auto& entries = v->varType->enumValues;
        // A held number wins. With none held, an enumeration of a single entry still identifies
        // the device: one entry numbered 38 gives 38. With several entries, number keeps the value
        // it came with.
        if (auto n = WholeOf(v->value)) {
            number = *n;
        } else if (entries.size() == 1) {
            number = entries.begin()->first;
        }
        if (auto it = entries.find(number); it != entries.end()) text = DisplayText(it->second->description, "en");
    };
    one(u"manufacturer_id", id.manufacturer, id.manufacturerName);
    one(u"device_type", id.deviceType, id.deviceTypeName);
    return id;
}

// An exchange answered with an error leaves its values out of the set and is listed in problems. A
// mismatched identity, or an exception out of an exchange, ends the upload without a result.
UploadResult Upload(StartedHost& s, const std::string& componentVersion, const Progress& progress, const Cancellation& cancel,
                    const std::string& language) {
    auto& h = s.Host();
    UploadResult result;
    // The upload plans every read itself, as the least cover of what the set
    // holds: the component's questions on the way read nothing by themselves.
    auto* demand = ValuesOf(s);
    OnDemand::Pause pause(demand);
    // Computed under the values held now, unless the session's start did
    // that already and nothing changed since (the simulator, no --set).
    if (!s.PreparedUnderCurrentValues()) PrepareHeld(s);
    // What the description declares, before the instrument says otherwise.
    const DescriptionIdentity declared = IdentityOf(s, componentVersion);
    // The plan's exchanges, not copied: each planner keeps its tables.
    const Planner first(s);
    const std::vector<Exchange>* reads = &first.Exchanges(instrument::kOperationRead);
    std::vector<SetKey> identityKeys;
    for (const char16_t* name : kIdentityVariables) {
        if (h.Var(name)) identityKeys.push_back({name, std::nullopt});
    }
    std::vector<SetKey> uploadKeys;
    for (const auto& name : UploadVariables(s)) uploadKeys.push_back({name, std::nullopt});

    std::set<std::string> sent;
    std::unordered_map<SetKey, Variant, SetKeyHash> lines;
    std::unordered_set<SetKey, SetKeyHash> failed;
    // What a progress bar counts to until the configuration is read: the
    // commands under the values the host holds now (the write commands are
    // asked for only then: they take a share of the upload's own work).
    std::size_t total = 0;
    if (progress) {
        total = Cover(identityKeys, *reads).size() + Cover(SetKeys(s, *reads, first.Exchanges(instrument::kOperationWrite)), *reads).size();
    }
    // Held: an exchange whose values this session read already and nothing
    // made stale since (command 0 with the connection) is not asked again.
    auto held = [&](const Exchange& e) {
        // An exchange with a line or a selection never passes as held: the host's variable has one
        // value and does not tell which line it belongs to. One that carries nothing gives no
        // variable to judge by.
        if (!demand || e.line || !e.selection.empty() || e.carried.empty()) return false;
        for (const auto& name : e.carried) {
            const auto state = demand->EntryOf(name).state;
            if (state != OnDemand::State::Read && state != OnDemand::State::Written) return false;
        }
        return true;
    };
    auto send = [&](const Exchange& e, const std::string& forWhat) {
        StopIfCancelled(cancel);  // before an exchange, never inside one
        // The id joins command number and selection, so one command under two selections is two
        // exchanges, while a repeat is dropped. It is entered before the held test, so that the
        // second plan below sees held values as read too.
        if (!sent.insert(ExchangeId(e)).second) return;
        if (held(e)) return;
        // Progress is reported before asking: the third exchange shows 2 done. The total is raised
        // where the estimate was too low, so the count cannot pass it.
        total = std::max(total, sent.size());
        if (progress) progress(sent.size() - 1, total, forWhat);
        // Puts the selection variables back when send returns, on the error path and on an
        // exception too. Other values the reply brought in stay in the host.
        Keep keep(s);
        Select(s, e, keep);
        bool forced = false;
        const std::int32_t code = SendCommand(h, e.number, &forced);
        if (KindOfCode(s, e.command, code) == CodeKind::Error) {
            result.problems.push_back(Utf8(e.command) + (e.selection.empty() ? "" : " (" + SelectionText(e.selection) + ")") +
                                      Say("t-answered-left-out", language, {CodeText(s, e.command, code, language, forced)}));
            for (const auto& k : e.Keys()) failed.insert(k);
            return;
        }
        for (const auto& k : e.Keys()) {
            // Several exchanges can carry the same key: a good answer clears an earlier error, and
            // a later error marks the key again.
            failed.erase(k);
            if (!k.line) continue;
            if (auto v = h.Var(k.name)) lines[k] = Wire(*v, v->value);
        }
    };

    // Identity first: the instrument must be the one the description is for.
    for (const Exchange* e : Cover(identityKeys, *reads)) send(*e, Utf8(e->command));
    result.identitySent = sent.size();
    const DescriptionIdentity found = IdentityOf(s, componentVersion);
    if (found.manufacturer != declared.manufacturer || found.deviceType != declared.deviceType) {
        throw std::runtime_error("the instrument reports manufacturer " + std::to_string(found.manufacturer) + ", device type " +
                                 std::to_string(found.deviceType) + "; this description is for manufacturer " +
                                 std::to_string(declared.manufacturer) + ", device type " + std::to_string(declared.deviceType));
    }
    // The configuration next, in its order: it decides validity, units and
    // which elements exist.
    for (const auto& k : uploadKeys) {
        // Covered one key at a time to keep the configuration's order, which a joint cover need
        // not do. Two keys carried by the same exchange still cost one, since send drops the
        // repeat.
        for (const Exchange* e : Cover({k}, *reads)) send(*e, Utf8(k.name));
    }
    PrepareHeld(s);
    // Planned again under what the configuration selects now.
    const Planner after(s);
    reads = &after.Exchanges(instrument::kOperationRead);
    const auto& writes = after.Exchanges(instrument::kOperationWrite);
    const std::vector<SetKey> layout = SetKeys(s, *reads, writes);
    std::unordered_set<SetKey, SetKeyHash> have;
    for (const auto& e : *reads) {
        // Exchanges answered with an error count as had as well, so they are not asked a second
        // time; their keys stay in failed.
        if (!sent.count(ExchangeId(e))) continue;
        for (const auto& k : e.Keys()) have.insert(k);
    }
    std::vector<SetKey> rest;
    for (const auto& k : layout) {
        if (!have.count(k)) rest.push_back(k);
    }
    auto plan = Cover(rest, *reads);
    // The estimate ends here: with 6 exchanges sent and 14 planned the total is 20. None of the 14
    // is in sent already, because all keys of a sent exchange were kept out of rest.
    total = sent.size() + plan.size();
    for (const Exchange* e : plan) {
        std::string what = e->carried.empty() ? Utf8(e->command) : Utf8(e->carried.front());
        if (e->line) what += "[" + std::to_string(*e->line) + "]";
        send(*e, what);
    }
    if (progress) progress(sent.size(), sent.size(), "");

    // A yardstick, never sent: the cover if everything had been known from the start. Reading the
    // configuration key by key can make the real count higher.
    std::vector<SetKey> all = identityKeys;
    all.insert(all.end(), layout.begin(), layout.end());
    result.least = Cover(all, *reads).size();
    result.sent = sent.size();

    PrepareHeld(s);
    result.set.description = IdentityOf(s, componentVersion);
    result.set.description.manufacturer = declared.manufacturer;
    result.set.description.deviceType = declared.deviceType;
    for (const auto& k : layout) {
        if (failed.count(k)) continue;
        auto v = h.Var(k.name);
        SetValue value{k, {}, s.VariableValidity(k.name)};
        if (k.line) {
            auto it = lines.find(k);
            if (it == lines.end()) continue;
            value.value = it->second;
        } else {
            value.value = Wire(*v, v->value);
        }
        result.set.values.push_back(std::move(value));
    }
    InstrumentIdentity id;
    // Gives 0 for a variable that is undeclared or holds no number, so a 0 in the identity can
    // also mean unknown.
    auto number = [&](const Text& name) -> std::int64_t {
        auto v = h.Var(name);
        double d = 0;
        return v && v->value.toNumber(d) ? static_cast<std::int64_t>(d) : 0;
    };
    id.deviceId = number(u"device_id");
    id.universalRevision = static_cast<std::int32_t>(number(u"universal_revision"));
    id.transmitterRevision = static_cast<std::int32_t>(number(u"transmitter_revision"));
    id.softwareRevision = static_cast<std::int32_t>(number(u"software_revision"));
    id.hardwareRevision = static_cast<std::int32_t>(number(u"hardware_revision"));
    if (auto tag = h.Var(u"tag"); tag && tag->value.type() == Variant::Type::Str) id.tag = Utf8(tag->value.asText());
    id.uploaded = NowUtc();
    result.set.instrument = id;
    return result;
}

// ---------------------------------------------------------------------------
// Download

namespace {
// Whether two values of a variable go out as the same bytes.
bool SameOnTheWire(StartedHost& s, const Text& name, const Variant& a, const Variant& b) {
    // Compared in wire form, because a difference the wire cannot carry would cause a write that
    // changes nothing. Without a declared type, or when the conversion throws a HostError, the
    // values are compared as they are.
    auto v = VarOf(s, name);
    if (!v || !v->varType) return a == b;
    try {
        return Wire(*v, a) == Wire(*v, b);
    } catch (const host::HostError&) {
        return a == b;
    }
}
}  // namespace

// Each value of the set ends in one of skipped, readOnly, unchanged or wanted, tested in that
// order: an invalid value that is also read-only counts as skipped. With instrument null, nothing
// counts as unchanged.
DownloadPlan PlanDownload(StartedHost& offline, const ParameterSet& set,
                          const std::function<std::optional<Variant>(const Text&)>& current, const ParameterSet* instrument) {
    DownloadPlan plan;
    const Planner planner(offline);
    const auto& writes = planner.Exchanges(instrument::kOperationWrite);
    std::set<SetKey> writable;
    for (const auto& e : writes) {
        for (const auto& k : e.Keys()) writable.insert(k);
    }
    std::vector<SetKey> wanted;
    for (const auto& v : set.values) {
        if (!v.valid) {
            plan.skipped.push_back(v.key);
        } else if (!writable.count(v.key)) {
            plan.readOnly.push_back(v.key);
        } else if (const SetValue* held = instrument ? instrument->Find(v.key) : nullptr;
                   held && SameOnTheWire(offline, v.key.name, held->value, v.value)) {
            plan.unchanged.push_back(v.key);
        } else {
            wanted.push_back(v.key);
        }
    }
    const std::set<SetKey> want(wanted.begin(), wanted.end());
    for (const Exchange* e : Cover(wanted, writes)) {
        PlannedWrite w;
        w.exchange = *e;
        for (const auto& [name, value] : e->selection) w.items.push_back({name, value, false, true});
        // A write sends all the variables it carries, not just the wanted ones. If it carries
        // three and one is wanted, three items are added here, one of them with fromSet, and
        // writes lists one key.
        for (const auto& k : e->Keys()) {
            PlannedWrite::Item item{k.name, {}, false, false};
            if (want.count(k)) {
                item.value = set.Find(k)->value;
                item.fromSet = true;
                w.writes.push_back(k);
            } else if (auto now = current ? current(k.name) : std::nullopt) {
                // Download does not send this value: it sets the host from items with fromSet
                // alone and takes the others from a fresh read. The caller's current value comes
                // first, then the offline host's; with neither it stays empty.
                item.value = *now;
            } else if (auto v = VarOf(offline, k.name)) {
                item.value = v->value;
            }
            w.items.push_back(std::move(item));
        }
        plan.writes.push_back(std::move(w));
    }
    return plan;
}

DownloadResult Download(StartedHost& live, const ParameterSet& set, const DownloadPlan& plan, const std::string& language,
                        const Progress& progress, const Cancellation& cancel) {
    auto& h = live.Host();
    DownloadResult result;
    // The download plans its reads itself (what a write carries besides,
    // the read-back): the component's questions on the way read nothing.
    auto* demand = ValuesOf(live);
    OnDemand::Pause pause(demand);
    const Planner planner(live);
    const auto& reads = planner.Exchanges(instrument::kOperationRead);
    auto heldFresh = [&](const Exchange& e) {
        if (!demand || e.line || !e.selection.empty() || e.carried.empty()) return false;
        for (const auto& name : e.carried) {
            const auto state = demand->EntryOf(name).state;
            // Stricter than the like test in Upload: a value in the Written state does not count
            // here and is read again.
            if (state != OnDemand::State::Read) return false;
        }
        return true;
    };
    std::set<std::string> freshlyRead;
    std::size_t step = 0;
    for (std::size_t i = 0; i < plan.writes.size(); ++i) {
        const auto& w = plan.writes[i];
        const auto& e = w.exchange;
        if (cancel.Requested()) {
            // A safe point: the writes before are answered, none is under way.
            result.interrupted = true;
            result.failure = "interrupted before " + Utf8(e.command);
            for (std::size_t j = i; j < plan.writes.size(); ++j) {
                for (const auto& k : plan.writes[j].writes) result.notWritten.push_back(k);
            }
            break;
        }
        if (progress) progress(step++, plan.writes.size(), KeyText(w.writes.empty() ? SetKey{e.command, {}} : w.writes.front()));
        // Holds for this whole turn of the loop: the write needs its selection, and the reads
        // below change it only within their own scope.
        Keep keep(live);
        Select(live, e, keep);
        // What the set does not give is sent as the instrument holds it now.
        std::vector<SetKey> fresh;
        for (const auto& item : w.items) {
            if (!item.fromSet && !item.selection) fresh.push_back({item.variable, e.line});
        }
        std::optional<std::string> trouble;
        try {
            auto needed = Cover(fresh, reads);
            for (const Exchange* r : needed) {
                if (!freshlyRead.insert(ExchangeId(*r)).second) continue;
                // Read moments ago (the backup read) and not made stale since.
                if (heldFresh(*r)) continue;
                ++result.leastReads;
                ++result.reads;
                // Restores the write's selection after each read; without it the write could go
                // out under the selection of the read.
                Keep inner(live);
                Select(live, *r, inner);
                bool forced = false;
                const std::int32_t code = SendCommand(h, r->number, &forced);
                if (KindOfCode(live, r->command, code) == CodeKind::Error) {
                    trouble = "reading " + Utf8(r->command) + " for the values it does not set answered " +
                              CodeText(live, r->command, code, language, forced);
                }
            }
            if (!trouble) {
                // Set after the reads, not before: a reply stores its values in the host and would
                // overwrite those of the set.
                for (const auto& item : w.items) {
                    if (item.fromSet) h.SetValue(item.variable, item.value);
                }
                ++result.writes;
                bool forced = false;
                const std::int32_t code = SendCommand(h, e.number, &forced);
                const CodeKind kind = KindOfCode(live, e.command, code);
                if (kind == CodeKind::Error) {
                    trouble = CodeText(live, e.command, code, language, forced);
                    result.writeProtected = i == 0 && code == 7;
                } else if (kind == CodeKind::Warning) {
                    result.warnings.push_back(Utf8(e.command) + " answered " + CodeText(live, e.command, code, language, forced));
                }
            }
        } catch (const std::exception& ex) {
            trouble = std::string("no answer: ") + ex.what();
        }
        if (trouble) {
            result.failure = Utf8(e.command) + (e.selection.empty() ? "" : " (" + SelectionText(e.selection) + ")") + ": " + *trouble;
            // The failed write counts as not written, along with those after it. If the third of
            // five fails, the keys of the third to fifth land here, and the first two are still
            // read back below.
            for (std::size_t j = i; j < plan.writes.size(); ++j) {
                for (const auto& k : plan.writes[j].writes) result.notWritten.push_back(k);
            }
            break;
        }
        ++result.written;
        for (const auto& k : w.writes) result.writtenKeys.push_back(k);
    }
    if (progress) progress(step, plan.writes.size(), "");
    // An interrupted download sends nothing more, so what it wrote stays unchecked; after a
    // failure the read-back still runs.
    if (result.interrupted) return result;
    // Read back what was written.
    std::map<SetKey, Variant> back;
    // A read that gets no answer, or an error, only adds a warning here and the next one goes on,
    // because the writes are already done.
    for (const Exchange* r : Cover(result.writtenKeys, reads)) {
        ++result.reads;
        ++result.leastReads;
        Keep keep(live);
        Select(live, *r, keep);
        std::int32_t code = 0;
        bool forced = false;
        try {
            code = SendCommand(h, r->number, &forced);
        } catch (const std::exception& ex) {
            result.warnings.push_back("reading back with " + Utf8(r->command) + ": no answer: " + ex.what());
            continue;
        }
        if (KindOfCode(live, r->command, code) == CodeKind::Error) {
            result.warnings.push_back("reading back with " + Utf8(r->command) + " answered " + CodeText(live, r->command, code, language, forced));
            continue;
        }
        for (const auto& k : r->Keys()) {
            if (auto v = h.Var(k.name)) back[k] = Wire(*v, v->value);
        }
    }
    for (const auto& k : result.writtenKeys) {
        const SetValue* want = set.Find(k);
        auto it = back.find(k);
        // A key that no read covers, or whose read failed, is left out of the comparison and so
        // does not appear in differ.
        if (!want || it == back.end()) continue;
        if (!(it->second == want->value)) result.differ.emplace_back(k, ShowValue(live, k, it->second, language));
    }
    return result;
}

// The order keeps the old values from being lost: keepBackup gets the backup before the first
// write, and if it throws, nothing is written.
DownloadRun DownloadWithBackup(StartedHost& live, StartedHost& offline, const ParameterSet& set,
                               const std::function<void(ParameterSet& backup)>& keepBackup,
                               const std::string& componentVersion, const Progress& backingUp, const Progress& writing,
                               const std::string& language, bool all, const Cancellation& cancel) {
    // What the instrument holds: kept as the backup, and compared with the
    // set so that only what differs is written.
    std::optional<ParameterSet> held;
    DownloadRun run;
    // The upload is left out only when no backup is kept and all is set, since nothing then needs
    // the instrument's values. With all set and a backup kept, they are read but not compared.
    if (keepBackup || !all) {
        auto r = UploadBackup(live, componentVersion, backingUp, cancel);
        if (keepBackup) keepBackup(r.set);
        run.backupSent = r.identitySent + r.sent;
        run.backupLeast = r.least;
        held = std::move(r.set);
    }
    // Planned on the offline host, but with the live host's values for what the set does not give;
    // a variable the live host lacks falls back to the offline value.
    run.plan = PlanDownload(
        offline, set,
        [&](const host::Text& name) -> std::optional<host::Variant> {
            if (auto v = live.Host().Var(name)) return v->value;
            return std::nullopt;
        },
        all || !held ? nullptr : &*held);
    run.result = Download(live, set, run.plan, language, writing, cancel);
    return run;
}

UploadResult UploadBackup(StartedHost& live, const std::string& componentVersion, const Progress& progress,
                          const Cancellation& cancel) {
    // Upload goes on past values the instrument refuses; a backup may not, because they could not
    // be restored from it. The message names the first problem only.
    auto r = Upload(live, componentVersion, progress, cancel);
    if (!r.problems.empty()) {
        throw std::runtime_error("the backup is incomplete (" + r.problems.front() + "); nothing was written (" + Mention(Action::WithoutBackup) + " writes without one)");
    }
    return r;
}


}  // namespace kvx::session
