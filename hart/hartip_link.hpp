// A HART-IP client session over UDP or TCP. Opening initiates a session
// (primary master by default, with an inactivity close timer); a thread of
// the link sends a keep-alive whenever the session has been idle for a third
// of the timer the server accepted; every request carries a new sequence
// number and only a response echoing it (and the request's message id) is
// taken; destruction closes the session.
//
// Over UDP a device that has forgotten the session (its inactivity timer ran
// out, or it restarted) drops every request in silence. So when a request
// goes unanswered, the link sends one session initiate: "session already
// exists" means the session stands and the device just did not answer (the
// usual retries follow); a new session means it had been closed, and the
// request is sent again in the new one. A device that refuses the new session
// ends the link with the reason.
//
// Secured sessions (version 2, HartIpOptions::security) run the same session
// logic over a TLS or DTLS channel; a handshake that fails ends Open with
// LinkError::Security and a sentence naming why (refused, wrong key, a
// certificate that cannot be verified, a server that speaks only version 1).
// A DTLS handshake that fails is tried once more on the same socket.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hart/hartip.hpp"
#include "hart/link.hpp"
#include "hart/posix_util.hpp"
#include "hart/secure.hpp"

namespace kvx::hart {

struct HartIpOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = ip::kDefaultPort;
    Transport transport = Transport::Udp;
    ip::MasterType master = ip::MasterType::Primary;
    std::uint32_t inactivityMs = 60'000;
    // How long an attempt waits for its response: a gateway in front of a
    // slow loop needs seconds.
    std::chrono::milliseconds replyTimeout{kHartIpReplyTimeout};
    RetryPolicy retry{.retries = kHartIpRetries};
    // Idle time after which a keep-alive is sent; 0: a third of the timer the
    // server accepted.
    std::chrono::milliseconds keepAliveInterval{0};
    // Version 2 when configured: the session initiate goes out in plain text
    // with version 2, and once the server has answered it with version 2 the
    // connection becomes TLS (TCP) or DTLS (UDP); everything after travels
    // inside. No fallback to version 1.
    ClientSecurity security;
};

// Sends a session close on every HART-IP session this process holds open,
// without waiting for answers (on a device that no longer knows the session
// it is dropped). Async-signal-safe: for the handler of a signal that ends
// the process, so that the device frees the session at once instead of when
// its inactivity timer runs out.
void CloseOpenSessionsFromSignal() noexcept;

class HartIpLink : public Link {
public:
    // Connects and initiates the session. Fails with Refused (no server, or
    // the server refused the session: all sessions in use, bad master type),
    // Timeout (no answer) or Protocol.
    static Expected<std::unique_ptr<HartIpLink>, LinkFailure> Open(const HartIpOptions& options);
    ~HartIpLink() override;  // closes the session

    Expected<Frame, LinkFailure> Transact(const Frame& request) override;
    using Link::Transact;
    std::string Name() const override;

    // Sends a keep-alive now; nullopt when the server answered.
    std::optional<LinkFailure> KeepAlive();
    // Closes the session (idempotent); Transact fails with Closed afterwards.
    void Close();

    std::uint32_t AcceptedInactivityMs() const { return acceptedMs_; }
    std::uint8_t InitiateStatus() const { return initiateStatus_; }  // 0, or a warning (8, 14)
    bool IsOpen() const { return !closed_.load(); }
    // Sessions initiated again after the device had closed ours (UDP).
    std::size_t Renewed() const { return renewed_; }

private:
    explicit HartIpLink(HartIpOptions options);
    Expected<ip::Message, LinkFailure> Exchange(ip::Message request, std::chrono::milliseconds timeout);
    Expected<ip::Message, LinkFailure> Receive(std::uint16_t sequence, ip::MessageId id,
                                               detail::Clock::time_point deadline);
    Expected<Frame, LinkFailure> Attempt(const Frame& request);
    // After a request went unanswered on UDP: true when the device had
    // forgotten the session and a new one stands now, false when the session
    // stood all along or the initiate went unanswered too.
    Expected<bool, LinkFailure> Renew();
    // Upgrades the connection after the plain-text initiate was answered.
    std::optional<LinkFailure> Secure(const std::shared_ptr<SecureContext>& context);
    std::optional<LinkFailure> Handshake(Channel& ch, detail::Clock::time_point deadline);
    void KeepAliveLoop();
    LinkFailure MarkClosed(LinkError code, std::string detail);

    HartIpOptions options_;
    detail::Fd sock_;
    std::unique_ptr<Channel> channel_;  // the plain socket, then TLS or DTLS over it
    std::uint8_t version_ = ip::kVersion;
    std::string peer_;
    ip::StreamSplitter splitter_;  // TCP
    std::uint16_t nextSequence_ = 1;
    std::uint32_t acceptedMs_ = 0;
    std::uint8_t initiateStatus_ = 0;
    std::atomic<bool> closed_{false};
    bool renewTried_ = false;  // once per request
    std::size_t renewed_ = 0;

    std::mutex io_;  // one exchange at a time
    std::chrono::milliseconds keepAliveEvery_{0};
    detail::Clock::time_point lastActivity_;
    std::mutex stateMu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread keepAlive_;
};

}  // namespace kvx::hart
