// The host's side of a HART connection: one interface, whatever carries the
// frames. A link sends a request frame and returns the instrument's reply
// frame or a typed failure; it retries what a master retries (no reply, a
// damaged reply, a communication error reported by the instrument, a busy
// instrument) and gives up on what cannot get better (the line closed, the
// peer refused, the port gone).
//
// Implementations: InProcessLink (a device callback in the same process),
// HartIpLink (hart/hartip_link.hpp), SerialLink (hart/serial_link.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hart/frame.hpp"
#include "hart/result.hpp"

namespace kvx::hart {

// What a field device does with a request: its reply, or nothing (the
// request was not for it).
using DeviceHandler = std::function<std::optional<Frame>(const Frame& request)>;

enum class LinkError : std::uint8_t {
    Timeout,             // no reply, after the retries
    BadCheckByte,        // only damaged replies, after the retries
    CommunicationError,  // the instrument reported a damaged request, after the retries
    Busy,                // the instrument answered "busy" (response code 32), after the retries
    Closed,              // the session or connection is closed
    Refused,             // the peer refused the connection or the session (or the port cannot be opened)
    PortVanished,        // the serial port went away (hang-up, I/O error)
    BadRequest,          // the request cannot be sent (a frame no wire carries)
    Protocol,            // the peer answered with something that is no reply
    Security,            // a secured session could not be set up (handshake refused, wrong key, certificate)
};
std::string_view ToString(LinkError e);

struct LinkFailure {
    LinkError code = LinkError::Timeout;
    std::string detail;                // for people: what happened, where
    std::uint8_t commErrorFlags = 0;   // CommunicationError: the summary bits
    int attempts = 0;                  // requests sent
    std::chrono::milliseconds waited{0};  // Timeout: the time spent waiting, all attempts together
};
std::string ToString(const LinkFailure& f);

// The defaults of each kind of link (see DefaultTiming).
inline constexpr std::chrono::milliseconds kHartIpReplyTimeout{4'000};
inline constexpr int kHartIpRetries = 2;
inline constexpr std::chrono::milliseconds kSerialReplyTimeout{305};
inline constexpr int kSerialRetries = 3;

struct RetryPolicy {
    int retries = 3;                                  // further attempts after the first
    std::chrono::milliseconds busyDelay{100};         // pause before repeating a request answered "busy"
};

class Link {
public:
    virtual ~Link() = default;
    // Sends `request` (sent as an STX frame with this link's master bit) and
    // returns the reply frame addressed back from the same device for the
    // same command. A reply with a response code is a reply: the response
    // code is the caller's to judge, except 32 (busy), which is retried.
    virtual Expected<Frame, LinkFailure> Transact(const Frame& request) = 0;
    Expected<Frame, LinkFailure> Transact(const Address& to, std::uint8_t command,
                                          std::span<const std::uint8_t> data = {});
    // Where the link goes, for messages: "hartip://127.0.0.1:5094 (udp)".
    virtual std::string Name() const = 0;
};

// The request as a link sends it: STX, the given master bit, the burst bit
// clear. Fails with BadRequest when no wire can carry the frame.
Expected<Frame, LinkFailure> PrepareRequest(const Frame& request, bool primaryMaster);

// Whether `reply` answers `request`: an ACK from the same device (any device
// for a broadcast request) for the same command with the same master bit.
bool AnswersRequest(const Frame& request, const Frame& reply);

// The retry loop every link shares. `attempt` sends the request once and
// returns a reply that answers it, or a failure. Retried: Timeout,
// BadCheckByte, a communication-error reply, a busy reply (after busyDelay).
Expected<Frame, LinkFailure> TransactWithRetries(
    const Frame& request, const RetryPolicy& policy,
    const std::function<Expected<Frame, LinkFailure>(const Frame& request)>& attempt);

// A device callback in the same process.
class InProcessLink : public Link {
public:
    explicit InProcessLink(DeviceHandler device, RetryPolicy policy = {}, bool primaryMaster = true);
    Expected<Frame, LinkFailure> Transact(const Frame& request) override;
    using Link::Transact;
    std::string Name() const override { return "in-process"; }

private:
    DeviceHandler device_;
    RetryPolicy policy_;
    bool primary_;
};

// ---------------------------------------------------------------------------
// Device addresses

enum class Transport : std::uint8_t { Udp, Tcp };

// hartip://HOST[:PORT][?transport=udp|tcp&poll=N]   (HOST may be [IPv6])
//   secured: &version=2 with psk-identity=NAME&psk-file=FILE and/or
//   ca=FILE[&cert=FILE&key=FILE]
// serial:PATH[?poll=N&preambles=N&rts=0|1]
// Both: &timeout=MS (how long one attempt waits for its reply) and
// &retries=N (further attempts after the first); each kind has its own
// defaults (DefaultTiming).
struct DeviceAddress {
    enum class Kind : std::uint8_t { HartIp, Serial };
    Kind kind = Kind::HartIp;
    std::string host;                  // HartIp (without brackets)
    std::uint16_t port = 5094;         // HartIp
    Transport transport = Transport::Udp;
    std::string path;                  // Serial
    std::size_t preambles = kMinPreambles;  // Serial: 5-20
    bool rts = false;                  // Serial: key the carrier with RTS
    std::uint8_t pollingAddress = 0;   // 0-63
    // HartIp version 2 (secured): ?version=2&psk-identity=NAME&psk-file=FILE,
    // or &ca=FILE[&cert=FILE&key=FILE]. A key is only ever named by its file.
    // &keylog=FILE (diagnostics): the sessions' secrets written to FILE for a
    // capture's decryption (hart/secure.hpp).
    std::uint8_t version = 1;
    std::string pskIdentity, pskFile, caFile, certFile, keyFile, keyLogFile;
    // Given in the address: they override the kind's defaults.
    std::optional<std::chrono::milliseconds> timeout;  // 1 ms - 60 s
    std::optional<int> retries;                        // 0-10
};
// Fails with a sentence saying what is wrong with the text.
Expected<DeviceAddress, std::string> ParseDeviceAddress(std::string_view text);
std::string ToString(const DeviceAddress& a);

struct LinkTiming {
    std::chrono::milliseconds replyTimeout{0};
    RetryPolicy retry;
};
// How long a link of the kind waits for a reply, and how often it asks again.
//  - HART-IP: a gateway answers for the instrument behind it, often a loop at
//    1200 bit/s that it polls and retries on itself: 4 s an attempt, 2 retries.
//  - Serial: a master on the loop itself: about 33 character times (305 ms)
//    an attempt, 3 retries.
LinkTiming DefaultTiming(DeviceAddress::Kind kind);
// The kind's defaults with what the address sets.
LinkTiming TimingOf(const DeviceAddress& address);
// Opens a HartIpLink or SerialLink for the address, with `timing` when
// given, else the address's own (TimingOf).
Expected<std::unique_ptr<Link>, LinkFailure> OpenLink(const DeviceAddress& address,
                                                      const std::optional<LinkTiming>& timing = std::nullopt);

}  // namespace kvx::hart
