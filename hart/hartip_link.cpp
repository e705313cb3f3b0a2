/*
 * Runs the client side of a HART-IP session over UDP or TCP, in plain text or secured. Open
 * connects, initiates the session, does the handshake when security is configured and starts the
 * keep-alive thread. After that, requests and keep-alives both pass through Exchange, which sends
 * one message and waits in Receive for the answer with the same sequence number. io_ is held
 * around an exchange once the link is in use, and stateMu_ guards the activity time and the stop
 * flag shared with the keep-alive thread. Where both are held, io_ is taken first. A table of open
 * descriptors lets a signal handler end sessions when the process dies.
 */
#include "hart/hartip_link.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace kvx::hart {

using detail::Clock;
using namespace std::chrono_literals;

namespace {

LinkFailure Failure(LinkError code, std::string detail) { return LinkFailure{code, std::move(detail), 0, 0}; }

std::string StatusText(const ip::Header& h) {
    return ip::Describe(h);
}

// The sockets of the sessions this process holds open (descriptor + 1; 0 a
// free slot; negative for a secured session), for the handler of a signal
// that ends the process.
constexpr std::size_t kOpenSlots = 1024;
std::atomic<int> g_open[kOpenSlots];
// An atomic built on a lock could leave the handler waiting for a lock that the interrupted thread
// holds.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// Claims the first free slot by compare-and-swap, so threads can register at the same time without
// a lock. Descriptor 7 is stored as 8, or as -8 when secured; the offset keeps descriptor 0 apart
// from a free slot. With all slots taken the descriptor is not recorded, and the signal handler
// will not reach it.
void RegisterOpen(int fd, bool secured = false) {
    for (auto& slot : g_open) {
        int free = 0;
        if (slot.compare_exchange_strong(free, secured ? -(fd + 1) : fd + 1)) return;
    }
}

// Does not know whether the descriptor was registered as secured, so it tries both signs. An
// unregistered descriptor changes nothing, so a failed Open may come through here twice, from its
// guard and from Close.
void UnregisterOpen(int fd) {
    for (auto& slot : g_open) {
        int mine = fd + 1;
        if (slot.compare_exchange_strong(mine, 0)) return;
        // The failed exchange above overwrote mine with the slot's content, so it has to be set
        // again.
        mine = -(fd + 1);
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

}  // namespace

// Runs in a signal handler, so it keeps to atomic loads, send and shutdown, and takes no lock. The
// slots are not cleared.
void CloseOpenSessionsFromSignal() noexcept {
    // Version 1, request, session close, status 0, sequence 0xFFFF, 8 bytes.
    static constexpr std::uint8_t kClose[ip::kHeaderSize] = {1, 0, 1, 0, 0xFF, 0xFF, 0, 8};
    for (auto& slot : g_open) {
        const int v = slot.load();
        // A slot of 8 means descriptor 7. MSG_DONTWAIT keeps a full socket buffer from blocking
        // the exit, and MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE here.
        if (v > 0) (void)::send(v - 1, kClose, sizeof kClose, MSG_DONTWAIT | MSG_NOSIGNAL);
        // A secured session cannot be closed in plain text: a TCP connection
        // is shut down, which ends its session at once; a DTLS session ends
        // with its inactivity timer.
        if (v < 0) (void)::shutdown(-v - 1, SHUT_RDWR);
    }
}

HartIpLink::HartIpLink(HartIpOptions options) : options_(std::move(options)) {}

// Returns a link only once the session stands and, if configured, is secured. Nothing else can use
// the link before that, so the exchanges here run without io_.
Expected<std::unique_ptr<HartIpLink>, LinkFailure> HartIpLink::Open(const HartIpOptions& options) {
    std::unique_ptr<HartIpLink> link(new HartIpLink(options));
    // Until the session stands, there is nothing to close on the way out.
    struct Guard {
        HartIpLink* link;
        bool established = false;
        // Runs before the link itself is destroyed, because guard is declared after it. Setting
        // closed_ makes the link's own Close return early instead of sending a session close for a
        // session that was never established.
        ~Guard() {
            if (established) return;
            link->closed_ = true;
            if (link->sock_.valid()) UnregisterOpen(link->sock_.get());
        }
    } guard{link.get()};
    const bool tcp = options.transport == Transport::Tcp;
    const int socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    std::shared_ptr<SecureContext> context;
    if (options.security.Configured()) {
        auto c = SecureContext::ForClient(options.security, !tcp);
        if (!c) return Fail(Failure(LinkError::Security, c.error()));
        context = std::move(*c);
        // Exchange writes version_ into each header, so this must be set before the session
        // initiate to ask for a version 2 session.
        link->version_ = 2;
    }
    detail::SocketAddress addr;
    std::string error;
    if (!detail::Resolve(options.host, options.port, socktype, false, addr, error))
        return Fail(Failure(LinkError::Refused, error));
    link->peer_ = detail::ToString(reinterpret_cast<const sockaddr*>(&addr.storage), addr.length);
    link->sock_.Reset(::socket(addr.family, socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!link->sock_.valid()) return Fail(Failure(LinkError::Refused, "socket: " + detail::ErrnoText(errno)));

    // For UDP this only fixes the peer: datagrams from other addresses are filtered out, and an
    // unreachable port is later reported as ECONNREFUSED. For TCP the non-blocking socket normally
    // answers EINPROGRESS, and the result is awaited below.
    if (::connect(link->sock_.get(), reinterpret_cast<const sockaddr*>(&addr.storage), addr.length) != 0) {
        if (errno != EINPROGRESS)
            return Fail(Failure(LinkError::Refused, link->peer_ + ": " + detail::ErrnoText(errno)));
        // The connection gets the time that all attempts of a request would take: with 2 retries
        // and a reply timeout of 1000 ms, poll waits up to 3000 ms. A negative retry count is
        // taken as 0.
        const int attempts = 1 + std::max(0, options.retry.retries);
        pollfd p{link->sock_.get(), POLLOUT, 0};
        int pr;
        do {
            pr = ::poll(&p, 1, static_cast<int>(options.replyTimeout.count() * attempts));
        } while (pr < 0 && errno == EINTR);
        if (pr == 0) return Fail(Failure(LinkError::Timeout, link->peer_ + ": no answer to the connection"));
        // POLLOUT says only that the connection attempt has ended. Whether it succeeded is read
        // from SO_ERROR, where 0 means connected.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(link->sock_.get(), SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (pr < 0 || soerr != 0)
            return Fail(Failure(LinkError::Refused, link->peer_ + ": " + detail::ErrnoText(pr < 0 ? errno : soerr)));
    }

    // The session initiate travels in plain text even when security is configured; Secure replaces
    // this channel after the answer.
    link->channel_ = std::make_unique<PlainChannel>(link->sock_.get(), !tcp);
    // From the first initiate on, a session may stand on the device: a signal
    // that ends the process closes it.
    RegisterOpen(link->sock_.get(), context != nullptr);
    // Session initiate; repeated when unanswered (a datagram can be lost).
    const ip::SessionInitiate want{options.master, options.inactivityMs};
    LinkFailure last = Failure(LinkError::Timeout, "");
    std::optional<ip::Message> answer;
    const int attempts = 1 + std::max(0, options.retry.retries);
    const auto initiated = Clock::now();
    // Only silence is worth another attempt; any other failure ends the loop. Each attempt gets a
    // new sequence number from Exchange, so a late answer to an earlier one is not accepted.
    for (int i = 0; i < attempts && !answer; ++i) {
        auto r = link->Exchange(ip::MakeSessionInitiate(0, want), options.replyTimeout);
        if (r) {
            answer = std::move(*r);
            break;
        }
        last = r.error();
        last.attempts = i + 1;
        if (last.code != LinkError::Timeout) break;
    }
    if (!answer) {
        if (last.code == LinkError::Timeout) {
            // The time covers all attempts, not just the last one, which is all that Exchange
            // could have measured.
            last.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - initiated);
            last.detail = link->peer_ + (context ? ": no answer to the version 2 session initiate"
                                                 : ": no answer to the session initiate (the instrument may require version 2, "
                                                   "a secured session)");
        } else if (last.code == LinkError::Closed && !context) {
            // A secured device ends a connection that never initiated a
            // version-2 session, without a word.
            last.detail += ", without answering the session initiate (the instrument may require version 2, a "
                           "secured session)";
        }
        return Fail(std::move(last));
    }
    const ip::Header& h = answer->header;
    // With security configured, an answer in version 1 or with the version warning ends the open
    // here, rather than going on in plain text.
    if (context && h.type == ip::MessageType::Response &&
        (h.version < 2 || h.status == ip::status::kVersionNotSupported)) {
        return Fail(Failure(LinkError::Security, link->peer_ + ": the server answers only HART-IP version " +
                                                     std::to_string(h.version) + ", no secured session"));
    }
    if (h.type != ip::MessageType::Response)
        return Fail(Failure(LinkError::Refused, link->peer_ + " refused the session: " + StatusText(h)));
    // The version warning gets this far only without security, where it does not prevent a version
    // 1 session.
    switch (h.status) {
        case ip::status::kSuccess:
        case ip::status::kTimerSetToNearest:
        case ip::status::kVersionNotSupported:
        case ip::status::kSessionAlreadyExists:  // a repeated initiate whose first answer was lost
            break;
        case ip::status::kAllSessionsInUse:
            return Fail(Failure(LinkError::Refused, link->peer_ + ": all sessions in use"));
        default:
            return Fail(Failure(LinkError::Refused,
                                link->peer_ + " refused the session: status " + std::to_string(h.status)));
    }
    link->initiateStatus_ = h.status;
    auto accepted = ip::DecodeSessionInitiate(answer->body);
    // The device may have adjusted the timer, so its value counts. If the body cannot be decoded,
    // the requested value is assumed.
    link->acceptedMs_ = accepted ? accepted->inactivityMs : options.inactivityMs;
    if (context) {
        if (auto failed = link->Secure(context)) return Fail(std::move(*failed));
    }

    // Without a configured interval, a third of the inactivity timer is used: 30000 ms gives a
    // keep-alive every 10000 ms, which leaves time to repeat a lost one. A timer below 3 ms
    // divides to 0, and then no thread is started.
    link->keepAliveEvery_ = options.keepAliveInterval.count() > 0
                                ? options.keepAliveInterval
                                : std::chrono::milliseconds(link->acceptedMs_ / 3);
    // Set before the thread exists, so stateMu_ is not needed yet.
    link->lastActivity_ = Clock::now();
    guard.established = true;
    // The thread keeps a plain pointer. That holds because the object stays in place when the
    // unique_ptr moves, and Close joins the thread before the object goes.
    if (link->keepAliveEvery_.count() > 0) link->keepAlive_ = std::thread([l = link.get()] { l->KeepAliveLoop(); });
    return link;
}

HartIpLink::~HartIpLink() { Close(); }

std::string HartIpLink::Name() const {
    const bool secured = version_ >= 2;
    return "hartip://" + peer_ +
           (options_.transport == Transport::Tcp ? (secured ? " (tls)" : " (tcp)") : (secured ? " (dtls)" : " (udp)"));
}

// Drives a non-blocking handshake to its end and returns nothing on success. The deadline is
// absolute, so further rounds do not extend it.
std::optional<LinkFailure> HartIpLink::Handshake(Channel& ch, Clock::time_point deadline) {
    for (;;) {
        const IoResult r = ch.Handshake();
        if (r.status == IoStatus::Done) return std::nullopt;
        if (r.status == IoStatus::WantRead || r.status == IoStatus::WantWrite) {
            if (!WaitFor(ch, r.status, deadline)) {
                HandshakeStalled(ch);
                return Failure(LinkError::Security, peer_ + ": " + HandshakeFailureText(ch));
            }
            continue;
        }
        // Takes the most specific reason available: the handshake's own text, then the channel's
        // error, then a fixed phrase.
        std::string why = HandshakeFailureText(ch);
        if (why.empty()) why = r.error.empty() ? "the handshake failed" : r.error;
        return Failure(LinkError::Security, peer_ + ": " + why);
    }
}

// Swaps the plain channel for a secured one on the same socket, so that later exchanges are
// encrypted. channel_ is replaced only after a completed handshake.
std::optional<LinkFailure> HartIpLink::Secure(const std::shared_ptr<SecureContext>& context) {
    const bool datagram = options_.transport == Transport::Udp;
    // Bytes already read into the splitter are gone from the socket, and the TLS handshake would
    // never see them.
    if (!datagram && splitter_.Pending() > 0)
        return Failure(LinkError::Protocol, peer_ + ": bytes after the session initiate's answer, before the handshake");
    const auto budget = options_.replyTimeout * (1 + std::max(0, options_.retry.retries));
    // Some DTLS servers reject the first cookie exchange and take a second
    // handshake on the same socket: one more try before giving up.
    const int tries = datagram ? 2 : 1;
    std::optional<LinkFailure> failed;
    for (int i = 0; i < tries; ++i) {
        auto ch = context->Wrap(sock_.get(), false, options_.host);
        if (!ch) return Failure(LinkError::Security, peer_ + ": no TLS session object");
        auto f = Handshake(*ch, Clock::now() + budget);
        if (!f) {
            channel_ = std::move(ch);
            return std::nullopt;
        }
        const SecureFailure why = HandshakeFailure(*ch);
        // The first reason that says more than silence is the one reported.
        if (!failed || why != SecureFailure::TimedOut) failed = std::move(f);
        // A wrong key or a certificate will not change on a second try.
        if (why == SecureFailure::WrongKey || why == SecureFailure::Certificate) break;
    }
    return failed;
}

// For failures that end the session: later attempts and keep-alives are refused at once, and Close
// sends nothing more. A plain Failure leaves the session usable.
LinkFailure HartIpLink::MarkClosed(LinkError code, std::string detail) {
    closed_ = true;
    return Failure(code, peer_ + ": " + detail);
}

// Callers pass 0 as sequence number, since it is replaced here together with the version. The
// timeout covers sending and receiving together. Apart from Open, callers hold io_, so no other
// exchange can take this one's answer.
Expected<ip::Message, LinkFailure> HartIpLink::Exchange(ip::Message request, std::chrono::milliseconds timeout) {
    const std::uint16_t seq = nextSequence_++;
    request.header.sequence = seq;
    request.header.version = version_;
    const Bytes bytes = ip::Encode(request);
    const auto deadline = Clock::now() + timeout;
    const bool datagram = channel_->Datagram();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const IoResult w = channel_->Write(bytes.data() + sent, bytes.size() - sent);
        if (w.status == IoStatus::Done) {
            // A stream may accept part of the message: 12 of 20 bytes leaves 8 for the next round.
            // A datagram goes out whole or not at all.
            sent += datagram ? bytes.size() : w.bytes;
            continue;
        }
        if (w.status == IoStatus::WantRead || w.status == IoStatus::WantWrite) {
            // Receive then waits out the deadline and reports a timeout, so the caller's handling
            // of a lost datagram applies.
            if (datagram && version_ < 2) break;  // no room for the datagram: lost, as on the wire
            if (!WaitFor(*channel_, w.status, deadline))
                return Fail(Failure(LinkError::Timeout, peer_ + ": the request could not be sent"));
            continue;
        }
        if (datagram && w.err == ECONNREFUSED) return Fail(Failure(LinkError::Refused, peer_ + ": nobody listens"));
        if (w.status == IoStatus::Closed) return Fail(MarkClosed(LinkError::Closed, w.error));
        // Plain UDP has no connection to lose, so the session stays open for another attempt. On
        // TCP and DTLS the failure closes it.
        return Fail(datagram && version_ < 2 ? Failure(LinkError::Closed, w.error) : MarkClosed(LinkError::Closed, w.error));
    }
    return Receive(seq, request.header.id, deadline);
}

Expected<ip::Message, LinkFailure> HartIpLink::Receive(std::uint16_t seq, ip::MessageId id,
                                                       Clock::time_point deadline) {
    // Larger than kMaxMessageSize, so the longest valid datagram fits in one read.
    std::uint8_t buf[2048];
    // Lets Error and Nak through as well as Response; the callers judge the type and status.
    auto matches = [&](const ip::Message& m) {
        return m.header.sequence == seq && m.header.id == id && m.header.type != ip::MessageType::Request &&
               m.header.type != ip::MessageType::Publish;
    };
    const bool datagram = channel_->Datagram();
    IoStatus want = IoStatus::WantRead;
    for (;;) {
        if (!WaitFor(*channel_, want, deadline)) return Fail(Failure(LinkError::Timeout, peer_ + ": no response"));
        const IoResult r = channel_->Read(buf, sizeof buf);
        if (r.status == IoStatus::WantRead || r.status == IoStatus::WantWrite) {
            // A secured channel may have to write before it can go on reading, so the next wait
            // follows what it asked for.
            want = r.status;
            continue;
        }
        want = IoStatus::WantRead;
        if (r.status == IoStatus::Closed) return Fail(MarkClosed(LinkError::Closed, "the server closed the connection"));
        if (r.status == IoStatus::Failed) {
            if (datagram && r.err == ECONNREFUSED) return Fail(Failure(LinkError::Refused, peer_ + ": nobody listens"));
            if (datagram && version_ < 2) return Fail(Failure(LinkError::Closed, r.error));
            return Fail(MarkClosed(LinkError::Closed, r.error));
        }
        if (datagram) {
            auto m = ip::DecodeMessage(std::span<const std::uint8_t>(buf, r.bytes));
            if (m && matches(*m)) return std::move(*m);
            continue;  // a stale or foreign datagram
        }
        // After a bad byte count the message boundaries are lost, so the connection cannot be used
        // further.
        if (!splitter_.Feed(std::span<const std::uint8_t>(buf, r.bytes)))
            return Fail(MarkClosed(LinkError::Protocol,
                                   "unreadable stream (" + std::string(ip::ToString(splitter_.Error())) + ")"));
        std::optional<ip::Message> found;
        // One read can complete several messages. The first match is kept and the others are
        // dropped, such as late answers to requests that timed out. An incomplete message stays in
        // the splitter for the next read.
        for (auto& raw : splitter_.Take()) {
            auto m = ip::DecodeMessage(raw);
            if (m && !found && matches(*m)) found = std::move(*m);
        }
        if (found) return std::move(*found);
    }
}

Expected<Frame, LinkFailure> HartIpLink::Transact(const Frame& request) {
    auto req = PrepareRequest(request, options_.master == ip::MasterType::Primary);
    if (!req) return Fail(req.error());
    {
        std::lock_guard lock(io_);
        // Reset once per transaction, not per attempt, so that its retries together renew the
        // session at most once.
        renewTried_ = false;
    }
    // io_ is free again here because Attempt takes it for each attempt.
    return TransactWithRetries(*req, options_.retry, [this](const Frame& r) { return Attempt(r); });
}

Expected<Frame, LinkFailure> HartIpLink::Attempt(const Frame& request) {
    std::lock_guard lock(io_);
    if (closed_) return Fail(Failure(LinkError::Closed, peer_ + ": the session is closed"));
    auto r = Exchange(ip::MakePdu(0, request), options_.replyTimeout);
    // A secured session cannot be renewed in place: its keys went with it.
    if (!r && r.error().code == LinkError::Timeout && options_.transport == Transport::Udp && version_ < 2 &&
        !renewTried_) {
        // On plain UDP, silence may mean that the device dropped the session when its inactivity
        // timer ran out. The session is initiated again and the request repeated; if Renew returns
        // false, the original timeout stands.
        renewTried_ = true;
        auto renewed = Renew();
        if (!renewed) return Fail(std::move(renewed.error()));
        if (*renewed) r = Exchange(ip::MakePdu(0, request), options_.replyTimeout);
    }
    if (!r) return Fail(std::move(r.error()));
    {
        // The keep-alive thread reads this time under stateMu_. Pushing it forward postpones the
        // next keep-alive.
        std::lock_guard s(stateMu_);
        lastActivity_ = Clock::now();
    }
    const ip::Message& m = *r;
    if (m.header.type != ip::MessageType::Response || (m.body.empty() && m.header.status != 0))
        return Fail(Failure(LinkError::Protocol, peer_ + " answered " + StatusText(m.header)));
    auto f = DecodeFrame(m.body);
    if (!f) {
        // Damage on the way is reported with its own code, apart from a reply that is malformed in
        // other ways.
        if (f.error() == FrameError::BadCheckByte)
            return Fail(Failure(LinkError::BadCheckByte, peer_ + ": the reply arrived damaged"));
        return Fail(Failure(LinkError::Protocol, peer_ + ": reply frame: " + std::string(ToString(f.error()))));
    }
    if (!AnswersRequest(request, *f))
        return Fail(Failure(LinkError::Protocol, peer_ + ": the reply is for another device or command"));
    return std::move(*f);
}

// Returns true when a new session stands and the request should be sent again, false when the
// request's own timeout should be reported, and a failure otherwise. Expects io_ to be held.
Expected<bool, LinkFailure> HartIpLink::Renew() {
    const ip::SessionInitiate want{options_.master, acceptedMs_ ? acceptedMs_ : options_.inactivityMs};
    auto r = Exchange(ip::MakeSessionInitiate(0, want), options_.replyTimeout);
    if (!r) {
        if (r.error().code == LinkError::Timeout) return false;  // the request's own silence is reported
        return Fail(std::move(r.error()));
    }
    const ip::Header& h = r->header;
    if (h.type == ip::MessageType::Response) {
        switch (h.status) {
            case ip::status::kSessionAlreadyExists:
                // The device still had the session, so a lost session does not explain the
                // silence.
                return false;
            case ip::status::kSuccess:
            case ip::status::kTimerSetToNearest:
            case ip::status::kVersionNotSupported: {
                if (auto accepted = ip::DecodeSessionInitiate(r->body)) acceptedMs_ = accepted->inactivityMs;
                ++renewed_;
                std::lock_guard s(stateMu_);
                lastActivity_ = Clock::now();
                return true;
            }
            case ip::status::kAllSessionsInUse:
                return Fail(MarkClosed(LinkError::Refused, "the device closed our session and refused a new one: all sessions in use"));
            default:
                // Any other status, like an answer that is not a Response, ends in the refusal
                // below, which closes the link.
                break;
        }
    }
    return Fail(MarkClosed(LinkError::Refused, "the device closed our session and refused a new one: " + StatusText(h)));
}

std::optional<LinkFailure> HartIpLink::KeepAlive() {
    std::lock_guard lock(io_);
    if (closed_) return Failure(LinkError::Closed, peer_ + ": the session is closed");
    auto r = Exchange(ip::MakeRequest(ip::MessageId::KeepAlive, 0), options_.replyTimeout);
    if (!r) return r.error();
    {
        std::lock_guard s(stateMu_);
        // Any matching answer counts as activity, even one that the check below reports as a
        // failure.
        lastActivity_ = Clock::now();
    }
    if (r->header.type != ip::MessageType::Response || r->header.status != 0)
        return Failure(LinkError::Protocol, peer_ + " answered the keep-alive with " + StatusText(r->header));
    return std::nullopt;
}

// Sleeps until one interval after the last activity, then looks again, since requests may have
// moved that time. With a 10 s interval and a request answered at 4 s, it wakes at 10 s, finds 14
// s due and sleeps on.
void HartIpLink::KeepAliveLoop() {
    std::unique_lock lk(stateMu_);
    while (!stopping_) {
        const auto due = lastActivity_ + keepAliveEvery_;
        if (Clock::now() < due) {
            wake_.wait_until(lk, due, [this] { return stopping_; });
            continue;
        }
        // KeepAlive locks stateMu_ itself and may wait for a whole reply timeout. Holding the lock
        // would deadlock, and Close could not set stopping_.
        lk.unlock();
        auto failed = KeepAlive();
        lk.lock();
        // Only a closed session ends the thread. After other failures the activity time is set
        // back so that the next try is due in 100 ms, or in one interval if that is shorter.
        if (failed && closed_) break;
        // A keep-alive that went unanswered is tried again after a pause; a
        // request in between resets the timer as well.
        if (failed) lastActivity_ = Clock::now() - keepAliveEvery_ + std::min(keepAliveEvery_, 100ms);
    }
}

void HartIpLink::Close() {
    {
        std::lock_guard s(stateMu_);
        // Set under the lock so that the thread cannot miss it between testing the flag and going
        // to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before io_ is taken, because the thread may need io_ to finish its last keep-alive;
    // the other order would deadlock.
    if (keepAlive_.joinable()) keepAlive_.join();
    std::lock_guard lock(io_);
    // On a link already closed, by a failure or an earlier call, no close message is sent.
    if (closed_.exchange(true)) {
        if (sock_.valid()) UnregisterOpen(sock_.get());
        return;
    }
    if (!sock_.valid()) return;
    (void)Exchange(ip::MakeRequest(ip::MessageId::SessionClose, 0), std::min(options_.replyTimeout, 500ms));
    // The channel works on the socket's descriptor, so it is shut down and released first. The
    // slot is cleared before the socket closes; otherwise the signal handler could write to an
    // unrelated file that was given the same number.
    if (channel_) channel_->Shutdown();
    channel_.reset();
    UnregisterOpen(sock_.get());
    sock_.Reset();
}

}  // namespace kvx::hart
