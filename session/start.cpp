#include "session/mentions.hpp"
#include "session/start.hpp"

#include <charconv>
#include <climits>

#include "host/data_model.hpp"
#include "instrument/description.hpp"
#include "session/host_values.hpp"
#include "session/live.hpp"
#include "session/names.hpp"
#include "session/on_demand.hpp"
#include "session/present.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

using refhost::Utf16;
using refhost::Utf8;

namespace {

// Each value given, checked against the variable as computed under the
// values given before it; the first wrong one stops everything.
void ApplySets(instrument::StartedHost& session, const StartOptions& o) {
    auto& h = session.Host();
    for (const auto& [name, value] : o.sets) {
        auto v = h.Var(Utf16(name));
        if (!v) throw NoSuch("variable", name, NamesOf(session, host::kKindVariable), o.lang);
        session.ComputeVariable(Utf16(name));
        auto check = session::CheckValue(*v, value, session::Purpose::Set, o.lang);
        if (!check) throw BadRequest(check.reason);
        h.SetValue(Utf16(name), *check.value);
        if (auto* demand = ValuesOf(session)) demand->Given(Utf16(name));
    }
}

// The raw values: the host holds them as given, unchecked.
void ApplyRawSets(instrument::StartedHost& session, const StartOptions& o) {
    for (const auto& [name, value] : o.rawSets) {
        if (!session.Host().Var(Utf16(name))) throw NoSuch("variable", name, NamesOf(session, host::kKindVariable), o.lang);
        try {
            session.Host().SetValue(Utf16(name), session::ParseHostValue(value));
            if (auto* demand = ValuesOf(session)) demand->Given(Utf16(name));
        } catch (const std::invalid_argument& e) {
            throw BadRequest(e.what());
        }
    }
}


}  // namespace

std::unique_ptr<instrument::StartedHost> Start(host::Ref<host::IDDDataModel> dataModel, const StartOptions& o,
                                        Preparation preparation, const std::function<void(instrument::StartedHost&)>& read) {
    auto session = std::make_unique<instrument::StartedHost>(std::move(dataModel));
    for (const auto& f : o.responds) {
        session->Host().Respond(f.command, f.code, static_cast<std::int32_t>(std::min<std::uint32_t>(f.occurrence, INT32_MAX)));
    }
    if (preparation == Preparation::Nothing) return session;
    const bool readAll = preparation == Preparation::Computed;
    session->InitAll();
    if (o.raw) {
        if (o.device != "sim") throw BadRequest(Say("raw-without-device", o.lang));
        ApplySets(*session, o);
        ApplyRawSets(*session, o);
        return session;
    }
    // A look at one variable needs the variables only as far as that one.
    const bool upTo = preparation == Preparation::CallerPlans && o.lookAt && o.sets.empty() && o.rawSets.empty() &&
                      session->Host().Var(Utf16(*o.lookAt));
    if (upTo) {
        // The variable and the unit variables shown beside its value.
        std::vector<host::Text> look{Utf16(*o.lookAt)};
        for (const auto& unit : UnitVariablesOf(*session, look)) look.push_back(unit);
        session->PrepareFor(look);
    } else {
        session->Prepare();
        // Every variable computed with no value read yet: what the
        // instrument's description needs of them (formats, ranges, index
        // values) is taken from here instead of being computed again in its
        // own host.
        if (auto* instrument = session->Host().GetInstrument()) {
            if (auto* codec = instrument->Codec()) codec->Catalogue().LearnVariables(*session);
        }
    }
    // From here on a value is read when it is first wanted: by the
    // component's rules and conditions, by a check, or by what is shown.
    // What command 0 brings with the connection is held as read.
    auto& demand = ReadOnDemand(*session, o.generic ? Scope::Universal : Scope::Description);
    // The instrument: identity first, then the unique address.
    if (o.device != "sim") {
#ifndef KVX_DESCRIPTION_ONLY
        try {
            auto id = Connect(*session, o.device, o.generic ? Scope::Universal : Scope::Description, o.lang);
            if (!id.fits && o.notice) o.notice(id.text);
        } catch (const std::invalid_argument& e) {
            throw BadRequest(e.what());
        }
#else
        throw BadRequest(Say("simulator-only", o.lang));
#endif
    }
    if (readAll) {
        // Every command computed once, then every item again, as a host that
        // has connected holds them (reading nothing: the values come when
        // they are wanted). Work that plans its own reads starts without.
        OnDemand::Pause pause(&demand);
        for (const auto& name : session->Names(host::kKindCommand)) session->ComputeCommand(name);
        session->Prepare();
    }
    if (readAll && read) read(*session);
    if (!o.sets.empty() || !o.rawSets.empty()) {
        ApplySets(*session, o);
        ApplyRawSets(*session, o);
        OnDemand::Pause pause(&demand);
        session->Prepare();
    }
    return session;
}

std::string DeviceSpecific(const std::string& name) {
    return "'" + name + "' is device-specific: it needs this instrument's own description (" + Mention(Action::UseDescription) + ")";
}

void GenericOnly(instrument::StartedHost& s, std::int32_t kind, const std::string& name) {
#ifndef KVX_DESCRIPTION_ONLY
    if (kind == host::kKindVariable && !Planner(s, Scope::Universal).Carries(Utf16(name)))
        throw BadRequest(DeviceSpecific(name));
    if (kind == host::kKindCommand) {
        auto c = s.ComputeCommand(Utf16(name));
        if (!c->number || !IsUniversalCommand(*c->number)) throw BadRequest(DeviceSpecific(name));
    }
    if (kind == host::kKindMethod) throw BadRequest(DeviceSpecific(name));
#else
    (void)s, (void)kind, (void)name;
#endif
}

std::vector<std::string> NamesOf(instrument::StartedHost& s, std::int32_t kind) {
    std::vector<std::string> out;
    for (const auto& n : s.Names(kind)) out.push_back(Utf8(n));
    return out;
}

BadRequest NoSuch(const std::string& kind, const std::string& name, const std::vector<std::string>& candidates,
                  const std::string& language) {
    std::string message = session::Say("no-such", language, {kind, name});
    std::string hint = session::DidYouMean(name, candidates, language);
    message += hint.empty() ? " (" + session::Say("lists-them", language, {Mention(Action::ListItems, {kind})}) + ")" : "; " + hint;
    return BadRequest(message);
}

}  // namespace kvx::session
