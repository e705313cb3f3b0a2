#include "session/live.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "hart/manufacturers.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

using refhost::Utf16;
using refhost::Utf8;

namespace {

host::HostError LinkError(const std::string& what) {
    return host::HostError(kLinkFailureCode, u"kvx", Utf16(what));
}

std::string Hex(std::int64_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    return b;
}

// The entries of an enumerated identity variable: value -> text.
std::map<std::int32_t, std::string> EntriesOf(refhost::Session& s, std::u16string_view name) {
    std::map<std::int32_t, std::string> out;
    auto v = s.Host().Var(name);
    if (!v) return out;
    if (!v->varType || v->varType->enumValues.empty()) v = s.ComputeVariable(host::Text(name));
    for (const auto& [value, entry] : v->varType->enumValues) out[value] = DisplayText(entry->description, "en");
    return out;
}

std::string ManufacturerText(std::int32_t code, const std::map<std::int32_t, std::string>& declared) {
    auto d = declared.find(code);
    if (d != declared.end()) return d->second;
    if (auto name = hart::ManufacturerName(static_cast<std::uint8_t>(code))) return std::string(*name);
    return "unknown manufacturer";
}


}  // namespace

// ---------------------------------------------------------------------------

LinkInstrument::LinkInstrument(host::Ref<host::IDDDataModel> dataModel, std::unique_ptr<hart::Link> link, hart::Address address)
    : description_(std::move(dataModel)), link_(std::move(link)), address_(address), name_(link_->Name()) {}

std::pair<std::int32_t, std::int32_t> LinkInstrument::Send(refhost::RefHost& host, std::int32_t command) {
    if (command < 0 || command > 255) throw LinkError("command " + std::to_string(command) + " cannot be sent: HART commands are 0 to 255");
    Wire wire;
    auto decoded = codec_.Transact(
        host, command,
        [&](std::span<const std::uint8_t> request) {
            ++sent_;
            auto reply = link_->Transact(address_, static_cast<std::uint8_t>(command), request);
            if (!reply) throw LinkError("command " + std::to_string(command) + " to " + name_ + ": " + hart::ToString(reply.error()));
            return reply->data;
        },
        &wire.request, &wire.reply);
    last_ = std::move(wire);
    return {decoded.code, decoded.deviceStatus};
}

void LinkInstrument::Adopt(refhost::RefHost& host, std::int32_t command, const std::vector<std::uint8_t>& reply) {
    Wire wire;
    codec_.Transact(host, command, [&](std::span<const std::uint8_t>) { return reply; }, &wire.request, &wire.reply);
    last_ = std::move(wire);
}

// ---------------------------------------------------------------------------

Identity CheckIdentity(refhost::Session& s, const std::vector<std::uint8_t>& reply, const std::string& where) {
    hart::Frame frame;
    frame.type = hart::FrameType::Ack;
    frame.address = hart::Address::Polling(0);
    frame.command = 0;
    frame.data = reply;
    auto id = hart::IdentityFromCommand0(frame);
    if (!id) throw LinkFailed("the instrument at " + where + " gave no identity in its answer to command 0");
    Identity out;
    out.id = *id;
    if (reply.size() > 2) out.data.assign(reply.begin() + 2, reply.end());
    const auto makers = EntriesOf(s, u"manufacturer_id");
    const auto types = EntriesOf(s, u"device_type");
    out.fits = makers.count(id->manufacturer) && types.count(id->deviceType);
    std::string declared;
    if (!makers.empty() && !types.empty()) {
        declared = "manufacturer " + Hex(makers.begin()->first) + " (" + makers.begin()->second + "), device type " +
                   Hex(types.begin()->first) + " \"" + types.begin()->second + "\"";
    }
    char idText[16];
    std::snprintf(idText, sizeof idText, "%06X", static_cast<unsigned>(id->deviceId));
    out.text = "the instrument at " + where + " is manufacturer " + Hex(id->manufacturer) + " (" +
               ManufacturerText(id->manufacturer, makers) + "), device type " + Hex(id->deviceType);
    auto t = types.find(id->deviceType);
    if (t != types.end() && out.fits) out.text += " \"" + t->second + "\"";
    out.text += ", device id " + std::string(idText);
    if (!out.fits) out.text += "; this description is for " + declared;
    return out;
}

Identity Connect(refhost::Session& s, const std::string& address, Scope scope) {
    if (address.empty() || address == "sim") return Identify(s, "sim");
    auto parsed = hart::ParseDeviceAddress(address);
    if (!parsed) throw std::invalid_argument(parsed.error());
    auto link = hart::OpenLink(*parsed);
    if (!link) throw LinkFailed("cannot reach " + address + ": " + hart::ToString(link.error()));
    // Identity first, at the polling address, in a short frame.
    auto reply = (*link)->Transact(hart::Address::Polling(parsed->pollingAddress), 0);
    if (!reply) throw LinkFailed("no identity from " + address + ": " + hart::ToString(reply.error()));
    Identity id = CheckIdentity(s, reply->data, address);
    if (!id.fits && scope != Scope::Universal) throw WrongInstrument(id.text);
    auto instrument = std::make_shared<LinkInstrument>(s.DataModelRef(), std::move(*link), id.id.UniqueAddress());
    s.Host().SetInstrument(instrument);
    // The identity the instrument gave is the host's: not asked again.
    instrument->Adopt(s.Host(), 0, reply->data);
    return id;
}

Identity Identify(refhost::Session& s, const std::string& where) {
    auto* instrument = s.Host().GetInstrument();
    if (!instrument) throw LinkFailed("no instrument");
    instrument->Send(s.Host(), 0);
    auto wire = instrument->LastWire();
    if (!wire) throw LinkFailed("the instrument keeps no record of its reply");
    return CheckIdentity(s, wire->reply, where);
}

// ---------------------------------------------------------------------------

Planner::Planner(refhost::Session& s, Scope scope) : s_(s), scope_(scope) {
    auto& h = s.Host();
    auto* instrument = h.GetInstrument();
    auto* codec = instrument ? instrument->Codec() : nullptr;
    if (!codec) return;
    for (const auto& name : s.Names(host::kKindCommand)) {
        auto c = h.Find<refhost::RefCommand>(name, host::kKindCommand);
        if (!c || !c->number) c = s.ComputeCommand(name);
        if (!c->number || !c->operation || !c->transactions || c->transactions->items.empty()) continue;
        if (scope == Scope::Universal && !IsUniversalCommand(*c->number)) continue;
        const std::int32_t op = *c->operation;
        if (op != refhost::kOperationRead && op != refhost::kOperationWrite) continue;
        // The index variable of the request, and the values it can take.
        host::Ref<refhost::RefVariable> index;
        for (const auto& item : c->transactions->items.front()->request->items) {
            if (item->indexFlag.value_or(false) && item->reference) index = h.Var(item->reference->name);
        }
        std::vector<host::Variant> values;
        if (index) {
            if (!index->varType) s.ComputeVariable(index->itemRef->name);
            if (index->varType->indexValues) values = index->varType->indexValues->values;
            if (values.empty()) {
                for (const auto& e : index->varType->enumValues) values.push_back(host::Variant::i2(static_cast<std::int16_t>(e.first)));
            }
        }
        if (values.empty()) values.emplace_back();
        host::Variant before;
        if (index) before = index->value;
        for (const auto& v : values) {
            Step step{*c->number, {}};
            if (index) {
                index->value = v;
                step.index = std::make_pair(index->itemRef->name, v);
            }
            auto layout = codec->Layout(h, *c->number);
            if (!layout) continue;
            const auto& items = op == refhost::kOperationRead ? layout->reply : layout->request;
            std::vector<host::Text> request;
            for (const auto& item : layout->request) {
                if (item.kind == refhost::FieldItem::Kind::Variable) request.push_back(item.variable);
            }
            requests_[{*c->number, index ? refhost::FormatVariant(v) : std::string()}] = request;
            for (const auto& item : items) {
                if (item.kind != refhost::FieldItem::Kind::Variable) continue;
                if (item.variable == u"response_code" || item.variable == u"device_status") continue;
                if (index && item.variable == index->itemRef->name) continue;
                (op == refhost::kOperationRead ? reads_ : writes_).emplace_back(item.variable, step);
            }
        }
        if (index) index->value = before;
    }
}

std::vector<Planner::Step> Planner::ReadsFor(const std::vector<host::Text>& variables, std::vector<host::Text>* unreadable,
                                             const std::vector<Step>& done) const {
    // The reads in declaration order, each with the wanted variables it brings.
    std::vector<Step> candidates;
    std::vector<std::vector<std::size_t>> brings;  // candidate -> wanted indices
    std::vector<std::vector<std::size_t>> readers;  // wanted index -> candidates
    std::vector<host::Text> wanted;
    for (const auto& v : variables) {
        if (std::find(wanted.begin(), wanted.end(), v) != wanted.end()) continue;
        bool readable = false, brought = false;
        for (const auto& [name, step] : reads_) {
            if (name != v) continue;
            readable = true;
            brought = brought || std::find(done.begin(), done.end(), step) != done.end();
        }
        if (!readable) {
            if (unreadable && std::find(unreadable->begin(), unreadable->end(), v) == unreadable->end()) unreadable->push_back(v);
            continue;
        }
        if (!brought) wanted.push_back(v);
    }
    readers.resize(wanted.size());
    for (const auto& [name, step] : reads_) {
        auto w = std::find(wanted.begin(), wanted.end(), name);
        if (w == wanted.end()) continue;
        const auto wi = static_cast<std::size_t>(w - wanted.begin());
        auto c = std::find(candidates.begin(), candidates.end(), step);
        const auto ci = static_cast<std::size_t>(c - candidates.begin());
        if (c == candidates.end()) {
            candidates.push_back(step);
            brings.emplace_back();
        }
        if (std::find(brings[ci].begin(), brings[ci].end(), wi) == brings[ci].end()) {
            brings[ci].push_back(wi);
            readers[wi].push_back(ci);
        }
    }
    // The fewest reads that bring every wanted variable: a search that
    // settles first the variable with the fewest reads bringing it (most
    // have one), and gives up a branch that cannot beat the best found.
    std::vector<int> covered(wanted.size(), 0);
    std::vector<std::size_t> chosen, best;
    bool found = false;
    std::function<void()> search = [&] {
        if (found && chosen.size() >= best.size()) return;
        std::size_t pick = wanted.size();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (covered[i] == 0 && (pick == wanted.size() || readers[i].size() < readers[pick].size())) pick = i;
        }
        if (pick == wanted.size()) {
            best = chosen;
            found = true;
            return;
        }
        if (found && chosen.size() + 1 >= best.size()) return;
        for (auto ci : readers[pick]) {
            chosen.push_back(ci);
            for (auto wi : brings[ci]) ++covered[wi];
            search();
            for (auto wi : brings[ci]) --covered[wi];
            chosen.pop_back();
        }
    };
    search();
    std::sort(best.begin(), best.end());
    std::vector<Step> steps;
    for (auto ci : best) steps.push_back(candidates[ci]);
    return steps;
}

std::vector<Planner::Step> Planner::ReadersOf(const host::Text& variable) const {
    std::vector<Step> out;
    for (const auto& [name, step] : reads_) {
        if (name == variable && std::find(out.begin(), out.end(), step) == out.end()) out.push_back(step);
    }
    return out;
}

bool Planner::Carries(const host::Text& variable) const {
    auto is = [&](const auto& r) { return r.first == variable; };
    return std::any_of(reads_.begin(), reads_.end(), is) || std::any_of(writes_.begin(), writes_.end(), is);
}

std::optional<Planner::Step> Planner::WriteFor(const host::Text& variable) const {
    for (const auto& [v, step] : writes_) {
        if (v == variable) return step;
    }
    return std::nullopt;
}

std::vector<host::Text> Planner::RequestOf(const Step& step) const {
    auto it = requests_.find({step.command, step.index ? refhost::FormatVariant(step.index->second) : std::string()});
    return it == requests_.end() ? std::vector<host::Text>() : it->second;
}

std::vector<host::Text> Planner::RefreshAfter(const std::vector<host::Text>& written) const {
    std::vector<host::Text> out;
    for (const auto& name : s_.Names(host::kKindRefreshRelation)) {
        auto r = s_.Host().Find<refhost::RefRefreshRelation>(name, host::kKindRefreshRelation);
        if (!r || !r->triggers || r->triggers->refs.empty()) r = s_.ComputeRefreshRelation(name);
        if (!r->triggers || !r->dependents) continue;
        bool triggered = false;
        for (const auto& t : r->triggers->refs) {
            triggered = triggered || std::find(written.begin(), written.end(), t->name) != written.end();
        }
        if (!triggered) continue;
        for (const auto& d : r->dependents->refs) {
            if (std::find(out.begin(), out.end(), d->name) == out.end()) out.push_back(d->name);
        }
    }
    return out;
}

std::pair<std::int32_t, std::int32_t> SendStep(refhost::Session& s, const Planner::Step& step) {
    auto* instrument = s.Host().GetInstrument();
    if (!instrument) throw LinkFailed("no instrument");
    host::Ref<refhost::RefVariable> index;
    host::Variant before;
    if (step.index) {
        index = s.Host().Var(step.index->first);
        if (index) {
            before = index->value;
            index->value = step.index->second;
        }
    }
    auto result = instrument->Send(s.Host(), step.command);
    if (index) index->value = before;
    return result;
}

}  // namespace kvx::session
