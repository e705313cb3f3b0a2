/*
 * Answers HART-IP requests over UDP and TCP, and HART frames on modem lines, from one poll loop
 * that hands device requests to a callback. The listening and line calls fill the descriptors
 * first, without a lock, so they belong before Run() or Start(). Network messages pass through
 * HandleMessage(), which decides but changes no session; its callers apply the outcome and send
 * the reply. Stop() and Reload() set a flag and write to a pipe that wakes the poll, which leaves
 * the sessions to the loop's thread.
 */
#include "hart/server.hpp"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "hart/channel.hpp"
#include "hart/hartip.hpp"
#include "hart/posix_util.hpp"
#include "hart/secure.hpp"

namespace kvx::hart {

using detail::Clock;
using detail::Fd;

std::string ToString(const FrameEvent& e) {
    return std::string(e.direction == FrameEvent::Direction::In ? "<- " : "-> ") + e.channel + " " +
           Describe(e.frame);
}

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;  // unread replies a peer may pile up before it is dropped
constexpr std::size_t kMaxWaitingConnections = 64;  // TCP connections waiting to initiate; the oldest goes first
// Bounds the reads from one descriptor in a turn, so that a busy client cannot keep the others
// waiting. ReadConn() uses it for streams too.
constexpr int kMaxDatagramsPerTurn = 64;

// Compares the fields that name an endpoint rather than the whole structure, whose padding may
// differ between two copies of one address. Whole-memory comparison is left for other address
// families.
bool SameSockaddr(const sockaddr_storage& a, socklen_t al, const sockaddr_storage& b, socklen_t bl) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return al == bl && std::memcmp(&a, &b, al) == 0;
}

// The same host, whatever the port.
bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    // Addresses of other families never count as one host, so the limit per client does not group
    // them.
    return false;
}

}  // namespace

struct Server::Impl {
    // A plain-text session over UDP. It has no socket of its own: the sender's address and port
    // alone tell it from the others. Secured UDP clients get a Conn instead.
    struct UdpSession {
        sockaddr_storage addr{};
        socklen_t len = 0;
        std::string name;
        std::uint32_t timerMs = 0;
        Clock::time_point last;
    };

    // One line the loop polls besides the shared sockets. Conns are held by unique_ptr because the
    // loop keeps plain pointers to them while Accept() and OpenDtls() may grow the vector.
    struct Conn {
        // Tcp: plain or TLS; Dtls: a client's own UDP socket, DTLS over it.
        enum class Kind { Tcp, Dtls, Serial } kind = Kind::Tcp;
        // Plain: version 1 (or no session yet); Upgrade: the version-2
        // initiate's plain answer is going out, TLS follows; Handshake: TLS or
        // DTLS handshake under way; Secured: the session runs inside it.
        enum class Security { Plain, Upgrade, Handshake, Secured } security = Security::Plain;
        // Declared before the channel, and so destroyed after it: the channel goes while its
        // descriptor is still open.
        Fd fd;
        std::unique_ptr<Channel> ch;  // TCP and DTLS: what bytes go through
        bool wantWrite = false;       // the channel waits for the descriptor to be writable
        std::string peerName;         // the client's address, for audit lines
        std::string name;  // channel name for the hooks
        // Encoded replies not yet written. At kMaxOutput bytes the loop stops polling this
        // connection for input.
        Bytes out;
        // Set once nothing more is to be answered; Flush() closes the connection when `out` is
        // empty.
        bool closeAfterFlush = false;
        // Set by Close(). The object stays in the list until the end of the loop's turn, since
        // references to it are still in use.
        bool dead = false;
        // TCP
        sockaddr_storage peer{};
        ip::StreamSplitter splitter;
        // True from the accepted initiate on, handshake included, so that a client still in its
        // handshake already counts against the session limits.
        bool session = false;
        std::uint32_t timerMs = 0;
        // When the current wait began: at accept, and again when the TLS handshake starts. The
        // handshake timeout counts from here.
        Clock::time_point opened;
        Clock::time_point last;
        // Modem line
        FrameReceiver receiver;
        Fd slaveHold;  // a pseudo-terminal's slave side, held open so the line never hangs up
    };

    // What to do after a message.
    struct Outcome {
        // Empty means that the client hears nothing.
        std::optional<ip::Message> reply;
        bool startSession = false;
        // The inactivity time granted, which may differ from the one asked for.
        std::uint32_t timerMs = 0;
        bool endSession = false;
        bool secure = false;          // a version-2 session: TLS or DTLS follows the plain answer
        bool dropConnection = false;  // TCP: close once the reply is out
        bool activity = false;        // a well-formed request: restarts the inactivity timer
    };

    Server& owner;
    DeviceHandler device;
    ServerOptions opt;
    std::function<void(const FrameEvent&)> frameHook;
    std::function<void(std::string_view)> noticeHook;
    std::function<void(std::string_view)> auditHook;
    // Both contexts are set together or not at all, so Secured() need look at this one only.
    std::shared_ptr<SecureContext> tls;   // version 2 over TCP
    std::shared_ptr<SecureContext> dtls;  // version 2 over UDP
    sockaddr_storage udpLocal{};          // the UDP socket's own address, for the clients' sockets
    socklen_t udpLocalLen = 0;
    // When set, it is asked for the preamble count of each modem-line reply, in place of the fixed
    // option.
    std::function<std::size_t()> preambleSource;
    Fd wakeRead;
    Fd udp;
    Fd listener;
    std::vector<UdpSession> udpSessions;
    std::vector<std::unique_ptr<Conn>> conns;

    Impl(Server& o, DeviceHandler d, ServerOptions op) : owner(o), device(std::move(d)), opt(std::move(op)) {}

    void Notice(const std::string& s) {
        if (noticeHook) noticeHook(s);
    }
    void Audit(const std::string& s) {
        if (auditHook) auditHook(s);
    }
    bool Secured() const { return tls != nullptr; }

    // Builds the contexts from the files named in the options.
    std::optional<std::string> LoadSecurity() {
        auto t = SecureContext::ForServer(opt.security, false);
        if (!t) return t.error();
        auto d = SecureContext::ForServer(opt.security, true);
        if (!d) return d.error();
        // Assigned only once both contexts exist: a bad file on a reload leaves the old pair in
        // force, rather than new keys for TLS beside old ones for DTLS.
        tls = std::move(*t);
        dtls = std::move(*d);
        return std::nullopt;
    }
    void Hook(FrameEvent::Direction dir, const std::string& channel, const Frame& f) {
        if (frameHook) frameHook(FrameEvent{dir, channel, f});
    }

    std::size_t SessionCount() const {
        std::size_t n = udpSessions.size();
        for (const auto& c : conns)
            if (c->kind != Conn::Kind::Serial && c->session && !c->dead) ++n;
        return n;
    }
    // Sessions standing for one client host (UDP and TCP, any port).
    std::size_t SessionsOf(const sockaddr_storage& peer) const {
        std::size_t n = 0;
        for (const auto& s : udpSessions) n += SameHost(s.addr, peer) ? 1 : 0;
        for (const auto& c : conns)
            if (c->kind != Conn::Kind::Serial && c->session && !c->dead && SameHost(c->peer, peer)) ++n;
        return n;
    }
    // Also true of a client that has closed its session but not yet taken the last reply; such a
    // connection may be the one Accept() gives up.
    bool Waiting(const Conn& c) const { return c.kind == Conn::Kind::Tcp && !c.dead && !c.session; }
    // Publishes the count through an atomic, so that it can be read without touching the session
    // tables.
    void UpdateCount() { owner.sessions_.store(SessionCount()); }

    // -----------------------------------------------------------------------
    // The device

    // The device's reply to a frame, as wire bytes, or nothing.
    std::optional<Frame> AskDevice(const std::string& channel, const Frame& request) {
        Hook(FrameEvent::Direction::In, channel, request);
        std::optional<Frame> reply;
        // An exception let through here would end the serving loop. Caught, it costs this one
        // request its answer.
        try {
            reply = device ? device(request) : std::nullopt;
        } catch (const std::exception& e) {
            Notice(channel + ": the device failed on a request: " + e.what());
            return std::nullopt;
        }
        if (!reply) return std::nullopt;
        // A trial encoding, its bytes thrown away: a reply that cannot be encoded is reported
        // here, before the hook shows it as sent and before a caller encodes it again.
        try {
            (void)Encode(*reply, 0);
        } catch (const std::invalid_argument& e) {
            Notice(channel + ": the device's reply cannot be sent: " + e.what());
            return std::nullopt;
        }
        Hook(FrameEvent::Direction::Out, channel, *reply);
        return reply;
    }

    // -----------------------------------------------------------------------
    // HART-IP messages

    Outcome HandleMessage(const std::string& channel, const sockaddr_storage& peer, std::span<const std::uint8_t> raw,
                          bool inSession, std::uint32_t currentTimer, bool tcp) {
        // Returned as it stands, this outcome means silence: no reply and no change. `tcp` means
        // that the client has a connection which can be dropped; HandleIn() passes true for DTLS
        // as well.
        Outcome o;
        auto h = ip::DecodeHeader(raw);
        // The sizes must match exactly: a 20-byte message whose header says 18 gets no answer.
        if (!h || raw.size() != h->byteCount) return o;  // cannot be trusted: dropped
        // Answering responses or errors could set two endpoints replying to each other without
        // end.
        if (h->type != ip::MessageType::Request) return o;
        // Set before the message is judged further, so that a request refused below still keeps a
        // standing session alive.
        o.activity = true;
        const bool knownId = ip::KnownMessageId(static_cast<std::uint8_t>(h->id));
        // Without a session only an initiate is heard. Over TCP anything else ends the connection;
        // over UDP it is ignored.
        if (!inSession && h->id != ip::MessageId::SessionInitiate) {
            o.dropConnection = tcp;
            return o;
        }
        if (!knownId) {
            o.reply = ip::MakeResponse(*h, ip::status::kInvalidSelection, {}, ip::MessageType::Error);
            return o;
        }
        const auto body = raw.subspan(ip::kHeaderSize);
        switch (h->id) {
            case ip::MessageId::SessionInitiate: {
                // A second initiate changes nothing: a session running with 30000 ms that asks for
                // 60000 is told that it exists, with 30000.
                if (inSession) {
                    o.reply = ip::MakeResponse(*h, ip::status::kSessionAlreadyExists,
                                               ip::EncodeSessionInitiate({ip::MasterType::Primary, currentTimer}));
                    // The body echoes the master type asked for when it can be read.
                    if (auto s = ip::DecodeSessionInitiate(body))
                        o.reply->body = ip::EncodeSessionInitiate({s->master, currentTimer});
                    return o;
                }
                const bool v2 = h->version >= 2;
                // Over TCP the connection is not dropped here. It may still send a version-2
                // initiate until the handshake timeout, or the limit on waiting connections, ends
                // it.
                if (Secured() && !v2 && !opt.allowVersion1) {
                    // No answer: this device takes secured sessions only.
                    Audit("refused " + channel + ": a version-1 session initiate (ignored: only secured sessions)");
                    o.activity = false;
                    return o;
                }
                auto s = ip::DecodeSessionInitiate(body);
                if (!s) {
                    // A body that is too short gets its own status; any other unreadable body
                    // counts as an invalid selection.
                    o.reply = ip::MakeResponse(*h, s.error() == ip::IpError::TooFewDataBytes
                                                       ? ip::status::kTooFewDataBytes
                                                       : ip::status::kInvalidSelection);
                    o.dropConnection = tcp;
                    return o;
                }
                const bool secure = Secured() && v2;
                // Handshakes under way count too, so the limit holds before a client has proved
                // who it is.
                if (SessionCount() >= opt.maxSessions) {
                    o.reply = ip::MakeResponse(*h, ip::status::kAllSessionsInUse);
                    if (secure) o.reply->header.version = 2;
                    o.dropConnection = tcp;
                    Notice(channel + ": session refused, all " + std::to_string(opt.maxSessions) + " in use");
                    Audit("refused " + channel + ": all " + std::to_string(opt.maxSessions) + " sessions in use");
                    return o;
                }
                // Counted by host, across ports and transports: with a limit of 2, a client with
                // one UDP and one TCP session is refused a third of either kind.
                if (SessionsOf(peer) >= opt.maxSessionsPerClient) {
                    o.reply = ip::MakeResponse(*h, ip::status::kAllSessionsInUse);
                    if (secure) o.reply->header.version = 2;
                    o.dropConnection = tcp;
                    Notice(channel + ": session refused, this client holds " + std::to_string(opt.maxSessionsPerClient) +
                           " already");
                    Audit("refused " + channel + ": the client holds " + std::to_string(opt.maxSessionsPerClient) +
                          " sessions already");
                    return o;
                }
                // With limits of 1000 and 60000 ms, a request for 500 is granted 1000 and the
                // status below says so. std::clamp needs the lower limit not to exceed the upper;
                // the Server constructor sees to that.
                std::uint32_t timer = std::clamp(s->inactivityMs, opt.minInactivityMs, opt.maxInactivityMs);
                std::uint8_t st = ip::status::kSuccess;
                if (timer != s->inactivityMs) st = ip::status::kTimerSetToNearest;
                // Placed last, so it wins over the timer status. A version-2 client of a server
                // without keys still gets a plain session, and learns from this status that its
                // version was not taken.
                if (h->version != ip::kVersion && !secure) st = ip::status::kVersionNotSupported;
                o.reply = ip::MakeResponse(*h, st, ip::EncodeSessionInitiate({s->master, timer}));
                if (secure) o.reply->header.version = 2;
                // Only a wish so far: ServeUdp() or HandleIn() makes the session.
                o.startSession = true;
                o.secure = secure;
                o.timerMs = timer;
                const std::string what = std::string(s->master == ip::MasterType::Primary ? "primary" : "secondary") +
                                         " master, inactivity " + std::to_string(timer) + " ms";
                // A secured session is audited as opened in DriveHandshake(), once the handshake
                // has succeeded; until then it may still be refused.
                if (secure) {
                    Notice(channel + ": version 2 session initiated (" + what + "), handshake follows");
                } else {
                    Notice(channel + ": session opened (" + what + ")");
                    Audit("opened " + channel + ": version 1, no authentication (" + what + ")");
                }
                return o;
            }
            case ip::MessageId::SessionClose:
                o.reply = ip::MakeResponse(*h, ip::status::kSuccess);
                o.endSession = true;
                o.dropConnection = tcp;
                Notice(channel + ": session closed by the client");
                Audit("closed " + channel + ": by the client");
                return o;
            // The reply is all that is left to do: `activity`, set above, makes the caller restart
            // the inactivity timer.
            case ip::MessageId::KeepAlive:
                o.reply = ip::MakeResponse(*h, ip::status::kSuccess);
                return o;
            case ip::MessageId::TokenPassingPdu: {
                auto f = DecodeFrame(body);
                if (f) {
                    // Only requests from a master reach the device. A slave's reply or a burst
                    // frame sent here is answered with an error.
                    if (f->type != FrameType::Stx) {
                        o.reply = ip::MakeResponse(*h, ip::status::kInvalidSelection, {}, ip::MessageType::Error);
                        return o;
                    }
                    // When the device keeps silent, so does the server: the client gets no HART-IP
                    // response at all. The frame travels without preambles, hence the 0.
                    if (auto reply = AskDevice(channel, *f)) o.reply = ip::MakeResponse(*h, 0, Encode(*reply, 0));
                    return o;
                }
                if (f.error() == FrameError::BadCheckByte) {
                    // The request arrived damaged: read its address and command
                    // as sent, and answer with a check-byte communication error.
                    Bytes fixed(body.begin(), body.end());
                    // Delimiter, address, command and byte count. A first byte of 0x82 has the top
                    // bit set, so the address takes 5 bytes and the header 1 + 5 + 2 = 8; the byte
                    // count is then at index 7, and a count of 4 makes the total 8 + 4 + 1 = 13.
                    std::size_t header = 1 + ((fixed[0] & 0x80) ? 5 : 1) + 2;
                    std::size_t total = header + fixed[header - 1] + 1;
                    // With bytes left over or missing, more than the check byte is wrong, and the
                    // generic error below is sent instead.
                    if (total == fixed.size()) {
                        // Corrected in the copy only to get the frame through the decoder, which
                        // yields the address and command needed for the error reply.
                        fixed.back() = CheckByte(std::span(fixed).first(total - 1));
                        auto req = DecodeFrame(fixed);
                        if (req && req->type == FrameType::Stx) {
                            Hook(FrameEvent::Direction::In, channel + " (bad check byte)", *req);
                            // The device is not asked: the damaged byte may lie in the command or
                            // its data, so carrying the request out could do something the client
                            // never meant.
                            Frame reply = MakeCommErrorReply(*req, comm_error::kCheckByte, 0);
                            Hook(FrameEvent::Direction::Out, channel, reply);
                            o.reply = ip::MakeResponse(*h, 0, Encode(reply, 0));
                            return o;
                        }
                    }
                    o.reply = ip::MakeResponse(*h, ip::status::kInvalidSelection, {}, ip::MessageType::Error);
                    return o;
                }
                // Frames that end too early are told apart from frames that are complete but
                // wrong, so that the client knows whether data was missing.
                const bool shortFrame = f.error() == FrameError::Empty || f.error() == FrameError::Truncated ||
                                        f.error() == FrameError::ByteCountExceeds ||
                                        f.error() == FrameError::MissingStatusBytes;
                o.reply = ip::MakeResponse(*h, shortFrame ? ip::status::kTooFewDataBytes : ip::status::kInvalidSelection,
                                           {}, ip::MessageType::Error);
                return o;
            }
        }
        return o;
    }

    // -----------------------------------------------------------------------
    // UDP

    void ServeUdp() {
        std::uint8_t buf[ip::kMaxMessageSize + 1];
        // What is left after the last round stays in the socket, and the next poll() reports it
        // again.
        for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            // MSG_TRUNC makes n the datagram's real length even when the buffer took less. Without
            // it an oversized datagram would look like one that just fits.
            const ssize_t n = ::recvfrom(udp.get(), buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                         &fromLen);
            if (n < 0) return;  // EAGAIN, or an error of a previous send
            if (static_cast<std::size_t>(n) > sizeof buf) continue;  // too large for any message: dropped
            // A plain UDP client is known by address and port alone; the same host on another port
            // is a new client.
            auto it = std::find_if(udpSessions.begin(), udpSessions.end(), [&](const UdpSession& s) {
                return SameSockaddr(s.addr, s.len, from, fromLen);
            });
            const bool inSession = it != udpSessions.end();
            const std::string channel =
                inSession ? it->name : "udp " + detail::ToString(reinterpret_cast<sockaddr*>(&from), fromLen);
            Outcome o = HandleMessage(channel, from, std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)),
                                      inSession, inSession ? it->timerMs : 0, false);
            // Has to come before the branches below: push_back() and erase() invalidate `it`.
            if (inSession && o.activity) it->last = Clock::now();
            // The session table first, so that it is true by the time the
            // client has the answer.
            if (o.startSession && o.secure) {
                // The client's own socket exists before the answer leaves,
                // so that its first handshake datagram already finds it.
                if (!OpenDtls(from, fromLen, o.timerMs)) o.reply.reset();
            } else if (o.startSession) {
                // The timer starts now, with the initiate as the session's first sign of life.
                UdpSession s;
                s.addr = from;
                s.len = fromLen;
                s.name = channel;
                s.timerMs = o.timerMs;
                s.last = Clock::now();
                udpSessions.push_back(std::move(s));
            } else if (o.endSession && inSession) {
                udpSessions.erase(it);
            }
            UpdateCount();
            if (o.reply) {
                // Sent without waiting: a reply for which the socket has no room is lost, as a
                // datagram may be anyway, and the loop goes on.
                const Bytes out = ip::Encode(*o.reply);
                (void)::sendto(udp.get(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        }
    }

    // A socket of the client's own: bound to the port the clients write to
    // and connected to this client, so that the kernel gives it the client's
    // datagrams from now on; the DTLS handshake and the session run on it.
    bool OpenDtls(const sockaddr_storage& from, socklen_t fromLen, std::uint32_t timerMs) {
        const std::string name = "dtls " + detail::ToString(reinterpret_cast<const sockaddr*>(&from), fromLen);
        Fd fd(::socket(from.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        int one = 1;
        // The order matters. SO_REUSEADDR must be set before bind(), because the shared UDP socket
        // already holds this port, and connect() comes last to narrow the socket to one client.
        // The first call that fails ends the chain, so errno below is that call's.
        if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&udpLocal), udpLocalLen) != 0 ||
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&from), fromLen) != 0) {
            Notice(name + ": no socket for the client: " + detail::ErrnoText(errno));
            Audit("refused " + name + ": no socket for the client");
            return false;
        }
        auto c = std::make_unique<Conn>();
        c->kind = Conn::Kind::Dtls;
        // SessionsOf() compares this address when it counts the client's sessions.
        c->peer = from;
        c->peerName = detail::ToString(reinterpret_cast<const sockaddr*>(&from), fromLen);
        c->name = name;
        c->ch = dtls->Wrap(fd.get(), true);
        if (!c->ch) return false;
        // Ownership moves only now; the descriptor number the channel was given stays the same. On
        // the return above, the local fd closes the socket instead.
        c->fd = std::move(fd);
        c->security = Conn::Security::Handshake;
        // The place is taken before the handshake, so repeated initiates cannot get past the
        // session limits. DriveHandshake() gives it back on failure.
        c->session = true;
        c->timerMs = timerMs;
        c->opened = c->last = Clock::now();
        // The loop has no poll entry for this connection yet; it is served from the next turn on.
        conns.push_back(std::move(c));
        return true;
    }

    // A client whose initiate's answer was lost sends the initiate again; it
    // reaches the client's own socket now. It is answered again in plain
    // text (a DTLS record never starts with a byte below 20, a HART-IP
    // message with its version 2).
    void AnswerInitiateAgain(Conn& c) {
        std::uint8_t buf[ip::kMaxMessageSize];
        // A few repeats are answered in a turn; the others wait for the next one.
        for (int i = 0; i < 4; ++i) {
            // Only peeked at: a DTLS record must stay in the socket for the handshake to read. A
            // handshake record begins with byte 22, so the test for 2 fails and it is left alone.
            const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(ip::kHeaderSize) || buf[0] != 2) return;
            (void)::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);  // taken: it is no DTLS record
            auto h = ip::DecodeHeader(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
            // Plain text other than a readable initiate has been taken off the socket by now and
            // is dropped without an answer.
            if (!h || h->type != ip::MessageType::Request || h->id != ip::MessageId::SessionInitiate) continue;
            auto s = ip::DecodeSessionInitiate(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)).subspan(ip::kHeaderSize));
            if (!s) continue;
            // Repeats the timer granted the first time. No second session is made.
            ip::Message r = ip::MakeResponse(*h, ip::status::kSuccess, ip::EncodeSessionInitiate({s->master, c.timerMs}));
            r.header.version = 2;
            const Bytes out = ip::Encode(r);
            (void)::send(c.fd.get(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    }

    // Drives a handshake on; true once the session runs inside it.
    bool DriveHandshake(Conn& c) {
        const IoResult r = c.ch->Handshake();
        if (r.status == IoStatus::WantRead || r.status == IoStatus::WantWrite) {
            // Makes the loop poll for writability when the handshake waits to send; otherwise it
            // waits for input alone.
            c.wantWrite = r.status == IoStatus::WantWrite;
            return false;
        }
        if (r.status != IoStatus::Done) {
            std::string why = HandshakeFailureText(*c.ch);
            // The most exact text available wins: the handshake's own reason, then the channel's
            // error, then a general phrase.
            if (why.empty()) why = r.error.empty() ? "the handshake failed" : r.error;
            Audit("refused " + c.name + ": " + why);
            // Gives the client's place back.
            c.session = false;
            if (c.kind == Conn::Kind::Tcp) {
                // The alert is out; what the client sent after its side of
                // the handshake is read away so that the close is an orderly
                // one and the client reads the alert rather than a reset.
                ::shutdown(c.fd.get(), SHUT_WR);
                std::uint8_t drain[4096];
                // At most 16 reads of 4096 bytes, 64 KiB in all, so a client that keeps sending
                // cannot hold up the loop.
                for (int i = 0; i < 16 && ::recv(c.fd.get(), drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
                }
            }
            Close(c, "handshake failed: " + why);
            return false;
        }
        c.wantWrite = false;
        c.security = Conn::Security::Secured;
        // The inactivity time counts from here, so that a slow handshake does not eat into it.
        c.last = Clock::now();
        // Later notices and audit lines then carry what the handshake told about the peer.
        c.name += " (" + c.ch->Peer() + ")";
        Notice(c.name + ": secured session opened (" + c.ch->Protocol() + ")");
        Audit("opened " + c.name + ": version 2, " + c.ch->Protocol());
        return true;
    }

    // -----------------------------------------------------------------------
    // TCP and modem lines

    void Accept() {
        // At most 16 connections a turn; others stay in the listen queue for the next poll().
        for (int i = 0; i < 16; ++i) {
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            Fd fd(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.valid()) return;
            // Connections that have not initiated a session hold no place of
            // a session: when too many wait, the one waiting longest goes.
            if (static_cast<std::size_t>(std::count_if(conns.begin(), conns.end(),
                                                       [&](const auto& c) { return Waiting(*c); })) >=
                kMaxWaitingConnections) {
                // With 64 waiting, the newcomer displaces one. Close() marks it dead, which takes
                // it out of the waiting count at once although it stays in the list until the turn
                // ends.
                Conn* oldest = nullptr;
                for (auto& c : conns)
                    if (Waiting(*c) && (!oldest || c->opened < oldest->opened)) oldest = c.get();
                if (oldest) Close(*oldest, "no session initiated, and others wait");
            }
            auto c = std::make_unique<Conn>();
            c->kind = Conn::Kind::Tcp;
            c->peer = from;
            c->fd = std::move(fd);
            // Taken from c->fd, since the local fd was emptied by the move above.
            c->ch = std::make_unique<PlainChannel>(c->fd.get(), false);
            c->peerName = detail::ToString(reinterpret_cast<sockaddr*>(&from), len);
            c->name = "tcp " + c->peerName;
            c->opened = c->last = Clock::now();
            conns.push_back(std::move(c));
        }
    }

    // Writes what the peer will take, turns an upgraded connection over to TLS once its plain
    // answer is out, then applies the output limit and any pending close.
    void Flush(Conn& c) {
        if (c.kind != Conn::Kind::Serial) {
            // During the handshake the channel belongs to DriveHandshake(); application data has
            // to wait.
            if (c.security == Conn::Security::Handshake) return;
            c.wantWrite = false;
            while (!c.out.empty()) {
                const IoResult r = c.ch->Write(c.out.data(), c.out.size());
                if (r.status == IoStatus::Done) {
                    // A write may take only part of the data; the rest is tried again until the
                    // channel says to wait.
                    c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(r.bytes));
                    continue;
                }
                if (r.status == IoStatus::WantRead || r.status == IoStatus::WantWrite) {
                    c.wantWrite = r.status == IoStatus::WantWrite;
                    break;
                }
                Close(c, "write failed");
                return;
            }
            if (c.security == Conn::Security::Upgrade && c.out.empty()) {
                // The plain answer is out: TLS from the next byte on. A client
                // that sent more before its handshake speaks no version 2.
                if (c.splitter.Pending() > 0) {
                    Audit("refused " + c.name + ": plain text after the version-2 initiate");
                    // Cleared before Close(), which would otherwise add a "closed" audit line for
                    // a session that was refused.
                    c.session = false;
                    Close(c, "plain text after the version-2 initiate");
                    return;
                }
                // TLS takes over the same socket; the plain channel is replaced and destroyed.
                c.ch = tls->Wrap(c.fd.get(), true);
                // Set before the null check below: Close() writes no audit line for a session in
                // this state.
                c.security = Conn::Security::Handshake;
                c.name = "tls " + c.peerName;
                // Gives the handshake the full timeout, whatever time the client took to send its
                // initiate.
                c.opened = Clock::now();
                if (!c.ch) Close(c, "no TLS session object");
                return;
            }
        }
        // Modem lines have no channel, so they are written directly. A full buffer ends the loop
        // for now, and the poll for writability resumes it.
        while (c.kind == Conn::Kind::Serial && !c.out.empty()) {
            const ssize_t n = ::write(c.fd.get(), c.out.data(), c.out.size());
            if (n > 0) {
                c.out.erase(c.out.begin(), c.out.begin() + n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            Close(c, "write failed");
            return;
        }
        // Tested after writing, so that a client which does read has had its chance to make room.
        if (c.out.size() > kMaxOutput) Close(c, "the peer does not read its replies");
        // The empty reason keeps Close() quiet: the end of the session has been reported already.
        if (c.closeAfterFlush && c.out.empty()) Close(c, "");
    }

    // Marks the connection for removal and leaves the descriptor open until the loop erases the
    // object, so callers may still use `c` afterwards. A second call does nothing. An empty `why`
    // writes neither notice nor audit line.
    void Close(Conn& c, const std::string& why) {
        if (c.dead) return;
        c.dead = true;
        if (!why.empty()) Notice(c.name + ": closed (" + why + ")");
        // Only a session still standing is audited as closed. Callers that have written their own
        // audit line clear `session` first, and a failed handshake is audited as refused.
        if (c.session && !why.empty() && c.security != Conn::Security::Handshake) Audit("closed " + c.name + ": " + why);
        if (c.ch && c.security == Conn::Security::Secured) c.ch->Shutdown();
    }

    // A TCP connection (plain or TLS) or a client's DTLS socket.
    void ReadConn(Conn& c) {
        // Bytes arriving now may be the start of the TLS handshake. They must stay in the socket,
        // or the plain reader would swallow them.
        if (c.security == Conn::Security::Upgrade) return;  // the plain answer goes out first
        if (c.kind == Conn::Kind::Dtls && c.security == Conn::Security::Handshake) AnswerInitiateAgain(c);
        // A handshake that completes goes straight on to reading: the client's first request may
        // have come with its last handshake bytes, and poll() need not report it again.
        if (c.security == Conn::Security::Handshake && !DriveHandshake(c)) return;
        std::uint8_t buf[4096];
        const bool datagram = c.ch->Datagram();
        // A TLS record may hold more than one read takes: what is decrypted
        // already is read on, as no poll() would report it.
        for (int turn = 0; turn < kMaxDatagramsPerTurn && !c.dead; ++turn) {
            const IoResult r = c.ch->Read(buf, sizeof buf);
            if (r.status == IoStatus::WantRead || r.status == IoStatus::WantWrite) {
                c.wantWrite = r.status == IoStatus::WantWrite;
                break;
            }
            // Without a session the connection ends quietly.
            if (r.status == IoStatus::Closed) {
                Close(c, c.session ? "the client went away" : "");
                return;
            }
            if (r.status == IoStatus::Failed) {
                // A DTLS socket sees the errors of earlier sends; a datagram
                // that cannot be read is dropped.
                if (datagram && r.err != 0) continue;
                Close(c, r.error);
                return;
            }
            if (datagram) {
                // After a session close the remaining datagrams are still read, but get no answer.
                if (!c.closeAfterFlush) HandleIn(c, std::span<const std::uint8_t>(buf, r.bytes));
            } else {
                if (c.closeAfterFlush) return;  // nothing more is answered
                // Once the splitter loses the message boundaries there is no way to find the next
                // message, so the connection ends.
                if (!c.splitter.Feed(std::span<const std::uint8_t>(buf, r.bytes))) {
                    Close(c, std::string("unreadable stream: ") + std::string(ip::ToString(c.splitter.Error())));
                    return;
                }
                const std::vector<Bytes> messages = c.splitter.Take();
                // One read may complete several messages; they are answered in order until one of
                // them ends the talking.
                for (std::size_t i = 0; i < messages.size(); ++i) {
                    if (HandleIn(c, messages[i])) continue;
                    if (c.security == Conn::Security::Upgrade && i + 1 < messages.size()) {
                        // More plain text behind a version-2 initiate: no TLS
                        // client speaks so.
                        Audit("refused " + c.name + ": plain text after the version-2 initiate");
                        // The refusal is audited above; clearing this keeps Close() from adding a
                        // second line.
                        c.session = false;
                        Close(c, "plain text after the version-2 initiate");
                        UpdateCount();
                        return;
                    }
                    break;
                }
            }
            if (!c.ch->Pending() && c.security == Conn::Security::Plain) break;  // one read per readiness, as ever
        }
        // Before the flush, so that the count is right by the time a TCP client has its answer.
        UpdateCount();
        // On DTLS the replies have gone out already; the call is still needed to carry out a
        // pending close.
        if (!c.dead) Flush(c);
    }

    // One message of a connection; false once nothing more is answered.
    bool HandleIn(Conn& c, std::span<const std::uint8_t> m) {
        Outcome o = HandleMessage(c.name, c.peer, m, c.session, c.timerMs, true);
        if (o.reply) {
            // Inside TLS or DTLS each reply carries version 2, whatever version the request's
            // header named.
            if (c.security == Conn::Security::Secured) o.reply->header.version = 2;
            const Bytes out = ip::Encode(*o.reply);
            // Appended, not sent: replies to several requests from one read keep their order.
            c.out.insert(c.out.end(), out.begin(), out.end());
        }
        if (c.session && o.activity) c.last = Clock::now();
        if (o.startSession) {
            c.session = true;
            c.timerMs = o.timerMs;
            c.last = Clock::now();
            // The answer now in `out` still goes in plain text; Flush() starts TLS behind it.
            if (o.secure) c.security = Conn::Security::Upgrade;
        }
        if (c.kind == Conn::Kind::Dtls && !c.out.empty()) {
            // One message, one datagram; one that finds no room is lost as on the wire.
            (void)c.ch->Write(c.out.data(), c.out.size());
            // Cleared even when the write failed, or the next reply would share a datagram with
            // this one.
            c.out.clear();
        }
        if (o.dropConnection) {
            c.closeAfterFlush = true;
            // The refusals in HandleMessage() that drop a connection bring a reply, except that
            // for a message ahead of the initiate; hence this test.
            if (!o.reply && !c.session) Notice(c.name + ": closed (a message before the session initiate)");
            if (o.endSession) c.session = false;
            return false;
        }
        // After a version-2 initiate the reader must stop, because what follows should be TLS.
        return c.security != Conn::Security::Upgrade;
    }

    void ReadSerial(Conn& c) {
        std::uint8_t buf[512];
        // One read a turn; poll() reports the line again while bytes remain.
        const ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Close(c, detail::ErrnoText(errno));
            return;
        }
        if (n == 0) {
            Close(c, "end of file");
            return;
        }
        c.receiver.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
        while (auto f = c.receiver.Next()) {
            if (f->type != FrameType::Stx) continue;  // other slaves' replies, burst frames
            if (auto reply = AskDevice(c.name, *f)) {
                // A source that returns 0 still gives kMinPreambles, while the fixed option is
                // used as it stands. Asking for each reply lets a change take effect on the next
                // one.
                const Bytes out = Encode(*reply, preambleSource ? std::max(preambleSource(), kMinPreambles) : opt.preambles);
                c.out.insert(c.out.end(), out.begin(), out.end());
            }
        }
        Flush(c);
    }

    void ExpireTimers() {
        const auto now = Clock::now();
        for (auto it = udpSessions.begin(); it != udpSessions.end();) {
            // A session last heard at 10 s with a timer of 30000 ms ends at the first check from
            // 40 s on.
            if (now - it->last >= std::chrono::milliseconds(it->timerMs)) {
                Notice(it->name + ": session closed (inactivity)");
                Audit("closed " + it->name + ": inactivity");
                it = udpSessions.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& c : conns) {
            if (c->kind == Conn::Kind::Serial || c->dead) continue;
            // The inactivity timer does not run yet. The handshake timeout also covers a client
            // that does not read the plain answer before TLS.
            if (c->security == Conn::Security::Upgrade || c->security == Conn::Security::Handshake) {
                // The channel is set here: a connection for which none could be made is dead and
                // was skipped above.
                if (auto t = c->ch->Timer(); t && now >= *t) c->ch->OnTimer();  // a DTLS flight again
                if (now - c->opened >= opt.handshakeTimeout) {
                    Audit("refused " + c->name + ": the handshake did not complete in time");
                    // In the upgrade state Close() would otherwise audit the same end a second
                    // time.
                    c->session = false;
                    Close(*c, "the handshake did not complete in time");
                }
                continue;
            }
            if (c->session && now - c->last >= std::chrono::milliseconds(c->timerMs)) {
                Audit("closed " + c->name + ": inactivity");
                // The audit line above is the only one wanted, so the session is ended before
                // Close() looks.
                c->session = false;
                Close(*c, "session closed, inactivity");
            } else if (!c->session && !c->closeAfterFlush && now - c->opened >= opt.handshakeTimeout) {
                Close(*c, "no session initiated");
            } else if (c->closeAfterFlush && now - c->last >= opt.handshakeTimeout) {
                // The client closed its session or was refused one, but leaves the reply unread;
                // without this limit the connection would stay.
                Close(*c, "the peer does not read its last reply");
            }
        }
    }

    Clock::time_point NextTimer() const {
        // The loop wakes at least once a second even with no timer near.
        auto next = Clock::now() + std::chrono::seconds(1);
        for (const auto& s : udpSessions) next = std::min(next, s.last + std::chrono::milliseconds(s.timerMs));
        for (const auto& c : conns) {
            if (c->kind == Conn::Kind::Serial || c->dead) continue;
            if (c->security == Conn::Security::Upgrade || c->security == Conn::Security::Handshake) {
                next = std::min(next, c->opened + opt.handshakeTimeout);
                // A DTLS flight that got no answer has to be sent again sooner than the handshake
                // timeout.
                if (auto t = c->ch->Timer()) next = std::min(next, *t);
                continue;
            }
            next = std::min(next, c->session ? c->last + std::chrono::milliseconds(c->timerMs)
                                             : c->opened + opt.handshakeTimeout);
        }
        return next;
    }

    void Loop() {
        std::vector<pollfd> fds;
        std::vector<Conn*> polled;
        while (!owner.stop_.load()) {
            // The flag is cleared before the files are read, so a Reload() that comes meanwhile
            // leads to another round. Without keys in use, the request is cleared and nothing else
            // happens.
            if (owner.reload_.exchange(false) && Secured()) {
                if (auto err = LoadSecurity()) {
                    Notice("keys and certificates not reloaded, those in force stay: " + *err);
                } else {
                    ++owner.reloads_;
                    Notice("keys and certificates reloaded; sessions that stand keep theirs");
                }
            }
            // Built anew each turn, as connections come and go and the events wanted change.
            fds.clear();
            polled.clear();
            fds.push_back({wakeRead.get(), POLLIN, 0});
            // The wake pipe is entry 0 and the others move up when a socket is absent: with UDP
            // and TCP the connections start at entry 3, with one of them at 2. An index of -1
            // marks the absent one.
            const int udpIndex = udp.valid() ? static_cast<int>(fds.size()) : -1;
            if (udp.valid()) fds.push_back({udp.get(), POLLIN, 0});
            const int listenIndex = listener.valid() ? static_cast<int>(fds.size()) : -1;
            if (listener.valid()) fds.push_back({listener.get(), POLLIN, 0});
            const std::size_t firstConn = fds.size();
            for (auto& c : conns) {
                short ev = 0;
                // A client that leaves 64 KiB of replies unread is not read from until it takes
                // some. poll() still reports hang-ups and errors.
                if (c->out.size() < kMaxOutput) ev |= POLLIN;
                if (!c->out.empty() || c->wantWrite) ev |= POLLOUT;
                fds.push_back({c->fd.get(), ev, 0});
                // Entry i here belongs to fds[firstConn + i]. Connections added during the turn
                // are in neither list.
                polled.push_back(c.get());
            }
            const int pr = ::poll(fds.data(), fds.size(), detail::PollTimeout(NextTimer()));
            if (owner.stop_.load()) break;
            // An interrupted poll() goes on to the timers; any other error ends the loop and
            // closes everything.
            if (pr < 0 && errno != EINTR) {
                Notice(std::string("poll failed: ") + detail::ErrnoText(errno));
                break;
            }
            if (pr > 0) {
                if (fds[0].revents) {
                    char drain[64];
                    // Emptied completely, or the next poll() would return at once. Several
                    // wake-ups merge into one.
                    while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
                    }
                }
                if (udpIndex >= 0 && fds[static_cast<std::size_t>(udpIndex)].revents) ServeUdp();
                if (listenIndex >= 0 && fds[static_cast<std::size_t>(listenIndex)].revents) Accept();
                for (std::size_t i = 0; i < polled.size(); ++i) {
                    Conn& c = *polled[i];
                    const short rev = fds[firstConn + i].revents;
                    // Accept() may just have closed a waiting connection that is still in this
                    // list.
                    if (!rev || c.dead) continue;
                    if (rev & POLLOUT) {
                        // A handshake waiting to write has to be driven on by ReadConn(); Flush()
                        // returns at once in that state.
                        if (c.security == Conn::Security::Handshake) ReadConn(c);
                        else Flush(c);
                    }
                    if (c.dead) continue;
                    // Hang-ups and errors go through the read as well, which takes any data still
                    // there and then finds out the reason.
                    if (rev & (POLLIN | POLLHUP | POLLERR)) {
                        if (c.kind == Conn::Kind::Serial) ReadSerial(c);
                        else ReadConn(c);
                    }
                    if (rev & POLLNVAL) Close(c, "descriptor invalid");
                }
            }
            // After the reads, so that a request which has already arrived restarts its timer
            // before the timer is judged.
            ExpireTimers();
            // Dead connections are destroyed here, where no reference to them is in use any more;
            // this closes their descriptors.
            conns.erase(std::remove_if(conns.begin(), conns.end(), [](const auto& c) { return c->dead; }),
                        conns.end());
            UpdateCount();
        }
        // Stopped: every session ends.
        if (!udpSessions.empty() || !conns.empty()) Notice("stopping: closing every session and line");
        udpSessions.clear();
        conns.clear();
        // Closed here rather than with the object, so that the port is given up when Run()
        // returns.
        udp.Reset();
        listener.Reset();
        UpdateCount();
    }
};

// ---------------------------------------------------------------------------

Server::Server(DeviceHandler device, ServerOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(device), std::move(options))) {
    // With a minimum of 5000 and a maximum of 1000, both become 5000: the minimum wins.
    if (impl_->opt.maxInactivityMs < impl_->opt.minInactivityMs) impl_->opt.maxInactivityMs = impl_->opt.minInactivityMs;
    int p[2];
    // Neither end may block: a full pipe must not hold up Stop(), and the loop's draining read has
    // to end when the pipe is empty.
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("HART server: no pipe: " + detail::ErrnoText(errno));
    impl_->wakeRead.Reset(p[0]);
    wakeWrite_ = p[1];
}

// The thread is joined before the pipe's write end closes and the state it uses goes. Wait() knows
// only the thread from Start(); a Run() on a caller's own thread must have returned before this.
Server::~Server() {
    Stop();
    Wait();
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

// The hooks are called on the loop's thread and set here without a lock, so set them before the
// loop starts. A slow hook holds up every client.
void Server::SetFrameHook(std::function<void(const FrameEvent&)> hook) { impl_->frameHook = std::move(hook); }
void Server::SetNoticeHook(std::function<void(std::string_view)> hook) { impl_->noticeHook = std::move(hook); }
void Server::SetAuditHook(std::function<void(std::string_view)> hook) { impl_->auditHook = std::move(hook); }

void Server::Reload() {
    // The flag first, then the wake-up: the other way round, the loop could wake, find nothing to
    // do and sleep again. The files are read later, on the loop's thread.
    reload_.store(true);
    if (wakeWrite_ >= 0) {
        const char b = 1;
        // The result may be ignored: when the pipe is full, a wake-up is already waiting in it.
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
    }
}
void Server::SetPreambleSource(std::function<std::size_t()> source) { impl_->preambleSource = std::move(source); }

// Opens the sockets asked for, on one common port, and returns nullopt on success or the reason
// for the failure. Nothing is served until the loop runs.
std::optional<std::string> Server::ListenHartIp() {
    const ServerOptions& o = impl_->opt;
    if (!o.udp && !o.tcp) return std::string("neither UDP nor TCP asked for");
    if (impl_->udp.valid() || impl_->listener.valid()) return std::string("already listening");
    if (o.security.Configured()) {
        // Loaded before any socket is opened, so a bad key file leaves no port open.
        if (auto err = impl_->LoadSecurity()) return err;
    } else if (o.allowVersion1) {
        return std::string("version 1 alone needs no allowing: no keys or certificates are configured");
    }
    const bool secured = impl_->Secured();
    std::string error;
    bool beyondLoopback = false;
    // The repeats matter for port 0. TCP gets a free port, say 40001, and UDP must have the same
    // number; if that is taken, both are given up and another is tried. With a fixed port the
    // first failure is returned.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Starts as the port asked for; the first bind replaces it with the real one, which the
        // second then asks for.
        std::uint16_t port = o.port;
        Fd tcp, udp;
        auto bindOne = [&](int type, Fd& fd) -> bool {
            detail::SocketAddress addr;
            if (!detail::Resolve(o.bindAddress, port, type, true, addr, error)) return false;
            fd.Reset(::socket(addr.family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!fd.valid()) {
                error = std::string("socket: ") + detail::ErrnoText(errno);
                return false;
            }
            // For TCP this lets a restarted server take its port again while old connections still
            // linger in the kernel.
            if (type == SOCK_STREAM || secured) {
                // UDP when secured: each client's DTLS socket shares the port.
                int one = 1;
                ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            }
            if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr.storage), addr.length) != 0) {
                error = o.bindAddress + " port " + std::to_string(port) + ": " + detail::ErrnoText(errno);
                return false;
            }
            if (type == SOCK_STREAM && ::listen(fd.get(), 16) != 0) {
                error = std::string("listen: ") + detail::ErrnoText(errno);
                return false;
            }
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len);
            if (type == SOCK_DGRAM) {
                // OpenDtls() binds each client's socket to this same address.
                impl_->udpLocal = bound;
                impl_->udpLocalLen = len;
            }
            port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                     : reinterpret_cast<sockaddr_in&>(bound).sin_port);
            beyondLoopback = !detail::IsLoopback(reinterpret_cast<sockaddr*>(&bound));
            return true;
        };
        if (o.tcp && !bindOne(SOCK_STREAM, tcp)) {
            if (o.port != 0) return error;
            continue;
        }
        if (o.udp && !bindOne(SOCK_DGRAM, udp)) {
            if (o.port != 0) return error;
            continue;  // the free TCP port is taken for UDP: another one
        }
        // Handed over only when every socket asked for is bound; until then an error closes them
        // through the local Fds.
        impl_->listener = std::move(tcp);
        impl_->udp = std::move(udp);
        port_ = port;
        const std::string transports = o.udp && o.tcp ? "UDP and TCP" : o.udp ? "UDP" : "TCP";
        if (!secured) {
            impl_->Notice("HART-IP version 1 on " + o.bindAddress + " port " + std::to_string(port) + " (" + transports +
                          "); it has no authentication and no encryption");
        } else {
            const std::string by = !o.security.pskFile.empty() && !o.security.certFile.empty()
                                       ? "pre-shared keys and a certificate"
                                   : !o.security.pskFile.empty() ? "pre-shared keys"
                                                                 : "a certificate";
            impl_->Notice("HART-IP version 2 (secured: TLS over TCP, DTLS over UDP, by " + by + ") on " + o.bindAddress +
                          " port " + std::to_string(port) + " (" + transports + ")" +
                          (o.allowVersion1 ? "" : "; version-1 session initiates get no answer"));
            if (o.allowVersion1)
                impl_->Notice("warning: version 1 is allowed too: its sessions have no authentication and no "
                              "encryption");
        }
        if (beyondLoopback) impl_->Notice("HART-IP is reachable from beyond this machine on " + o.bindAddress);
        return std::nullopt;
    }
    // All tries for a free common port failed; the text is that of the last one.
    return error;
}

// Adds a modem line to the loop's list. The line is a Conn without a channel, session or timer. On
// an error the local Fd closes the port.
std::optional<std::string> Server::ServeSerial(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return path + ": " + detail::ErrnoText(errno);
    std::string error;
    if (!detail::ConfigureHartLine(fd.get(), B1200, error)) return path + ": " + error;
    auto c = std::make_unique<Impl::Conn>();
    c->kind = Impl::Conn::Kind::Serial;
    c->fd = std::move(fd);
    c->name = "serial " + path;
    impl_->conns.push_back(std::move(c));
    impl_->Notice("serving a modem line on " + path);
    return std::nullopt;
}

// Makes a pseudo-terminal served like a real modem line and returns the path of the side that a
// host program opens.
Expected<std::string, std::string> Server::CreatePseudoTerminal() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master.valid()) return Fail(std::string("posix_openpt: ") + detail::ErrnoText(errno));
    // Both are required before the slave side can be opened below.
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return Fail(std::string("pseudo-terminal: ") + detail::ErrnoText(errno));
    char name[256];
    if (::ptsname_r(master.get(), name, sizeof name) != 0)
        return Fail(std::string("ptsname: ") + detail::ErrnoText(errno));
    // Set afterwards, because posix_openpt() is specified for O_RDWR and O_NOCTTY alone.
    detail::SetNonBlocking(master.get());
    detail::SetCloseOnExec(master.get());
    Fd slave(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave.valid()) return Fail(std::string(name) + ": " + detail::ErrnoText(errno));
    std::string error;
    // Raw on the slave side too: no echo, no line editing, before any host opens it.
    if (!detail::ConfigureHartLine(slave.get(), B1200, error)) return Fail(std::string(name) + ": " + error);
    std::string path = name;
    auto c = std::make_unique<Impl::Conn>();
    c->kind = Impl::Conn::Kind::Serial;
    c->fd = std::move(master);
    // On Linux, reading the master fails once no one has the slave open. Without this hold,
    // ReadSerial() would close the line when the first host program left.
    c->slaveHold = std::move(slave);
    c->name = "serial " + path;
    impl_->conns.push_back(std::move(c));
    impl_->Notice("serving a modem line on the pseudo-terminal " + path);
    return path;
}

// Serves on the calling thread and returns after Stop() or a failed poll().
void Server::Run() { impl_->Loop(); }

void Server::Start() {
    // A second call does nothing until Wait() has joined the first thread, even if that thread has
    // finished.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

// Asks the loop to end and returns without waiting for it. stop_ stays set and the loop closes its
// sockets, so a stopped server does not serve again.
void Server::Stop() {
    stop_.store(true);
    if (wakeWrite_ >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
    }
}

// Returns at once when Start() was not called. A hook or the device must not call it from the
// loop's thread, which would then wait for itself.
void Server::Wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace kvx::hart
