// The host's session with an instrument: connecting over a HART link with
// the identity checked first, and reading and writing variables with the
// commands the description declares for them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hart/frame.hpp"
#include "hart/link.hpp"
#include "instrument/simulator.hpp"
#include "instrument/started_host.hpp"
#include "session/plan.hpp"
#include "session/responses.hpp"

namespace kvx::session {

// The code of the host error raised when the link fails in the middle of a
// command (no answer after the retries, refused, closed, port gone): the
// error ends a method run like any host error, and the tool reports it.
inline constexpr std::int32_t kLinkFailureCode = static_cast<std::int32_t>(0x80040200);

struct Identity;
// The instrument is not the one this description is for. When it came from
// the identity check, the identity it gave travels with it (for a report).
struct WrongInstrument : std::runtime_error {
    using std::runtime_error::runtime_error;
    WrongInstrument(const std::string& what, std::shared_ptr<const Identity> found)
        : std::runtime_error(what), identity(std::move(found)) {}
    std::shared_ptr<const Identity> identity;
};
// An instrument reached over a HART link: every command goes to its unique
// address as a long frame.
class LinkInstrument : public refhost::Instrument {
public:
    LinkInstrument(host::Ref<host::IDDDataModel> dataModel, std::unique_ptr<hart::Link> link, hart::Address address);
    std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& host, std::int32_t command) override;
    std::optional<Wire> LastWire() const override { return last_; }
    instrument::HostCodec* Codec() override { return &codec_; }
    const std::string& Name() const { return name_; }
    std::size_t Sent() const { return sent_; }
    // A reply the link already brought (command 0 at connection, by polling
    // address) decoded into the host's variables, as if sent now.
    void Adopt(refhost::RefHost& host, std::int32_t command, const std::vector<std::uint8_t>& reply);
    // The reply to command 0 the connection brought (empty before it).
    const std::vector<std::uint8_t>& IdentityReply() const { return identity_; }

private:
    instrument::Description description_;
    instrument::HostCodec codec_{description_};
    std::unique_ptr<hart::Link> link_;
    hart::Address address_;
    std::string name_;
    std::optional<Wire> last_;
    std::vector<std::uint8_t> identity_;
    std::size_t sent_ = 0;
};

// Command 0 as the instrument answered it.
struct Identity {
    hart::Identity id;
    std::vector<std::uint8_t> data;  // the reply data after the two status bytes
    bool fits = false;               // manufacturer and device type are the description's (HART 7: the
                                     // manufacturer code of bytes 17-18 and the expanded device type)
    std::string text;                // for people, in one line
};

// What the description declares for its instrument: the entries of
// manufacturer_id and device_type.
Identity CheckIdentity(instrument::StartedHost& session, const std::vector<std::uint8_t>& command0Reply, const std::string& where,
                       const std::string& language = "en");

// Connects the session's host to the instrument at `address` ("sim" keeps
// the in-process simulator): command 0 at the polling address, the identity
// checked against the description, then the unique address from then on.
// The identity's reply is in the host's variables afterwards. With
// Scope::Universal an instrument of another maker or type is accepted.
// Throws LinkFailed, WrongInstrument, or std::invalid_argument for an
// address that is not one.
Identity Connect(instrument::StartedHost& session, const std::string& address, Scope scope = Scope::Description,
                 const std::string& language = "en");

// Command 0 of the session's instrument, whatever it is.
Identity Identify(instrument::StartedHost& session, const std::string& where, const std::string& language = "en");

}  // namespace kvx::session
