// The host's session with an instrument: connecting over a HART link with
// the identity checked first, and reading and writing variables with the
// commands the description declares for them.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hart/frame.hpp"
#include "hart/link.hpp"
#include "instrument/simulator.hpp"
#include "instrument/session.hpp"
#include "session/responses.hpp"

namespace kvx::session {

// The code of the host error raised when the link fails in the middle of a
// command (no answer after the retries, refused, closed, port gone): the
// error ends a method run like any host error, and the tool reports it.
inline constexpr std::int32_t kLinkFailureCode = static_cast<std::int32_t>(0x80040200);

// Commands 0 to 30 are the universal commands: every HART instrument
// answers them with the same layout, whoever made it. A host that does not
// know the instrument talks to it with these alone.
inline constexpr std::int32_t kLastUniversalCommand = 30;
inline bool IsUniversalCommand(std::int32_t number) { return number >= 0 && number <= kLastUniversalCommand; }

// What the host talks to the instrument with: every command of this
// description (the instrument must be the one it is for), or the universal
// commands alone (any HART instrument; its own items stay hidden).
enum class Scope { Description, Universal };

// The instrument is not the one this description is for.
struct WrongInstrument : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// No connection could be made, or the link failed.
struct LinkFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An instrument reached over a HART link: every command goes to its unique
// address as a long frame.
class LinkInstrument : public refhost::Instrument {
public:
    LinkInstrument(host::Ref<host::IDDDataModel> dataModel, std::unique_ptr<hart::Link> link, hart::Address address);
    std::pair<std::int32_t, std::int32_t> Send(refhost::RefHost& host, std::int32_t command) override;
    std::optional<Wire> LastWire() const override { return last_; }
    refhost::HostCodec* Codec() override { return &codec_; }
    const std::string& Name() const { return name_; }
    std::size_t Sent() const { return sent_; }
    // A reply the link already brought (command 0 at connection, by polling
    // address) decoded into the host's variables, as if sent now.
    void Adopt(refhost::RefHost& host, std::int32_t command, const std::vector<std::uint8_t>& reply);

private:
    refhost::Description description_;
    refhost::HostCodec codec_{description_};
    std::unique_ptr<hart::Link> link_;
    hart::Address address_;
    std::string name_;
    std::optional<Wire> last_;
    std::size_t sent_ = 0;
};

// Command 0 as the instrument answered it.
struct Identity {
    hart::Identity id;
    std::vector<std::uint8_t> data;  // the reply data after the two status bytes
    bool fits = false;               // manufacturer and device type are the description's
    std::string text;                // for people, in one line
};

// What the description declares for its instrument: the entries of
// manufacturer_id and device_type.
Identity CheckIdentity(refhost::Session& session, const std::vector<std::uint8_t>& command0Reply, const std::string& where);

// Connects the session's host to the instrument at `address` ("sim" keeps
// the in-process simulator): command 0 at the polling address, the identity
// checked against the description, then the unique address from then on.
// The identity's reply is in the host's variables afterwards. With
// Scope::Universal an instrument of another maker or type is accepted.
// Throws LinkFailed, WrongInstrument, or std::invalid_argument for an
// address that is not one.
Identity Connect(refhost::Session& session, const std::string& address, Scope scope = Scope::Description);

// Command 0 of the session's instrument, whatever it is.
Identity Identify(refhost::Session& session, const std::string& where);

// Which commands read and write which variables, from the commands'
// declarations at every index value; with Scope::Universal only the
// universal commands.
class Planner {
public:
    explicit Planner(refhost::Session& session, Scope scope = Scope::Description);

    struct Step {
        std::int32_t command = 0;
        std::optional<std::pair<host::Text, host::Variant>> index;  // index variable and its value
        friend bool operator==(const Step&, const Step&) = default;
    };
    // The fewest reads that bring the variables, each command once per index
    // value, in declaration order; names no read command carries go to
    // `unreadable`. What the steps in `done` brought already is not read
    // again.
    std::vector<Step> ReadsFor(const std::vector<host::Text>& variables, std::vector<host::Text>* unreadable = nullptr,
                               const std::vector<Step>& done = {}) const;
    // Every read that brings the variable.
    std::vector<Step> ReadersOf(const host::Text& variable) const;
    // Whether a command of the planner's scope reads or writes the variable.
    bool Carries(const host::Text& variable) const;
    Scope GetScope() const { return scope_; }
    // The write command that carries the variable.
    std::optional<Step> WriteFor(const host::Text& variable) const;
    // The variables of a write command's request for that step, in wire order.
    std::vector<host::Text> RequestOf(const Step& step) const;
    // What refresh relations name as to be read again after `written` changed.
    std::vector<host::Text> RefreshAfter(const std::vector<host::Text>& written) const;

private:
    refhost::Session& s_;
    Scope scope_;
    std::vector<std::pair<host::Text, Step>> reads_, writes_;  // variable -> step, first declared first
    std::map<std::pair<std::int32_t, std::string>, std::vector<host::Text>> requests_;
};

// Sends one planned step: the index variable set for it, then put back.
// Returns the response code and device status.
std::pair<std::int32_t, std::int32_t> SendStep(refhost::Session& session, const Planner::Step& step);

}  // namespace kvx::session
