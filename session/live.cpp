/*
 * Brings an instrument on a HART link into the host and tells whether it is the one the
 * description is for. Connect opens the link, asks command 0 at the polling address and passes the
 * raw reply to CheckIdentity. Only an accepted identity leads to a LinkInstrument, which takes
 * over the link and the unique address and becomes the host's instrument. Adopt then decodes that
 * same reply into the host and keeps it, so that Identify can answer later without another
 * exchange. Send serves the commands that follow, and link failures there come out as host errors.
 */
#include "session/live.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "hart/manufacturers.hpp"
#include "session/on_demand.hpp"
#include "session/values.hpp"
#include "session/words.hpp"

namespace kvx::session {

using refhost::Utf16;
using refhost::Utf8;

namespace {

// Made as a host error because Send and Adopt run beneath the host. The connection steps outside a
// command throw LinkFailed instead.
host::HostError LinkError(const std::string& what) {
    return host::HostError(kLinkFailureCode, u"kvx", Utf16(what));
}

// A reply that ends before the items its command declares: what came is no
// value, and nothing of it is kept.
std::string ShortReply(std::int32_t command, const std::string& where, std::size_t got, std::size_t declared) {
    return "command " + std::to_string(command) + " to " + where + ": a reply of " + std::to_string(got) +
           " bytes, shorter than the " + std::to_string(declared) + " the command declares (response code and status included)";
}


// The entries of an enumerated identity variable: value -> text.
std::map<std::int32_t, std::string> EntriesOf(instrument::StartedHost& s, std::u16string_view name) {
    std::map<std::int32_t, std::string> out;
    auto v = s.Host().Var(name);
    if (!v) return out;
    // The enumeration may not be there until the variable is computed, so it is computed only when
    // its type or its entries are missing. A variable the host does not have gives an empty map,
    // which CheckIdentity treats as no match.
    if (!v->varType || v->varType->enumValues.empty()) v = s.ComputeVariable(host::Text(name));
    for (const auto& [value, entry] : v->varType->enumValues) out[value] = DisplayText(entry->description, "en");
    return out;
}

std::string ManufacturerText(std::int32_t code, const std::map<std::int32_t, std::string>& declared) {
    auto d = declared.find(code);
    if (d != declared.end()) return d->second;
    // The description's own text comes first, then the HART table. That table takes a single byte:
    // without the range check, code 0x101 would be looked up as 1 and get the wrong maker's name.
    if (code >= 0 && code <= 0xFF) {
        if (auto name = hart::ManufacturerName(static_cast<std::uint8_t>(code))) return std::string(*name);
    }
    return "unknown manufacturer";
}


}  // namespace

// ---------------------------------------------------------------------------

LinkInstrument::LinkInstrument(host::Ref<host::IDDDataModel> dataModel, std::unique_ptr<hart::Link> link, hart::Address address)
    : description_(std::move(dataModel)), link_(std::move(link)), address_(address), name_(link_->Name()) {}

std::pair<std::int32_t, std::int32_t> LinkInstrument::Send(refhost::RefHost& host, std::int32_t command) {
    // The command is narrowed to one byte for the link. Unchecked, 256 would go out as command 0.
    if (command < 0 || command > 255) throw LinkError("command " + std::to_string(command) + " cannot be sent: HART commands are 0 to 255");
    Wire wire;
    auto decoded = codec_.Transact(
        host, command,
        [&](std::span<const std::uint8_t> request) {
            // Counted before the exchange, so an attempt that gets no reply counts too.
            ++sent_;
            auto reply = link_->Transact(address_, static_cast<std::uint8_t>(command), request);
            if (!reply) throw LinkError("command " + std::to_string(command) + " to " + name_ + ": " + hart::ToString(reply.error()));
            return reply->data;
        },
        &wire.request, &wire.reply);
    // Taken before the wire is moved into last_, because the error text below still needs the
    // size.
    const std::size_t got = wire.reply.size();
    // Kept before the check for a short reply, so LastWire also shows the bytes of a reply that is
    // then refused.
    last_ = std::move(wire);
    if (decoded.cut) throw LinkError(ShortReply(command, name_, got, decoded.declaredBytes));
    return {decoded.code, decoded.deviceStatus};
}

void LinkInstrument::Adopt(refhost::RefHost& host, std::int32_t command, const std::vector<std::uint8_t>& reply) {
    Wire wire;
    auto decoded =
        codec_.Transact(host, command, [&](std::span<const std::uint8_t>) { return reply; }, &wire.request, &wire.reply);
    last_ = std::move(wire);
    if (decoded.cut) throw LinkError(ShortReply(command, name_, reply.size(), decoded.declaredBytes));
    // Reached only when the reply was complete, so a short one leaves IdentityReply empty and
    // Identify would send command 0 again.
    if (command == 0) identity_ = reply;
}

// ---------------------------------------------------------------------------

Identity CheckIdentity(instrument::StartedHost& s, const std::vector<std::uint8_t>& reply, const std::string& where,
                       const std::string& language) {
    // The identity parser takes a frame, while the callers hold only the reply's data. An
    // acknowledgement of command 0 is built around it, with polling address 0 whichever address
    // answered.
    hart::Frame frame;
    frame.type = hart::FrameType::Ack;
    frame.address = hart::Address::Polling(0);
    frame.command = 0;
    frame.data = reply;
    auto id = hart::IdentityFromCommand0(frame);
    if (!id) {
        if (id.error() == hart::IdentityError::TooShortForRevision)
            throw LinkFailed("the instrument at " + where + " gave a " + std::string(hart::ToString(id.error())) + ": " +
                             std::to_string(reply.size() > 2 ? reply.size() - 2 : 0) + " data bytes");
        throw LinkFailed("the instrument at " + where + " gave no identity in its answer to command 0");
    }
    Identity out;
    out.id = *id;
    if (reply.size() > 2) out.data.assign(reply.begin() + 2, reply.end());
    // What the description declares is compared with what the reply's own
    // revision says the manufacturer and device type are.
    const auto makers = EntriesOf(s, u"manufacturer_id");
    const auto types = EntriesOf(s, u"device_type");
    // Both codes must be declared. If either list is empty, the instrument does not fit.
    out.fits = makers.count(id->manufacturer) && types.count(id->deviceType);
    std::string declared;
    if (!makers.empty() && !types.empty()) {
        // Names the entry with the lowest code of each list, since the maps are ordered by code.
        declared = Say("id-declared", language, {std::to_string(makers.begin()->first), makers.begin()->second,
                                                 std::to_string(types.begin()->first), types.begin()->second});
    }
    char idText[16];
    // Pads to six hexadecimal digits, so 0x1A2B is shown as 001A2B.
    std::snprintf(idText, sizeof idText, "%06X", static_cast<unsigned>(id->deviceId));
    out.text = Say("id-instrument", language, {where, std::to_string(id->manufacturer), ManufacturerText(id->manufacturer, makers),
                                               Say(id->Expanded() ? "id-expanded-device-type" : "id-device-type", language),
                                               std::to_string(id->deviceType)});
    auto t = types.find(id->deviceType);
    // Device type codes are read together with the maker. When another maker's instrument has the
    // same type code, the description's name for it would be wrong, so it is left out.
    if (t != types.end() && out.fits) out.text += " \"" + t->second + "\"";
    out.text += Say("id-device-id", language, {std::string(idText)});
    if (!out.fits) out.text += Say("id-description-is-for", language, {declared});
    return out;
}

Identity Connect(instrument::StartedHost& s, const std::string& address, Scope scope, const std::string& language) {
    if (address.empty() || address == "sim") return Identify(s, "sim", language);
    auto parsed = hart::ParseDeviceAddress(address);
    if (!parsed) throw std::invalid_argument(parsed.error());
    auto link = hart::OpenLink(*parsed);
    if (!link) throw LinkFailed(Say("cannot-reach", language, {address, std::string(hart::ToString(link.error()))}));
    // Identity first, at the polling address, in a short frame.
    auto reply = (*link)->Transact(hart::Address::Polling(parsed->pollingAddress), 0);
    if (!reply) throw LinkFailed(Say("no-identity", language, {address, std::string(hart::ToString(reply.error()))}));
    Identity id = CheckIdentity(s, reply->data, address, language);
    // Checked before SetInstrument, so a refused instrument never becomes the host's. The
    // exception carries the whole identity for the report, and the link is released as it leaves.
    if (!id.fits && scope != Scope::Universal) throw WrongInstrument(id.text, std::make_shared<const Identity>(id));
    auto instrument = std::make_shared<LinkInstrument>(s.DataModelRef(), std::move(*link), id.id.UniqueAddress());
    s.Host().SetInstrument(instrument);
    // The identity the instrument gave is the host's: not asked again.
    instrument->Adopt(s.Host(), 0, reply->data);
    return id;
}

Identity Identify(instrument::StartedHost& s, const std::string& where, const std::string& language) {
    auto* instrument = s.Host().GetInstrument();
    if (!instrument) throw LinkFailed("no instrument");
    // Over a link, command 0 came with the connection: not asked again.
    if (auto* link = dynamic_cast<LinkInstrument*>(instrument); link && !link->IdentityReply().empty()) {
        return CheckIdentity(s, link->IdentityReply(), where, language);
    }
    instrument->Send(s.Host(), 0);
    // Send returns only the response code and the status, so the reply's bytes are taken from the
    // wire record.
    auto wire = instrument->LastWire();
    if (!wire) throw LinkFailed("the instrument keeps no record of its reply");
    return CheckIdentity(s, wire->reply, where, language);
}

// ---------------------------------------------------------------------------

}  // namespace kvx::session
