#include "session/mentions.hpp"
#include "session/paramset.hpp"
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

#include "instrument/simulator.hpp"
#include "session/names.hpp"
#include "session/present.hpp"
#include "session/responses.hpp"
#include "session/start.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

using host::Ref;
using host::Text;
using host::Variant;
using refhost::RefVariable;
using refhost::Session;
using refhost::Utf16;
using refhost::Utf8;
using json = nlohmann::ordered_json;
namespace tc = refhost::type_code;

namespace {

constexpr std::size_t kMostCombinations = 4096;
constexpr std::int32_t kClassDynamic = 9;

// Variables of the HART universal identity (command 0's reply).
const char16_t* const kIdentityVariables[] = {u"manufacturer_id",     u"device_type",        u"device_id",
                                              u"universal_revision",  u"transmitter_revision", u"software_revision",
                                              u"hardware_revision"};

Ref<RefVariable> VarOf(Session& s, const Text& name) { return s.Host().Var(name); }

std::optional<std::int32_t> WholeOf(const Variant& v) {
    double d = 0;
    if (v.isEmpty() || !v.toNumber(d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) return std::nullopt;
    return static_cast<std::int32_t>(d);
}

// The values a selection variable can take: its index values, else its
// entries, else its declared range when that is short.
std::vector<Variant> SelectionValues(RefVariable& v) {
    std::vector<Variant> values;
    const auto& t = *v.varType;
    if (t.indexValues && !t.indexValues->values.empty()) return t.indexValues->values;
    for (const auto& entry : t.enumValues) values.push_back(Variant::i2(static_cast<std::int16_t>(entry.first)));
    if (!values.empty()) return values;
    auto lo = t.minValues.find(0), hi = t.maxValues.find(0);
    if (lo != t.minValues.end() && hi != t.maxValues.end()) {
        auto a = WholeOf(lo->second), b = WholeOf(hi->second);
        if (a && b && *b >= *a && *b - *a < 256) {
            for (std::int32_t i = *a; i <= *b; ++i) values.push_back(Variant::i2(static_cast<std::int16_t>(i)));
            return values;
        }
    }
    values.push_back(v.value);
    return values;
}

std::string SelectionText(const std::vector<std::pair<Text, Variant>>& selection) {
    std::string out;
    for (const auto& [name, value] : selection) out += Utf8(name) + "=" + refhost::FormatVariant(value) + ";";
    return out;
}

std::string ExchangeId(const Exchange& e) { return std::to_string(e.number) + ":" + SelectionText(e.selection); }

refhost::VarFormat FormatOfVar(const RefVariable& v) { return refhost::FormatOf(*v.varType); }

// The value as the wire carries it (values of types without wire form as they are).
Variant Wire(const RefVariable& v, const Variant& value) {
    auto format = FormatOfVar(v);
    if (!refhost::FieldWidth(format) || value.isEmpty()) return value;
    return refhost::Normalize(format, value);
}

std::int32_t TypeOf(const RefVariable& v) { return v.varType && v.varType->typeCode ? *v.varType->typeCode : -1; }

bool IsTextType(std::int32_t code) { return code == tc::kPackedAscii || code == tc::kDate; }

// The shortest decimal that a single-precision value comes back from.
double ShortFloat(double d) {
    const float f = static_cast<float>(d);
    char buf[40];
    for (int p = 1; p <= 9; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(f));
        double back = std::strtod(buf, nullptr);
        if (static_cast<float>(back) == f) return back;
    }
    return static_cast<double>(f);
}

// One line: no control characters, no bytes of broken UTF-8 text.
// A text for a one-line message: control characters (a line break, an
// escape sequence) and bytes that are not UTF-8 become '?'; letters of any
// language stay as they are.
std::string OneLine(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed sequence, and its code point.
        const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        std::uint32_t cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
        bool ok = n != 0 && i + n <= text.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        ok = ok && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF) &&
             !(cp >= 0x80 && cp <= 0x9F);
        if (ok) {
            out.append(text, i, n);
            i += n;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string NowUtc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Variables of a menu tree, depth first in entry order.
void TreeVariables(Session& s, const Text& menu, std::set<Text>& seen, std::vector<Text>& out) {
    if (!seen.insert(menu).second) return;
    auto m = s.ComputeMenu(menu);
    if (!m->items) return;
    for (const auto& item : m->items->items) {
        if (!item->itemRef) continue;
        if (item->itemRef->kind == host::kKindVariable) {
            out.push_back(item->itemRef->name);
        } else if (item->itemRef->kind == host::kKindMenu) {
            TreeVariables(s, item->itemRef->name, seen, out);
        }
    }
}

// The unit, where the unit variable holds one.
std::string UnitText(Session& s, RefVariable& v, const std::string& language) {
    std::string unit = UnitOf(s, v, language);
    return unit == Say("no-value", language) ? std::string() : unit;
}

// Restores variables' values when it goes out of scope.
class Keep {
public:
    explicit Keep(Session& s) : s_(s) {}
    void Save(const Text& name) {
        if (auto v = VarOf(s_, name); v && !saved_.count(name)) saved_[name] = v->value;
    }
    ~Keep() {
        for (const auto& [name, value] : saved_) s_.Host().SetValue(name, value);
    }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;

private:
    Session& s_;
    std::map<Text, Variant> saved_;
};

void Select(Session& s, const Exchange& e, Keep& keep) {
    for (const auto& [name, value] : e.selection) {
        keep.Save(name);
        s.Host().SetValue(name, value);
    }
}

}  // namespace

std::string KeyText(const SetKey& key) {
    return Utf8(key.name) + (key.line ? "[" + std::to_string(*key.line) + "]" : "");
}

const SetValue* ParameterSet::Find(const SetKey& key) const {
    for (const auto& v : values) {
        if (v.key == key) return &v;
    }
    return nullptr;
}

std::vector<SetKey> Exchange::Keys() const {
    std::vector<SetKey> keys;
    for (const auto& c : carried) keys.push_back({c, line});
    return keys;
}

// ---------------------------------------------------------------------------
// Exchanges

std::vector<Exchange> Exchanges(Session& s, std::int32_t operation) {
    auto& h = s.Host();
    auto& messages = h.model()->messages->messages;
    const std::size_t messagesBefore = messages.size();
    struct Declared {
        Text name;
        std::int32_t number, operation;
        std::vector<Ref<refhost::RefDataItem>> request;
    };
    std::vector<Declared> commands;
    std::set<Text> lineSelectors;
    for (const auto& name : s.Names(host::kKindCommand)) {
        auto c = s.ComputeCommand(name);
        if (!c->number || !c->transactions || c->transactions->items.empty()) continue;
        const auto& t = c->transactions->items.back();
        Declared d{name, *c->number, c->operation.value_or(refhost::kOperationRead), {}};
        if (t->request) d.request = t->request->items;
        if (d.operation == refhost::kOperationRead) {
            for (const auto& item : d.request) {
                if (item->reference && !item->indexFlag.value_or(false) && h.Var(item->reference->name)) {
                    lineSelectors.insert(item->reference->name);
                }
            }
        }
        commands.push_back(std::move(d));
    }
    std::vector<Exchange> out;
    for (const auto& d : commands) {
        if (d.operation != operation) continue;
        std::vector<Text> selectors;
        std::vector<std::vector<Variant>> choices;
        for (const auto& item : d.request) {
            if (!item->reference) continue;
            const Text& name = item->reference->name;
            auto v = h.Var(name);
            if (!v || std::find(selectors.begin(), selectors.end(), name) != selectors.end()) continue;
            if (item->indexFlag.value_or(false) || lineSelectors.count(name)) {
                selectors.push_back(name);
                choices.push_back(SelectionValues(*v));
            }
        }
        std::size_t combinations = 1;
        for (const auto& c : choices) combinations = std::min(kMostCombinations, combinations * std::max<std::size_t>(1, c.size()));
        Keep keep(s);
        for (const auto& name : selectors) keep.Save(name);
        for (std::size_t n = 0; n < combinations; ++n) {
            Exchange e;
            e.command = d.name;
            e.number = d.number;
            e.operation = d.operation;
            std::size_t rest = n;
            for (std::size_t i = 0; i < selectors.size(); ++i) {
                const auto& values = choices[i];
                const Variant& value = values.empty() ? Variant() : values[rest % values.size()];
                rest /= std::max<std::size_t>(1, values.size());
                e.selection.emplace_back(selectors[i], value);
                h.SetValue(selectors[i], value);
                if (lineSelectors.count(selectors[i])) e.line = WholeOf(value);
            }
            auto c = s.ComputeCommand(d.name);
            if (!c->transactions || c->transactions->items.empty()) continue;
            const auto& t = c->transactions->items.back();
            const auto& list = operation == refhost::kOperationRead ? t->reply : t->request;
            if (!list) continue;
            // A reply begins with the response code and the device status.
            const std::size_t first = operation == refhost::kOperationRead ? 2 : 0;
            for (std::size_t i = first; i < list->items.size(); ++i) {
                const auto& item = list->items[i];
                if (!item->reference || !h.Var(item->reference->name)) continue;
                const Text& name = item->reference->name;
                if (std::find(selectors.begin(), selectors.end(), name) != selectors.end()) continue;
                if (std::find(e.carried.begin(), e.carried.end(), name) == e.carried.end()) e.carried.push_back(name);
            }
            if (!e.carried.empty()) out.push_back(std::move(e));
        }
    }
    // Elements missing under some index values are no news to the person.
    messages.resize(messagesBefore);
    return out;
}

std::vector<Text> UploadVariables(Session& s) {
    std::vector<Text> out;
    const Text name = u"upload_variables";
    if (s.Host().Registered(name, host::kKindMenu)) {
        auto m = s.ComputeMenu(name);
        if (m->items) {
            for (const auto& item : m->items->items) {
                if (item->itemRef && item->itemRef->kind == host::kKindVariable) out.push_back(item->itemRef->name);
            }
        }
    } else if (s.Host().Registered(name, host::kKindCollection)) {
        auto c = s.ComputeCollection(name);
        if (c->members) {
            for (const auto& m : c->members->items) {
                if (m->itemRef && m->itemRef->kind == host::kKindVariable) out.push_back(m->itemRef->name);
            }
        }
    }
    return out;
}

std::vector<SetKey> Layout(Session& s, const std::vector<Exchange>& reads, const std::vector<Exchange>& writes) {
    std::set<SetKey> held, writable, taken;
    std::set<Text> selection;
    for (const auto& e : reads) {
        for (const auto& k : e.Keys()) held.insert(k);
        for (const auto& [name, value] : e.selection) selection.insert(name);
    }
    for (const auto& e : writes) {
        for (const auto& k : e.Keys()) writable.insert(k);
        for (const auto& [name, value] : e.selection) selection.insert(name);
    }
    std::vector<SetKey> keys;
    auto add = [&](const SetKey& k) {
        if (taken.insert(k).second) keys.push_back(k);
    };
    for (const auto& name : UploadVariables(s)) {
        if (held.count({name, std::nullopt})) add({name, std::nullopt});
    }
    // Actions a person triggers by writing a number (resets, locking) are
    // no settings: the menus the host offers for them name them.
    std::set<Text> actions;
    for (const char16_t* menu : {u"menu_Reset", u"menu_Lock"}) {
        std::set<Text> none;
        std::vector<Text> names;
        if (s.Host().Registered(menu, host::kKindMenu)) TreeVariables(s, menu, none, names);
        actions.insert(names.begin(), names.end());
    }
    auto setting = [&](const Text& name) {
        auto v = s.Host().Var(name);
        // Values the device changes while it runs, and read-only ones, are
        // measurements and identity, not configuration.
        return v && v->handlingWrite && !(v->classFlags && v->classFlags->IsSet(kClassDynamic)) && !actions.count(name) &&
               !selection.count(name);
    };
    std::set<Text> seen;
    std::vector<Text> tree;
    TreeVariables(s, u"offline_root_menu", seen, tree);
    for (const auto& name : tree) {
        SetKey k{name, std::nullopt};
        if (held.count(k) && writable.count(k) && setting(name)) add(k);
    }
    for (const auto& e : reads) {
        if (!e.line) continue;
        for (const auto& k : e.Keys()) {
            if (writable.count(k) && setting(k.name)) add(k);
        }
    }
    return keys;
}

std::vector<const Exchange*> Cover(const std::vector<SetKey>& keys, const std::vector<Exchange>& exchanges) {
    std::set<SetKey> wanted(keys.begin(), keys.end());
    std::map<SetKey, std::vector<std::size_t>> carriers;
    std::vector<std::vector<SetKey>> carries(exchanges.size());
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        for (const auto& k : exchanges[i].Keys()) {
            if (wanted.count(k)) {
                carriers[k].push_back(i);
                carries[i].push_back(k);
            }
        }
    }
    std::set<std::size_t> chosen;
    std::set<SetKey> covered;
    auto choose = [&](std::size_t i) {
        if (!chosen.insert(i).second) return;
        covered.insert(carries[i].begin(), carries[i].end());
    };
    for (const auto& [k, list] : carriers) {
        if (list.size() == 1) choose(list.front());
    }
    while (covered.size() < carriers.size()) {
        std::size_t best = exchanges.size(), bestCount = 0;
        for (std::size_t i = 0; i < exchanges.size(); ++i) {
            if (chosen.count(i)) continue;
            std::size_t n = 0;
            for (const auto& k : carries[i]) n += covered.count(k) ? 0 : 1;
            if (n > bestCount) best = i, bestCount = n;
        }
        if (best == exchanges.size()) break;
        choose(best);
    }
    std::vector<const Exchange*> out;
    std::set<std::size_t> emitted;
    for (const auto& k : keys) {
        auto it = carriers.find(k);
        if (it == carriers.end()) continue;
        for (std::size_t i : it->second) {
            if (chosen.count(i)) {
                if (emitted.insert(i).second) out.push_back(&exchanges[i]);
                break;
            }
        }
    }
    return out;
}

std::int32_t SendCommand(refhost::RefHost& host, std::int32_t number) {
    auto forced = host.ForcedResponse(number);
    std::int32_t code = 0;
    auto* instrument = host.GetInstrument();
    if (instrument && !(forced && *forced != 0)) code = instrument->Send(host, number).first;
    if (forced) code = *forced;
    return code;
}

CodeKind KindOfCode(Session& s, const Text& command, std::int32_t code) {
    auto c = s.ComputeCommand(command);
    std::optional<std::int32_t> type;
    if (c->responseCodes) {
        for (const auto& r : c->responseCodes->items) {
            if (r->code && *r->code == code) {
                type = r->type;
                break;
            }
        }
    }
    const std::string kind = ResponseKind(code, type);
    return kind == "success" ? CodeKind::Success : kind == "warning" ? CodeKind::Warning : CodeKind::Error;
}

std::string CodeText(Session& s, const Text& command, std::int32_t code, const std::string& language) {
    auto c = s.ComputeCommand(command);
    std::string text = "response code " + std::to_string(code);
    if (c->responseCodes) {
        for (const auto& r : c->responseCodes->items) {
            if (r->code && *r->code == code && r->description) text += " \"" + DisplayText(r->description, language) + "\"";
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// Upload

DescriptionIdentity IdentityOf(Session& s, const std::string& componentVersion) {
    DescriptionIdentity id;
    id.component = componentVersion;
    auto one = [&](const Text& name, std::int32_t& number, std::string& text) {
        auto v = s.ComputeVariable(name);
        if (!s.Host().Var(name)) throw std::runtime_error("the description declares no variable " + Utf8(name));
        const auto& entries = v->varType->enumValues;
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

UploadResult Upload(Session& s, const std::string& componentVersion, const Progress& progress, const Cancellation& cancel) {
    auto& h = s.Host();
    UploadResult result;
    // The upload plans every read itself, as the least cover of what the set
    // holds: the component's questions on the way read nothing by themselves.
    auto* demand = ValuesOf(s);
    OnDemand::Pause pause(demand);
    PrepareHeld(s);
    // What the description declares, before the instrument says otherwise.
    const DescriptionIdentity declared = IdentityOf(s, componentVersion);
    auto reads = Exchanges(s, refhost::kOperationRead);
    std::vector<SetKey> identityKeys;
    for (const char16_t* name : kIdentityVariables) {
        if (h.Var(name)) identityKeys.push_back({name, std::nullopt});
    }
    std::vector<SetKey> uploadKeys;
    for (const auto& name : UploadVariables(s)) uploadKeys.push_back({name, std::nullopt});

    std::set<std::string> sent;
    std::map<SetKey, Variant> lines;
    std::set<SetKey> failed;
    // What a progress bar counts to until the configuration is read: the
    // commands under the values the host holds now (the write commands are
    // asked for only then: they take a share of the upload's own work).
    std::size_t total = 0;
    if (progress) {
        total = Cover(identityKeys, reads).size() + Cover(Layout(s, reads, Exchanges(s, refhost::kOperationWrite)), reads).size();
    }
    // Held: an exchange whose values this session read already and nothing
    // made stale since (command 0 with the connection) is not asked again.
    auto held = [&](const Exchange& e) {
        if (!demand || e.line || !e.selection.empty() || e.carried.empty()) return false;
        for (const auto& name : e.carried) {
            const auto state = demand->EntryOf(name).state;
            if (state != OnDemand::State::Read && state != OnDemand::State::Written) return false;
        }
        return true;
    };
    auto send = [&](const Exchange& e, const std::string& forWhat) {
        StopIfCancelled(cancel);  // before an exchange, never inside one
        if (!sent.insert(ExchangeId(e)).second) return;
        if (held(e)) return;
        total = std::max(total, sent.size());
        if (progress) progress(sent.size() - 1, total, forWhat);
        Keep keep(s);
        Select(s, e, keep);
        const std::int32_t code = SendCommand(h, e.number);
        if (KindOfCode(s, e.command, code) == CodeKind::Error) {
            result.problems.push_back(Utf8(e.command) + (e.selection.empty() ? "" : " (" + SelectionText(e.selection) + ")") +
                                      " answered " + CodeText(s, e.command, code, "en") + "; its values are left out");
            for (const auto& k : e.Keys()) failed.insert(k);
            return;
        }
        for (const auto& k : e.Keys()) {
            failed.erase(k);
            if (!k.line) continue;
            if (auto v = h.Var(k.name)) lines[k] = Wire(*v, v->value);
        }
    };

    // Identity first: the instrument must be the one the description is for.
    for (const Exchange* e : Cover(identityKeys, reads)) send(*e, Utf8(e->command));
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
        for (const Exchange* e : Cover({k}, reads)) send(*e, Utf8(k.name));
    }
    PrepareHeld(s);
    reads = Exchanges(s, refhost::kOperationRead);
    const auto writes = Exchanges(s, refhost::kOperationWrite);
    const std::vector<SetKey> layout = Layout(s, reads, writes);
    std::set<SetKey> have;
    for (const auto& e : reads) {
        if (!sent.count(ExchangeId(e))) continue;
        for (const auto& k : e.Keys()) have.insert(k);
    }
    std::vector<SetKey> rest;
    for (const auto& k : layout) {
        if (!have.count(k)) rest.push_back(k);
    }
    auto plan = Cover(rest, reads);
    total = sent.size() + plan.size();
    for (const Exchange* e : plan) {
        std::string what = e->carried.empty() ? Utf8(e->command) : Utf8(e->carried.front());
        if (e->line) what += "[" + std::to_string(*e->line) + "]";
        send(*e, what);
    }
    if (progress) progress(sent.size(), sent.size(), "");

    std::vector<SetKey> all = identityKeys;
    all.insert(all.end(), layout.begin(), layout.end());
    result.least = Cover(all, reads).size();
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
// Files

namespace {

json ValueJson(const RefVariable& v, const Variant& value) {
    if (value.isEmpty()) return nullptr;
    if (value.type() == Variant::Type::Str) return Utf8(value.asText());
    if (value.type() == Variant::Type::Bool) return value.asBool();
    double d = 0;
    if (!value.toNumber(d)) return refhost::FormatVariant(value);
    if (TypeOf(v) == tc::kFloat || value.type() == Variant::Type::R8) {
        if (TypeOf(v) == tc::kFloat) return ShortFloat(d);
        return d;
    }
    return static_cast<std::int64_t>(d);
}

json EntryJson(Session& s, const SetValue& sv, const std::string& language) {
    json j;
    j["name"] = Utf8(sv.key.name);
    if (sv.key.line) j["line"] = *sv.key.line;
    auto v = VarOf(s, sv.key.name);
    j["value"] = ValueJson(*v, sv.value);
    const std::int32_t code = TypeOf(*v);
    double d = 0;
    if (code == tc::kEnumerated && sv.value.toNumber(d)) {
        auto it = v->varType->enumValues.find(static_cast<std::int32_t>(d));
        if (it != v->varType->enumValues.end()) j["text"] = DisplayText(it->second->description, language);
    } else if (code == tc::kBitEnumerated && sv.value.toNumber(d)) {
        json bits = json::array();
        for (const auto& [bit, entry] : v->varType->bitEnumValues) {
            if ((static_cast<std::uint32_t>(d) & static_cast<std::uint32_t>(bit)) != 0) bits.push_back(DisplayText(entry->description, language));
        }
        j["bits"] = bits;
    } else if (code == tc::kFloat || code == tc::kInteger || code == tc::kUnsigned) {
        std::string unit = UnitText(s, *v, language);
        if (!unit.empty()) j["unit"] = unit;
    }
    j["valid"] = sv.valid;
    return j;
}

}  // namespace

std::string ToJson(Session& s, const ParameterSet& set, const std::string& language) {
    json description{{"manufacturer", set.description.manufacturer},
                     {"manufacturerName", set.description.manufacturerName},
                     {"deviceType", set.description.deviceType},
                     {"deviceTypeName", set.description.deviceTypeName},
                     {"component", set.description.component}};
    std::string out = "{\n";
    out += "  \"format\": " + json(kSetFormat).dump() + ",\n";
    out += "  \"version\": " + std::to_string(kSetVersion) + ",\n";
    out += "  \"description\": " + description.dump() + ",\n";
    if (set.instrument) {
        const auto& i = *set.instrument;
        json instrument{{"deviceId", i.deviceId},
                        {"tag", i.tag},
                        {"universalRevision", i.universalRevision},
                        {"transmitterRevision", i.transmitterRevision},
                        {"softwareRevision", i.softwareRevision},
                        {"hardwareRevision", i.hardwareRevision},
                        {"uploaded", i.uploaded}};
        out += "  \"instrument\": " + instrument.dump() + ",\n";
    }
    out += "  \"variables\": [";
    bool first = true;
    for (const auto& v : set.values) {
        out += first ? "\n    " : ",\n    ";
        first = false;
        out += EntryJson(s, v, language).dump();
    }
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

namespace {

[[noreturn]] void Bad(const std::string& message) { throw SetFileError(OneLine(message)); }

const json& Field(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) Bad(where + ": \"" + key + "\" is missing");
    return *it;
}

std::int64_t WholeField(const json& object, const char* key, const std::string& where) {
    const json& j = Field(object, key, where);
    if (!j.is_number_integer()) Bad(where + ": \"" + key + "\" must be a whole number");
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) Bad(where + ": \"" + key + "\" is too large");
    return j.get<std::int64_t>();
}

// A whole number the set keeps in 32 bits (identity numbers, revisions):
// one beyond that range is refused, not narrowed into another number.
std::int32_t Int32Field(const json& object, const char* key, const std::string& where) {
    const std::int64_t value = WholeField(object, key, where);
    if (value < INT32_MIN || value > INT32_MAX) Bad(where + ": \"" + key + "\" " + std::to_string(value) + " is out of range");
    return static_cast<std::int32_t>(value);
}

std::string TextField(const json& object, const char* key, const std::string& where) {
    const json& j = Field(object, key, where);
    if (!j.is_string()) Bad(where + ": \"" + key + "\" must be a text");
    return j.get<std::string>();
}

void OnlyFields(const json& object, std::initializer_list<const char*> allowed, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* a : allowed) known = known || key == a;
        if (!known) Bad(where + ": unknown field \"" + key + "\"");
    }
}

// The text CheckValue reads for a value of the file, after its JSON type is
// checked against the variable's type.
std::string ValueTextOf(const RefVariable& v, const json& value, const std::string& where) {
    const std::int32_t code = TypeOf(v);
    if (value.is_null()) Bad(where + ": no value");
    if (IsTextType(code)) {
        if (!value.is_string()) Bad(where + ": the value must be a text" + std::string(code == tc::kDate ? " YYYY-MM-DD" : ""));
        return value.get<std::string>();
    }
    if (!value.is_number()) Bad(where + ": the value must be a number, not " + std::string(value.type_name()));
    if (value.is_number_integer()) {
        return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : std::to_string(value.get<std::int64_t>());
    }
    const double d = value.get<double>();
    if (!std::isfinite(d)) Bad(where + ": the value is no finite number");
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

}  // namespace

void Apply(Session& s, ParameterSet& set) {
    for (const auto& v : set.values) {
        if (!v.key.line) s.Host().SetValue(v.key.name, v.value);
    }
    PrepareHeld(s);
    for (auto& v : set.values) v.valid = s.VariableValidity(v.key.name);
}

ParameterSet ParseSet(Session& s, const std::string& text, const std::string& language) {
    if (text.size() > kSetMaxBytes) {
        Bad("the file has " + std::to_string(text.size()) + " bytes; a parameter set has at most " + std::to_string(kSetMaxBytes));
    }
    json doc;
    try {
        // The keys of each object open now: a key given twice in one object
        // is refused (a JSON reader would keep one of them silently).
        std::vector<std::set<std::string>> keys;
        json::parser_callback_t limits = [&keys](int depth, json::parse_event_t event, json& parsed) {
            if (static_cast<std::size_t>(depth) > kSetMaxDepth) Bad("the file nests deeper than " + std::to_string(kSetMaxDepth) + " levels");
            if (event == json::parse_event_t::object_start) keys.emplace_back();
            if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
            if (event == json::parse_event_t::key && parsed.is_string() && !keys.empty() &&
                !keys.back().insert(parsed.get_ref<const std::string&>()).second) {
                Bad("\"" + parsed.get_ref<const std::string&>() + "\" is given twice in one object");
            }
            if ((event == json::parse_event_t::value || event == json::parse_event_t::key) && parsed.is_string() &&
                parsed.get_ref<const std::string&>().size() > kSetMaxString) {
                Bad("the file holds a text of " + std::to_string(parsed.get_ref<const std::string&>().size()) +
                    " bytes; at most " + std::to_string(kSetMaxString) + " are read");
            }
            return true;
        };
        doc = json::parse(text, limits);
    } catch (const json::exception& e) {
        std::string what = e.what();
        if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
        Bad("not a JSON file: " + what);
    }
    if (!doc.is_object()) Bad("not a parameter set: the file holds no JSON object");
    auto format = doc.find("format");
    if (format == doc.end() || !format->is_string() || format->get<std::string>() != kSetFormat) {
        Bad(std::string("not a parameter set: \"format\" must be \"") + kSetFormat + "\"");
    }
    const std::int64_t version = WholeField(doc, "version", "the file");
    if (version != kSetVersion) Bad("parameter-set version " + std::to_string(version) + " is not known (this host reads version 1)");
    OnlyFields(doc, {"format", "version", "description", "instrument", "variables"}, "the file");

    ParameterSet set;
    PrepareHeld(s);
    const DescriptionIdentity mine = IdentityOf(s, "");
    const json& d = Field(doc, "description", "the file");
    if (!d.is_object()) Bad("\"description\" must be an object");
    OnlyFields(d, {"manufacturer", "manufacturerName", "deviceType", "deviceTypeName", "component"}, "description");
    set.description.manufacturer = Int32Field(d, "manufacturer", "description");
    set.description.deviceType = Int32Field(d, "deviceType", "description");
    if (d.contains("manufacturerName")) set.description.manufacturerName = TextField(d, "manufacturerName", "description");
    if (d.contains("deviceTypeName")) set.description.deviceTypeName = TextField(d, "deviceTypeName", "description");
    if (d.contains("component")) set.description.component = TextField(d, "component", "description");
    if (set.description.manufacturer != mine.manufacturer || set.description.deviceType != mine.deviceType) {
        Bad("the set is for manufacturer " + std::to_string(set.description.manufacturer) + ", device type " +
            std::to_string(set.description.deviceType) + "; this description is for manufacturer " + std::to_string(mine.manufacturer) +
            " (" + mine.manufacturerName + "), device type " + std::to_string(mine.deviceType) + " (" + mine.deviceTypeName + ")");
    }
    if (auto it = doc.find("instrument"); it != doc.end()) {
        if (!it->is_object()) Bad("\"instrument\" must be an object");
        const std::string w = "instrument";
        OnlyFields(*it, {"deviceId", "tag", "universalRevision", "transmitterRevision", "softwareRevision", "hardwareRevision", "uploaded"}, w);
        InstrumentIdentity id;
        id.deviceId = WholeField(*it, "deviceId", w);
        id.tag = TextField(*it, "tag", w);
        id.universalRevision = Int32Field(*it, "universalRevision", w);
        id.transmitterRevision = Int32Field(*it, "transmitterRevision", w);
        id.softwareRevision = Int32Field(*it, "softwareRevision", w);
        id.hardwareRevision = Int32Field(*it, "hardwareRevision", w);
        id.uploaded = TextField(*it, "uploaded", w);
        set.instrument = id;
    }
    const json& vars = Field(doc, "variables", "the file");
    if (!vars.is_array()) Bad("\"variables\" must be a list");

    // Every entry's form first: name, line, JSON type of the value.
    struct Entry {
        SetKey key;
        std::string text, where;
        json shown;  // what the file says besides the value: text, bits, unit
    };
    std::vector<Entry> entries;
    std::set<SetKey> seen;
    std::vector<std::string> names;
    for (const auto& n : s.Names(host::kKindVariable)) names.push_back(Utf8(n));
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const json& e = vars[i];
        const std::string at = "variable " + std::to_string(i + 1);
        if (!e.is_object()) Bad(at + ": must be an object");
        OnlyFields(e, {"name", "line", "value", "text", "bits", "unit", "valid"}, at);
        const std::string name = TextField(e, "name", at);
        auto v = VarOf(s, Utf16(name));
        if (!v) {
            std::string hint = DidYouMean(name, names, language);
            Bad("'" + name + "': no variable of that name in the description" + (hint.empty() ? "" : "; " + hint));
        }
        SetKey key{Utf16(name), std::nullopt};
        if (e.contains("line")) {
            const std::int64_t line = WholeField(e, "line", name);
            if (line < INT32_MIN || line > INT32_MAX) Bad(name + ": line " + std::to_string(line) + " does not exist");
            key.line = static_cast<std::int32_t>(line);
        }
        if (e.contains("text") && !e["text"].is_string()) Bad(KeyText(key) + ": \"text\" must be a text");
        if (e.contains("unit") && !e["unit"].is_string()) Bad(KeyText(key) + ": \"unit\" must be a text");
        if (e.contains("valid") && !e["valid"].is_boolean()) Bad(KeyText(key) + ": \"valid\" must be true or false");
        if (e.contains("bits")) {
            if (!e["bits"].is_array()) Bad(KeyText(key) + ": \"bits\" must be a list of texts");
            for (const auto& b : e["bits"]) {
                if (!b.is_string()) Bad(KeyText(key) + ": \"bits\" must be a list of texts");
            }
        }
        if (!seen.insert(key).second) Bad(KeyText(key) + ": given twice");
        json shown = json::object();
        for (const char* f : {"text", "bits", "unit"}) {
            if (e.contains(f)) shown[f] = e[f];
        }
        entries.push_back({key, ValueTextOf(*v, Field(e, "value", KeyText(key)), KeyText(key)), KeyText(key), std::move(shown)});
    }
    // The values in the file's order, each checked under the ones before
    // it (as a person gives them), then every one again under the whole
    // configuration.
    std::map<SetKey, Variant> values;
    for (const auto& e : entries) {
        auto v = s.ComputeVariable(e.key.name);
        auto check = CheckValue(*v, e.text, Purpose::Answer, language);
        if (!check) Bad(check.reason + (e.key.line ? " (line " + std::to_string(*e.key.line) + ")" : ""));
        values[e.key] = Wire(*v, *check.value);
        if (!e.key.line) s.Host().SetValue(e.key.name, values[e.key]);
    }
    PrepareHeld(s);
    const auto reads = Exchanges(s, refhost::kOperationRead);
    const auto writes = Exchanges(s, refhost::kOperationWrite);
    const auto layout = Layout(s, reads, writes);
    const std::set<SetKey> inLayout(layout.begin(), layout.end());
    for (const auto& e : entries) {
        if (inLayout.count(e.key)) continue;
        if (e.key.line) Bad(e.where + ": no line " + std::to_string(*e.key.line) + " of this variable is held in a parameter set");
        Bad(e.where + ": not a value a parameter set holds (no read and write command carries it)");
    }
    for (const auto& e : entries) {
        auto v = s.ComputeVariable(e.key.name);
        auto check = CheckValue(*v, e.text, Purpose::Answer, language);
        if (!check) Bad(check.reason + (e.key.line ? " (line " + std::to_string(*e.key.line) + ")" : ""));
    }
    // The value is what is written; a text, bits or unit beside it that says
    // otherwise (a hand edit of one and not the other) is refused rather
    // than guessed at. They are compared with what the set would say in
    // any of the description's languages, under the set's configuration.
    for (const auto& e : entries) {
        if (e.shown.empty()) continue;
        const SetValue sv{e.key, values[e.key], true};
        for (const auto& [field, given] : e.shown.items()) {
            bool agrees = false;
            json expected;
            for (const char* lang : {"en", "de", "fr", "kt"}) {
                const json j = EntryJson(s, sv, lang);
                if (std::string_view(lang) == language || expected.is_null()) expected = j.contains(field) ? j[field] : json();
                if (j.contains(field) && j[field] == given) agrees = true;
            }
            if (agrees) continue;
            const std::string value = ShowValue(s, e.key, values[e.key], language);
            if (expected.is_null()) {
                Bad(e.where + ": \"" + field + "\" " + given.dump() + " does not belong to this variable (its value is " + value +
                    "); leave it out");
            }
            Bad(e.where + ": \"" + field + "\" says " + given.dump() + " but the value says " + value + " (" + expected.dump() +
                "); the value is what is written: change both, or leave \"" + field + "\" out");
        }
    }
    for (const auto& k : layout) {
        auto it = values.find(k);
        if (it == values.end()) continue;
        set.values.push_back({k, it->second, s.VariableValidity(k.name)});
    }
    return set;
}

ParameterSet ReadSetFile(Session& s, const std::string& path, const std::string& language) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw SetFileUnreadable("cannot read " + OneLine(path) + ": it is a folder");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw SetFileUnreadable("cannot read " + OneLine(path) + (err != 0 ? ": " + std::string(std::strerror(err)) : std::string()));
    }
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kSetMaxBytes) {
            throw SetFileError(OneLine(path) + ": the file has more than " + std::to_string(kSetMaxBytes) +
                               " bytes; a parameter set has at most that");
        }
    }
    if (in.bad()) throw SetFileUnreadable("cannot read " + OneLine(path) + ": " + std::strerror(errno != 0 ? errno : EIO));
    try {
        return ParseSet(s, text, language);
    } catch (const SetFileError& e) {
        throw SetFileError(OneLine(path) + ": " + e.what());
    }
}

std::optional<SetKey> LineKey(const std::string& text) {
    const auto open = text.find('[');
    if (open == std::string::npos || open == 0 || text.back() != ']') return std::nullopt;
    const std::string line = text.substr(open + 1, text.size() - open - 2);
    char* end = nullptr;
    const long n = std::strtol(line.c_str(), &end, 10);
    if (line.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return SetKey{Utf16(text.substr(0, open)), static_cast<std::int32_t>(n)};
}

LinesRead ReadLines(Session& live, const std::vector<SetKey>& keys, const std::string& language) {
    auto& h = live.Host();
    LinesRead out;
    auto* demand = ValuesOf(live);
    OnDemand::Pause pause(demand);  // the reads are planned here
    PrepareHeld(live);
    const auto reads = Exchanges(live, refhost::kOperationRead);
    std::set<SetKey> carried;
    for (const auto& e : reads) {
        for (const auto& k : e.Keys()) carried.insert(k);
    }
    for (const auto& k : keys) {
        if (!VarOf(live, k.name)) throw NoSuch("variable", Utf8(k.name), NamesOf(live, host::kKindVariable), language);
        if (!carried.count(k)) throw BadRequest(KeyText(k) + ": no read command of this instrument carries this line");
    }
    std::map<SetKey, Variant> got;
    for (const Exchange* e : Cover(keys, reads)) {
        Keep keep(live);
        Select(live, *e, keep);
        ++out.sent;
        const std::int32_t code = SendCommand(h, e->number);
        if (KindOfCode(live, e->command, code) == CodeKind::Error) {
            out.problems.push_back(Utf8(e->command) + " (" + SelectionText(e->selection) + ") answered " +
                                   CodeText(live, e->command, code, language));
            continue;
        }
        for (const auto& k : e->Keys()) {
            if (auto v = h.Var(k.name)) got[k] = v->value;
        }
    }
    for (const auto& k : keys) {
        if (auto it = got.find(k); it != got.end()) out.values.emplace_back(k, it->second);
    }
    return out;
}

void SetOne(Session& s, ParameterSet& set, const std::string& assignment, const std::string& language) {
    auto eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) Bad("'" + assignment + "': use NAME=VALUE or NAME[LINE]=VALUE");
    std::string name = assignment.substr(0, eq);
    SetKey key;
    if (auto open = name.find('['); open != std::string::npos && name.back() == ']') {
        const std::string line = name.substr(open + 1, name.size() - open - 2);
        char* end = nullptr;
        long n = std::strtol(line.c_str(), &end, 10);
        if (line.empty() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) Bad("'" + name + "': the line must be a whole number");
        key.line = static_cast<std::int32_t>(n);
        name = name.substr(0, open);
    }
    key.name = Utf16(name);
    Apply(s, set);
    if (!VarOf(s, key.name)) {
        std::vector<std::string> names;
        for (const auto& n : s.Names(host::kKindVariable)) names.push_back(Utf8(n));
        std::string hint = DidYouMean(name, names, language);
        Bad("'" + name + "': no variable of that name in the description" + (hint.empty() ? "" : "; " + hint));
    }
    const auto layout = Layout(s, Exchanges(s, refhost::kOperationRead), Exchanges(s, refhost::kOperationWrite));
    if (std::find(layout.begin(), layout.end(), key) == layout.end()) {
        Bad(KeyText(key) + ": not a value a parameter set holds under this configuration");
    }
    auto v = s.ComputeVariable(key.name);
    auto check = CheckValue(*v, assignment.substr(eq + 1), Purpose::Answer, language);
    if (!check) Bad(check.reason);
    const Variant value = Wire(*v, *check.value);
    std::vector<SetValue> ordered;
    bool placed = false;
    for (const auto& k : layout) {
        if (k == key) {
            ordered.push_back({k, value, true});
            placed = true;
        } else if (const SetValue* old = set.Find(k)) {
            ordered.push_back(*old);
        }
    }
    if (!placed) ordered.push_back({key, value, true});
    set.values = std::move(ordered);
    Apply(s, set);
}

// ---------------------------------------------------------------------------
// Download

namespace {
// Whether two values of a variable go out as the same bytes.
bool SameOnTheWire(Session& s, const Text& name, const Variant& a, const Variant& b) {
    auto v = VarOf(s, name);
    if (!v || !v->varType) return a == b;
    try {
        return Wire(*v, a) == Wire(*v, b);
    } catch (const host::HostError&) {
        return a == b;
    }
}
}  // namespace

DownloadPlan PlanDownload(Session& offline, const ParameterSet& set,
                          const std::function<std::optional<Variant>(const Text&)>& current, const ParameterSet* instrument) {
    DownloadPlan plan;
    const auto writes = Exchanges(offline, refhost::kOperationWrite);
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
        for (const auto& k : e->Keys()) {
            PlannedWrite::Item item{k.name, {}, false, false};
            if (want.count(k)) {
                item.value = set.Find(k)->value;
                item.fromSet = true;
                w.writes.push_back(k);
            } else if (auto now = current ? current(k.name) : std::nullopt) {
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

DownloadResult Download(Session& live, const ParameterSet& set, const DownloadPlan& plan, const std::string& language,
                        const Progress& progress, const Cancellation& cancel) {
    auto& h = live.Host();
    DownloadResult result;
    // The download plans its reads itself (what a write carries besides,
    // the read-back): the component's questions on the way read nothing.
    auto* demand = ValuesOf(live);
    OnDemand::Pause pause(demand);
    const auto reads = Exchanges(live, refhost::kOperationRead);
    auto heldFresh = [&](const Exchange& e) {
        if (!demand || e.line || !e.selection.empty() || e.carried.empty()) return false;
        for (const auto& name : e.carried) {
            const auto state = demand->EntryOf(name).state;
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
                Keep inner(live);
                Select(live, *r, inner);
                const std::int32_t code = SendCommand(h, r->number);
                if (KindOfCode(live, r->command, code) == CodeKind::Error) {
                    trouble = "reading " + Utf8(r->command) + " for the values it does not set answered " +
                              CodeText(live, r->command, code, language);
                }
            }
            if (!trouble) {
                for (const auto& item : w.items) {
                    if (item.fromSet) h.SetValue(item.variable, item.value);
                }
                ++result.writes;
                const std::int32_t code = SendCommand(h, e.number);
                const CodeKind kind = KindOfCode(live, e.command, code);
                if (kind == CodeKind::Error) {
                    trouble = CodeText(live, e.command, code, language);
                    result.writeProtected = i == 0 && code == 7;
                } else if (kind == CodeKind::Warning) {
                    result.warnings.push_back(Utf8(e.command) + " answered " + CodeText(live, e.command, code, language));
                }
            }
        } catch (const std::exception& ex) {
            trouble = std::string("no answer: ") + ex.what();
        }
        if (trouble) {
            result.failure = Utf8(e.command) + (e.selection.empty() ? "" : " (" + SelectionText(e.selection) + ")") + ": " + *trouble;
            for (std::size_t j = i; j < plan.writes.size(); ++j) {
                for (const auto& k : plan.writes[j].writes) result.notWritten.push_back(k);
            }
            break;
        }
        ++result.written;
        for (const auto& k : w.writes) result.writtenKeys.push_back(k);
    }
    if (progress) progress(step, plan.writes.size(), "");
    if (result.interrupted) return result;
    // Read back what was written.
    std::map<SetKey, Variant> back;
    for (const Exchange* r : Cover(result.writtenKeys, reads)) {
        ++result.reads;
        ++result.leastReads;
        Keep keep(live);
        Select(live, *r, keep);
        std::int32_t code = 0;
        try {
            code = SendCommand(h, r->number);
        } catch (const std::exception& ex) {
            result.warnings.push_back("reading back with " + Utf8(r->command) + ": no answer: " + ex.what());
            continue;
        }
        if (KindOfCode(live, r->command, code) == CodeKind::Error) {
            result.warnings.push_back("reading back with " + Utf8(r->command) + " answered " + CodeText(live, r->command, code, language));
            continue;
        }
        for (const auto& k : r->Keys()) {
            if (auto v = h.Var(k.name)) back[k] = Wire(*v, v->value);
        }
    }
    for (const auto& k : result.writtenKeys) {
        const SetValue* want = set.Find(k);
        auto it = back.find(k);
        if (!want || it == back.end()) continue;
        if (!(it->second == want->value)) result.differ.emplace_back(k, ShowValue(live, k, it->second, language));
    }
    return result;
}

DownloadRun DownloadWithBackup(Session& live, Session& offline, const ParameterSet& set,
                               const std::function<void(ParameterSet& backup)>& keepBackup,
                               const std::string& componentVersion, const Progress& backingUp, const Progress& writing,
                               const std::string& language, bool all, const Cancellation& cancel) {
    // What the instrument holds: kept as the backup, and compared with the
    // set so that only what differs is written.
    std::optional<ParameterSet> held;
    DownloadRun run;
    if (keepBackup || !all) {
        auto r = UploadBackup(live, componentVersion, backingUp, cancel);
        if (keepBackup) keepBackup(r.set);
        run.backupSent = r.identitySent + r.sent;
        run.backupLeast = r.least;
        held = std::move(r.set);
    }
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

// ---------------------------------------------------------------------------
// Presentation

std::string ShowValue(Session& s, const SetKey& key, const Variant& value, const std::string& language) {
    auto v = VarOf(s, key.name);
    if (!v) return refhost::FormatVariant(value);
    if (value.isEmpty()) return "(no value)";
    if (value.type() == Variant::Type::Str) return Utf8(value.asText());
    double d = 0;
    if (TypeOf(*v) == tc::kBitEnumerated && value.toNumber(d)) {
        std::string out;
        for (const auto& [bit, entry] : v->varType->bitEnumValues) {
            if ((static_cast<std::uint32_t>(d) & static_cast<std::uint32_t>(bit)) != 0) {
                out += (out.empty() ? "" : " + ") + DisplayText(entry->description, language);
            }
        }
        return out.empty() ? "(none)" : out;
    }
    const Variant before = v->value;
    v->value = value;
    std::string text = ValueText(s, *v, language, false);
    v->value = before;
    return text;
}

std::string LabelOf(Session& s, const Text& name, const std::string& language) {
    auto v = VarOf(s, name);
    return LabelText(v ? v->label : std::nullopt, name, language);
}

std::map<Text, std::string> MenusOf(Session& s, const std::string& root, const std::string& language) {
    std::map<Text, std::string> out;
    std::set<Text> seen;
    std::function<void(const Text&)> walk = [&](const Text& menu) {
        if (!seen.insert(menu).second) return;
        auto m = s.ComputeMenu(menu);
        if (!m->items) return;
        const std::string label = LabelText(m->label, menu, language);
        for (const auto& item : m->items->items) {
            if (!item->itemRef) continue;
            if (item->itemRef->kind == host::kKindVariable) {
                out.try_emplace(item->itemRef->name, label);
            } else if (item->itemRef->kind == host::kKindMenu) {
                walk(item->itemRef->name);
            }
        }
    };
    walk(Utf16(root));
    return out;
}

// The value with its unit, under the set's own configuration (applied to s).
std::string ShownWithUnit(Session& s, const SetValue& v, const std::string& language, std::string* unitOut) {
    std::string text = ShowValue(s, v.key, v.value, language);
    auto var = VarOf(s, v.key.name);
    const std::int32_t code = TypeOf(*var);
    if (code == tc::kFloat || code == tc::kInteger || code == tc::kUnsigned) {
        std::string unit = UnitText(s, *var, language);
        if (unitOut) *unitOut = unit;
        if (!unit.empty()) text += " " + unit;
    }
    return text;
}

std::size_t Differing(const std::vector<Difference>& diffs) {
    return static_cast<std::size_t>(std::count_if(diffs.begin(), diffs.end(), [](const Difference& d) { return d.Comparable(); }));
}

std::vector<Difference> Diff(Session& s, const ParameterSet& a, const ParameterSet& b, const std::string& language) {
    std::vector<SetKey> keys;
    std::set<SetKey> seen;
    for (const auto* set : {&a, &b}) {
        for (const auto& v : set->values) {
            if (seen.insert(v.key).second) keys.push_back(v.key);
        }
    }
    std::map<SetKey, std::pair<std::string, std::string>> textA, textB;  // value, unit
    for (auto [set, texts] : {std::pair{&a, &textA}, std::pair{&b, &textB}}) {
        ParameterSet copy = *set;
        Apply(s, copy);
        for (const auto& v : copy.values) {
            std::string unit;
            std::string text = ShownWithUnit(s, v, language, &unit);
            (*texts)[v.key] = {text, unit};
        }
    }
    const auto menus = MenusOf(s, "offline_root_menu", language);
    std::vector<Difference> out;
    for (const auto& k : keys) {
        const SetValue* va = a.Find(k);
        const SetValue* vb = b.Find(k);
        if (va && vb && va->value == vb->value) continue;
        Difference d;
        d.key = k;
        auto menu = menus.find(k.name);
        d.menu = menu != menus.end() ? menu->second : Say(k.line ? "p-tables" : "p-configuration", language);
        d.label = LabelOf(s, k.name, language);
        if (va) d.a = textA[k].first;
        if (vb) d.b = textB[k].first;
        d.aValid = !va || va->valid;
        d.bValid = !vb || vb->valid;
        d.unit = va ? textA[k].second : textB[k].second;
        out.push_back(std::move(d));
    }
    std::stable_sort(out.begin(), out.end(), [&](const Difference& x, const Difference& y) {
        auto rank = [&](const std::string& menu) {
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (out[i].menu == menu) return i;
            }
            return out.size();
        };
        return rank(x.menu) < rank(y.menu);
    });
    return out;
}

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string PrintHtml(Session& s, const ParameterSet& original, const std::string& language, const std::string& date) {
    ParameterSet set = original;
    Apply(s, set);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"" + Escape(language) + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        Escape(set.description.deviceTypeName + " parameter set") +
        "</title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin-bottom:1.5em}"
        "td,th{border:1px solid #999;padding:2px 8px;text-align:left}tr.invalid td{color:#888;font-style:italic}"
        "h2{font-size:1.1em}</style>\n</head>\n<body>\n";
    html += "<h1>" + Escape(set.description.manufacturerName + " " + set.description.deviceTypeName) + "</h1>\n<table>\n";
    auto row = [&](const std::string& k, const std::string& v) {
        html += "<tr><th>" + Escape(k) + "</th><td>" + Escape(v) + "</td></tr>\n";
    };
    row(Say("p-manufacturer", language), std::to_string(set.description.manufacturer) + " " + set.description.manufacturerName);
    row(Say("p-device-type", language), std::to_string(set.description.deviceType) + " " + set.description.deviceTypeName);
    row(Say("p-description-version", language), set.description.component);
    if (set.instrument) {
        row(Say("p-device-id", language), std::to_string(set.instrument->deviceId));
        row(Say("p-tag", language), set.instrument->tag);
        row(Say("p-revisions", language),
            std::to_string(set.instrument->universalRevision) + ", " + std::to_string(set.instrument->transmitterRevision) + ", " +
                std::to_string(set.instrument->softwareRevision) + ", " + std::to_string(set.instrument->hardwareRevision));
        row(Say("p-uploaded", language), set.instrument->uploaded);
    }
    row(Say("p-printed", language), date);
    html += "</table>\n";
    auto table = [&](const std::string& title, const std::vector<const SetValue*>& values) {
        if (values.empty()) return;
        html += "<h2>" + Escape(title) + "</h2>\n<table>\n<tr><th>" + Escape(Say("p-parameter", language)) + "</th><th>" + Escape(Say("p-value", language)) + "</th><th>" + Escape(Say("p-unit", language)) + "</th><th></th></tr>\n";
        for (const SetValue* v : values) {
            std::string unit;
            std::string text = ShowValue(s, v->key, v->value, language);
            ShownWithUnit(s, *v, language, &unit);
            std::string label = LabelOf(s, v->key.name, language);
            if (v->key.line) label += " [" + std::to_string(*v->key.line) + "]";
            html += std::string("<tr") + (v->valid ? "" : " class=\"invalid\"") + "><td>" + Escape(label) + "</td><td>" +
                    Escape(text) + "</td><td>" + Escape(unit) + "</td><td>" + (v->valid ? "" : Say("not-valid-mark", language)) + "</td></tr>\n";
        }
        html += "</table>\n";
    };
    // What menu_Print_Offline names first.
    std::set<Text> seen;
    std::vector<Text> printed;
    TreeVariables(s, u"menu_Print_Offline", seen, printed);
    std::set<Text> printedSet(printed.begin(), printed.end());
    std::vector<const SetValue*> first, rest;
    for (const auto& name : printed) {
        if (const SetValue* v = set.Find({name, std::nullopt})) first.push_back(v);
    }
    for (const auto& v : set.values) {
        if (!(printedSet.count(v.key.name) && !v.key.line)) rest.push_back(&v);
    }
    std::string printTitle;
    if (!printed.empty()) {
        auto m = s.ComputeMenu(u"UPLOAD_MENU_DTM");
        printTitle = LabelText(m->label, u"UPLOAD_MENU_DTM", language);
    }
    table(printTitle.empty() ? Say("p-identification", language) : printTitle, first);
    const auto menus = MenusOf(s, "offline_root_menu", language);
    std::vector<std::string> order;
    std::map<std::string, std::vector<const SetValue*>> groups;
    for (const SetValue* v : rest) {
        auto m = menus.find(v->key.name);
        std::string group = m != menus.end() ? m->second : Say(v->key.line ? "p-tables" : "p-configuration", language);
        if (!groups.count(group)) order.push_back(group);
        groups[group].push_back(v);
    }
    for (const auto& g : order) table(g, groups[g]);
    html += "</body>\n</html>\n";
    return html;
}

std::string OfflineMenu(Session& s, const ParameterSet& original, const std::string& language) {
    ParameterSet set = original;
    Apply(s, set);
    std::string out;
    std::set<Text> seen;
    std::function<void(const Text&, int)> walk = [&](const Text& menu, int depth) {
        if (!seen.insert(menu).second) return;
        auto m = s.ComputeMenu(menu);
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + LabelText(m->label, menu, language) + "\n";
        if (!m->items) return;
        for (const auto& item : m->items->items) {
            if (!item->itemRef) continue;
            if (item->itemRef->kind == host::kKindMenu) {
                walk(item->itemRef->name, depth + 1);
            } else if (item->itemRef->kind == host::kKindVariable) {
                const SetValue* v = set.Find({item->itemRef->name, std::nullopt});
                if (!v) continue;
                out += std::string(static_cast<std::size_t>(depth + 1) * 2, ' ') + LabelOf(s, v->key.name, language) + ": " +
                       ShownWithUnit(s, *v, language) + (v->valid ? "" : "  (not valid)") + "\n";
            }
        }
    };
    walk(u"offline_root_menu", 0);
    return out;
}

std::string OfflineMenuJson(Session& s, const ParameterSet& original, const std::string& language) {
    ParameterSet set = original;
    Apply(s, set);
    std::set<Text> seen;
    std::function<json(const Text&)> walk = [&](const Text& menu) {
        json node{{"menu", Utf8(menu)}};
        if (!seen.insert(menu).second) {
            node["cycle"] = true;
            return node;
        }
        auto m = s.ComputeMenu(menu);
        node["label"] = LabelText(m->label, menu, language);
        json entries = json::array();
        if (m->items) {
            for (const auto& item : m->items->items) {
                if (!item->itemRef) continue;
                if (item->itemRef->kind == host::kKindMenu) {
                    entries.push_back(walk(item->itemRef->name));
                } else if (item->itemRef->kind == host::kKindVariable) {
                    const SetValue* v = set.Find({item->itemRef->name, std::nullopt});
                    if (!v) continue;
                    std::string unit;
                    const std::string shown = ShownWithUnit(s, *v, language, &unit);
                    auto var = VarOf(s, v->key.name);
                    entries.push_back({{"variable", Utf8(v->key.name)},
                                       {"label", LabelOf(s, v->key.name, language)},
                                       {"value", ValueJson(*var, v->value)},
                                       {"display", shown},
                                       {"unit", unit.empty() ? json(nullptr) : json(unit)},
                                       {"valid", v->valid}});
                }
            }
        }
        node["entries"] = entries;
        return node;
    };
    return walk(u"offline_root_menu").dump(2) + "\n";
}

namespace fs = std::filesystem;

void WriteFileAtomically(const std::string& given, const std::string& text) {
    // A symbolic link is followed: the file it names is replaced, and the
    // link stays (renaming over the link would replace the link itself and
    // leave the file it names as it was).
    std::error_code ec;
    std::string path = given;
    if (fs::is_symlink(given, ec)) {
        const fs::path target = fs::weakly_canonical(given, ec);
        if (ec) throw std::runtime_error("cannot write " + given + ": " + ec.message());
        path = target.string();
    }
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    auto fail = [&](int err) {
        fs::remove(tmp, ec);
        return std::runtime_error("cannot write " + given + (err != 0 ? ": " + std::string(std::strerror(err)) : std::string()));
    };
    {
        errno = 0;
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw fail(errno);
        out << text;
        out.flush();
        if (!out) throw fail(errno);
    }
    fs::rename(tmp, path, ec);
    if (ec) throw fail(ec.value());
}

UploadResult UploadBackup(Session& live, const std::string& componentVersion, const Progress& progress,
                          const Cancellation& cancel) {
    auto r = Upload(live, componentVersion, progress, cancel);
    if (!r.problems.empty()) {
        throw std::runtime_error("the backup is incomplete (" + r.problems.front() + "); nothing was written (" + Mention(Action::WithoutBackup) + " writes without one)");
    }
    return r;
}

std::string BackupName(const std::string& file) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path p(file);
    // Restoring a backup makes a backup of its own: named after the set the
    // first one was taken for, not stacked (t9.backup-A.backup-B.json).
    std::string stem = p.stem().string();
    if (auto at = stem.find(".backup-"); at != std::string::npos && at > 0) stem.erase(at);
    std::string base = (p.parent_path() / stem).string() + ".backup-" + stamp;
    std::string name = base + ".json";
    for (int i = 2; fs::exists(name); ++i) name = base + "-" + std::to_string(i) + ".json";
    return name;
}

}  // namespace kvx::session
