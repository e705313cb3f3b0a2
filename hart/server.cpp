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

#include "hart/hartip.hpp"
#include "hart/posix_util.hpp"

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
constexpr int kMaxDatagramsPerTurn = 64;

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
    return false;
}

}  // namespace

struct Server::Impl {
    struct UdpSession {
        sockaddr_storage addr{};
        socklen_t len = 0;
        std::string name;
        std::uint32_t timerMs = 0;
        Clock::time_point last;
    };

    struct Conn {
        enum class Kind { Tcp, Serial } kind = Kind::Tcp;
        Fd fd;
        std::string name;  // channel name for the hooks
        Bytes out;
        bool closeAfterFlush = false;
        bool dead = false;
        // TCP
        sockaddr_storage peer{};
        ip::StreamSplitter splitter;
        bool session = false;
        std::uint32_t timerMs = 0;
        Clock::time_point opened;
        Clock::time_point last;
        // Modem line
        FrameReceiver receiver;
        Fd slaveHold;  // a pseudo-terminal's slave side, held open so the line never hangs up
    };

    // What to do after a message.
    struct Outcome {
        std::optional<ip::Message> reply;
        bool startSession = false;
        std::uint32_t timerMs = 0;
        bool endSession = false;
        bool dropConnection = false;  // TCP: close once the reply is out
        bool activity = false;        // a well-formed request: restarts the inactivity timer
    };

    Server& owner;
    DeviceHandler device;
    ServerOptions opt;
    std::function<void(const FrameEvent&)> frameHook;
    std::function<void(std::string_view)> noticeHook;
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
    void Hook(FrameEvent::Direction dir, const std::string& channel, const Frame& f) {
        if (frameHook) frameHook(FrameEvent{dir, channel, f});
    }

    std::size_t SessionCount() const {
        std::size_t n = udpSessions.size();
        for (const auto& c : conns)
            if (c->kind == Conn::Kind::Tcp && c->session && !c->dead) ++n;
        return n;
    }
    // Sessions standing for one client host (UDP and TCP, any port).
    std::size_t SessionsOf(const sockaddr_storage& peer) const {
        std::size_t n = 0;
        for (const auto& s : udpSessions) n += SameHost(s.addr, peer) ? 1 : 0;
        for (const auto& c : conns)
            if (c->kind == Conn::Kind::Tcp && c->session && !c->dead && SameHost(c->peer, peer)) ++n;
        return n;
    }
    bool Waiting(const Conn& c) const { return c.kind == Conn::Kind::Tcp && !c.dead && !c.session; }
    void UpdateCount() { owner.sessions_.store(SessionCount()); }

    // -----------------------------------------------------------------------
    // The device

    // The device's reply to a frame, as wire bytes, or nothing.
    std::optional<Frame> AskDevice(const std::string& channel, const Frame& request) {
        Hook(FrameEvent::Direction::In, channel, request);
        std::optional<Frame> reply;
        try {
            reply = device ? device(request) : std::nullopt;
        } catch (const std::exception& e) {
            Notice(channel + ": the device failed on a request: " + e.what());
            return std::nullopt;
        }
        if (!reply) return std::nullopt;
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
        Outcome o;
        auto h = ip::DecodeHeader(raw);
        if (!h || raw.size() != h->byteCount) return o;  // cannot be trusted: dropped
        if (h->type != ip::MessageType::Request) return o;
        o.activity = true;
        const bool knownId = ip::KnownMessageId(static_cast<std::uint8_t>(h->id));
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
                if (inSession) {
                    o.reply = ip::MakeResponse(*h, ip::status::kSessionAlreadyExists,
                                               ip::EncodeSessionInitiate({ip::MasterType::Primary, currentTimer}));
                    // The body echoes the master type asked for when it can be read.
                    if (auto s = ip::DecodeSessionInitiate(body))
                        o.reply->body = ip::EncodeSessionInitiate({s->master, currentTimer});
                    return o;
                }
                auto s = ip::DecodeSessionInitiate(body);
                if (!s) {
                    o.reply = ip::MakeResponse(*h, s.error() == ip::IpError::TooFewDataBytes
                                                       ? ip::status::kTooFewDataBytes
                                                       : ip::status::kInvalidSelection);
                    o.dropConnection = tcp;
                    return o;
                }
                if (SessionCount() >= opt.maxSessions) {
                    o.reply = ip::MakeResponse(*h, ip::status::kAllSessionsInUse);
                    o.dropConnection = tcp;
                    Notice(channel + ": session refused, all " + std::to_string(opt.maxSessions) + " in use");
                    return o;
                }
                if (SessionsOf(peer) >= opt.maxSessionsPerClient) {
                    o.reply = ip::MakeResponse(*h, ip::status::kAllSessionsInUse);
                    o.dropConnection = tcp;
                    Notice(channel + ": session refused, this client holds " + std::to_string(opt.maxSessionsPerClient) +
                           " already");
                    return o;
                }
                std::uint32_t timer = std::clamp(s->inactivityMs, opt.minInactivityMs, opt.maxInactivityMs);
                std::uint8_t st = ip::status::kSuccess;
                if (timer != s->inactivityMs) st = ip::status::kTimerSetToNearest;
                if (h->version != ip::kVersion) st = ip::status::kVersionNotSupported;
                o.reply = ip::MakeResponse(*h, st, ip::EncodeSessionInitiate({s->master, timer}));
                o.startSession = true;
                o.timerMs = timer;
                Notice(channel + ": session opened (" +
                       (s->master == ip::MasterType::Primary ? "primary" : "secondary") + " master, inactivity " +
                       std::to_string(timer) + " ms)");
                return o;
            }
            case ip::MessageId::SessionClose:
                o.reply = ip::MakeResponse(*h, ip::status::kSuccess);
                o.endSession = true;
                o.dropConnection = tcp;
                Notice(channel + ": session closed by the client");
                return o;
            case ip::MessageId::KeepAlive:
                o.reply = ip::MakeResponse(*h, ip::status::kSuccess);
                return o;
            case ip::MessageId::TokenPassingPdu: {
                auto f = DecodeFrame(body);
                if (f) {
                    if (f->type != FrameType::Stx) {
                        o.reply = ip::MakeResponse(*h, ip::status::kInvalidSelection, {}, ip::MessageType::Error);
                        return o;
                    }
                    if (auto reply = AskDevice(channel, *f)) o.reply = ip::MakeResponse(*h, 0, Encode(*reply, 0));
                    return o;
                }
                if (f.error() == FrameError::BadCheckByte) {
                    // The request arrived damaged: read its address and command
                    // as sent, and answer with a check-byte communication error.
                    Bytes fixed(body.begin(), body.end());
                    std::size_t header = 1 + ((fixed[0] & 0x80) ? 5 : 1) + 2;
                    std::size_t total = header + fixed[header - 1] + 1;
                    if (total == fixed.size()) {
                        fixed.back() = CheckByte(std::span(fixed).first(total - 1));
                        auto req = DecodeFrame(fixed);
                        if (req && req->type == FrameType::Stx) {
                            Hook(FrameEvent::Direction::In, channel + " (bad check byte)", *req);
                            Frame reply = MakeCommErrorReply(*req, comm_error::kCheckByte, 0);
                            Hook(FrameEvent::Direction::Out, channel, reply);
                            o.reply = ip::MakeResponse(*h, 0, Encode(reply, 0));
                            return o;
                        }
                    }
                    o.reply = ip::MakeResponse(*h, ip::status::kInvalidSelection, {}, ip::MessageType::Error);
                    return o;
                }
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
        for (int i = 0; i < kMaxDatagramsPerTurn; ++i) {
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(udp.get(), buf, sizeof buf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                         &fromLen);
            if (n < 0) return;  // EAGAIN, or an error of a previous send
            if (static_cast<std::size_t>(n) > sizeof buf) continue;  // too large for any message: dropped
            auto it = std::find_if(udpSessions.begin(), udpSessions.end(), [&](const UdpSession& s) {
                return SameSockaddr(s.addr, s.len, from, fromLen);
            });
            const bool inSession = it != udpSessions.end();
            const std::string channel =
                inSession ? it->name : "udp " + detail::ToString(reinterpret_cast<sockaddr*>(&from), fromLen);
            Outcome o = HandleMessage(channel, from, std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)),
                                      inSession, inSession ? it->timerMs : 0, false);
            if (inSession && o.activity) it->last = Clock::now();
            // The session table first, so that it is true by the time the
            // client has the answer.
            if (o.startSession) {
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
                const Bytes out = ip::Encode(*o.reply);
                (void)::sendto(udp.get(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<sockaddr*>(&from), fromLen);
            }
        }
    }

    // -----------------------------------------------------------------------
    // TCP and modem lines

    void Accept() {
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
                Conn* oldest = nullptr;
                for (auto& c : conns)
                    if (Waiting(*c) && (!oldest || c->opened < oldest->opened)) oldest = c.get();
                if (oldest) Close(*oldest, "no session initiated, and others wait");
            }
            auto c = std::make_unique<Conn>();
            c->kind = Conn::Kind::Tcp;
            c->peer = from;
            c->fd = std::move(fd);
            c->name = "tcp " + detail::ToString(reinterpret_cast<sockaddr*>(&from), len);
            c->opened = c->last = Clock::now();
            conns.push_back(std::move(c));
        }
    }

    void Flush(Conn& c) {
        while (!c.out.empty()) {
            const ssize_t n = c.kind == Conn::Kind::Tcp
                                  ? ::send(c.fd.get(), c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                  : ::write(c.fd.get(), c.out.data(), c.out.size());
            if (n > 0) {
                c.out.erase(c.out.begin(), c.out.begin() + n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            Close(c, "write failed");
            return;
        }
        if (c.out.size() > kMaxOutput) Close(c, "the peer does not read its replies");
        if (c.closeAfterFlush && c.out.empty()) Close(c, "");
    }

    void Close(Conn& c, const std::string& why) {
        if (c.dead) return;
        c.dead = true;
        if (!why.empty()) Notice(c.name + ": closed (" + why + ")");
    }

    void ReadTcp(Conn& c) {
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Close(c, detail::ErrnoText(errno));
            return;
        }
        if (n == 0) {
            Close(c, c.session ? "the client went away" : "");
            return;
        }
        if (c.closeAfterFlush) return;  // nothing more is answered
        if (!c.splitter.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)))) {
            Close(c, std::string("unreadable stream: ") + std::string(ip::ToString(c.splitter.Error())));
            return;
        }
        for (const Bytes& m : c.splitter.Take()) {
            Outcome o = HandleMessage(c.name, c.peer, m, c.session, c.timerMs, true);
            if (o.reply) {
                const Bytes out = ip::Encode(*o.reply);
                c.out.insert(c.out.end(), out.begin(), out.end());
            }
            if (c.session && o.activity) c.last = Clock::now();
            if (o.startSession) {
                c.session = true;
                c.timerMs = o.timerMs;
                c.last = Clock::now();
            }
            if (o.dropConnection) {
                c.closeAfterFlush = true;
                if (!o.reply && !c.session) Notice(c.name + ": closed (a message before the session initiate)");
                if (o.endSession) c.session = false;
                break;
            }
        }
        UpdateCount();
        Flush(c);
    }

    void ReadSerial(Conn& c) {
        std::uint8_t buf[512];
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
                const Bytes out = Encode(*reply, preambleSource ? std::max(preambleSource(), kMinPreambles) : opt.preambles);
                c.out.insert(c.out.end(), out.begin(), out.end());
            }
        }
        Flush(c);
    }

    void ExpireTimers() {
        const auto now = Clock::now();
        for (auto it = udpSessions.begin(); it != udpSessions.end();) {
            if (now - it->last >= std::chrono::milliseconds(it->timerMs)) {
                Notice(it->name + ": session closed (inactivity)");
                it = udpSessions.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& c : conns) {
            if (c->kind != Conn::Kind::Tcp || c->dead) continue;
            if (c->session && now - c->last >= std::chrono::milliseconds(c->timerMs)) {
                c->session = false;
                Close(*c, "session closed, inactivity");
            } else if (!c->session && !c->closeAfterFlush && now - c->opened >= opt.handshakeTimeout) {
                Close(*c, "no session initiated");
            } else if (c->closeAfterFlush && now - c->last >= opt.handshakeTimeout) {
                Close(*c, "the peer does not read its last reply");
            }
        }
    }

    Clock::time_point NextTimer() const {
        auto next = Clock::now() + std::chrono::seconds(1);
        for (const auto& s : udpSessions) next = std::min(next, s.last + std::chrono::milliseconds(s.timerMs));
        for (const auto& c : conns) {
            if (c->kind != Conn::Kind::Tcp || c->dead) continue;
            next = std::min(next, c->session ? c->last + std::chrono::milliseconds(c->timerMs)
                                             : c->opened + opt.handshakeTimeout);
        }
        return next;
    }

    void Loop() {
        std::vector<pollfd> fds;
        std::vector<Conn*> polled;
        while (!owner.stop_.load()) {
            fds.clear();
            polled.clear();
            fds.push_back({wakeRead.get(), POLLIN, 0});
            const int udpIndex = udp.valid() ? static_cast<int>(fds.size()) : -1;
            if (udp.valid()) fds.push_back({udp.get(), POLLIN, 0});
            const int listenIndex = listener.valid() ? static_cast<int>(fds.size()) : -1;
            if (listener.valid()) fds.push_back({listener.get(), POLLIN, 0});
            const std::size_t firstConn = fds.size();
            for (auto& c : conns) {
                short ev = 0;
                if (c->out.size() < kMaxOutput) ev |= POLLIN;
                if (!c->out.empty()) ev |= POLLOUT;
                fds.push_back({c->fd.get(), ev, 0});
                polled.push_back(c.get());
            }
            const int pr = ::poll(fds.data(), fds.size(), detail::PollTimeout(NextTimer()));
            if (owner.stop_.load()) break;
            if (pr < 0 && errno != EINTR) {
                Notice(std::string("poll failed: ") + detail::ErrnoText(errno));
                break;
            }
            if (pr > 0) {
                if (fds[0].revents) {
                    char drain[64];
                    while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
                    }
                }
                if (udpIndex >= 0 && fds[static_cast<std::size_t>(udpIndex)].revents) ServeUdp();
                if (listenIndex >= 0 && fds[static_cast<std::size_t>(listenIndex)].revents) Accept();
                for (std::size_t i = 0; i < polled.size(); ++i) {
                    Conn& c = *polled[i];
                    const short rev = fds[firstConn + i].revents;
                    if (!rev || c.dead) continue;
                    if (rev & POLLOUT) Flush(c);
                    if (c.dead) continue;
                    if (rev & (POLLIN | POLLHUP | POLLERR)) {
                        if (c.kind == Conn::Kind::Tcp) ReadTcp(c);
                        else ReadSerial(c);
                    }
                    if (rev & POLLNVAL) Close(c, "descriptor invalid");
                }
            }
            ExpireTimers();
            conns.erase(std::remove_if(conns.begin(), conns.end(), [](const auto& c) { return c->dead; }),
                        conns.end());
            UpdateCount();
        }
        // Stopped: every session ends.
        if (!udpSessions.empty() || !conns.empty()) Notice("stopping: closing every session and line");
        udpSessions.clear();
        conns.clear();
        udp.Reset();
        listener.Reset();
        UpdateCount();
    }
};

// ---------------------------------------------------------------------------

Server::Server(DeviceHandler device, ServerOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(device), std::move(options))) {
    if (impl_->opt.maxInactivityMs < impl_->opt.minInactivityMs) impl_->opt.maxInactivityMs = impl_->opt.minInactivityMs;
    int p[2];
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("HART server: no pipe: " + detail::ErrnoText(errno));
    impl_->wakeRead.Reset(p[0]);
    wakeWrite_ = p[1];
}

Server::~Server() {
    Stop();
    Wait();
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void Server::SetFrameHook(std::function<void(const FrameEvent&)> hook) { impl_->frameHook = std::move(hook); }
void Server::SetNoticeHook(std::function<void(std::string_view)> hook) { impl_->noticeHook = std::move(hook); }
void Server::SetPreambleSource(std::function<std::size_t()> source) { impl_->preambleSource = std::move(source); }

std::optional<std::string> Server::ListenHartIp() {
    const ServerOptions& o = impl_->opt;
    if (!o.udp && !o.tcp) return std::string("neither UDP nor TCP asked for");
    if (impl_->udp.valid() || impl_->listener.valid()) return std::string("already listening");
    std::string error;
    bool beyondLoopback = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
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
            if (type == SOCK_STREAM) {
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
        impl_->listener = std::move(tcp);
        impl_->udp = std::move(udp);
        port_ = port;
        impl_->Notice("HART-IP version 1 on " + o.bindAddress + " port " + std::to_string(port) + " (" +
                      (o.udp && o.tcp ? "UDP and TCP" : o.udp ? "UDP" : "TCP") +
                      "); it has no authentication and no encryption");
        if (beyondLoopback) impl_->Notice("HART-IP is reachable from beyond this machine on " + o.bindAddress);
        return std::nullopt;
    }
    return error;
}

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

Expected<std::string, std::string> Server::CreatePseudoTerminal() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master.valid()) return Fail(std::string("posix_openpt: ") + detail::ErrnoText(errno));
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return Fail(std::string("pseudo-terminal: ") + detail::ErrnoText(errno));
    char name[256];
    if (::ptsname_r(master.get(), name, sizeof name) != 0)
        return Fail(std::string("ptsname: ") + detail::ErrnoText(errno));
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
    c->slaveHold = std::move(slave);
    c->name = "serial " + path;
    impl_->conns.push_back(std::move(c));
    impl_->Notice("serving a modem line on the pseudo-terminal " + path);
    return path;
}

void Server::Run() { impl_->Loop(); }

void Server::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

void Server::Stop() {
    stop_.store(true);
    if (wakeWrite_ >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
    }
}

void Server::Wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace kvx::hart
