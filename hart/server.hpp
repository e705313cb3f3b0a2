// The protocol half of a HART device server: HART-IP over UDP and TCP on one
// port, and modem lines (a serial port, or a pseudo-terminal it creates).
// What the device answers comes from a DeviceHandler; this class only
// carries frames.
//
// One thread, one poll() loop, non-blocking descriptors: a client that
// sends garbage, stops reading or stalls in the middle of a message holds up
// no one else. Every length in an incoming message is checked before use.
// The DeviceHandler runs on that thread: it must answer promptly (as an
// instrument answers within a few character times).
//
// HART-IP behaviour:
//  - Session initiate: a body under 5 bytes is answered with status 5 (too
//    few data bytes), a master type other than 0/1 with status 2 (invalid
//    selection), both without a session. A timer outside
//    [minInactivityMs, maxInactivityMs] is set to the nearest bound and
//    answered with status 8 and the timer granted. Another version than 1
//    is answered with status 14 (a warning: the session stands, in version
//    1). A second initiate in a session is answered with status 16 and the
//    timer in force. When maxSessions sessions stand, or the client's host
//    holds maxSessionsPerClient of them (UDP and TCP, any port), status 15
//    and no session (on TCP the connection is then closed).
//  - A session is bound to the client's address and port (UDP) or to the
//    connection (TCP). Any message in the session restarts its inactivity
//    timer; when the timer runs out the session is forgotten (UDP) or the
//    connection closed (TCP).
//  - Before a session is initiated, nothing but a session initiate is
//    answered: on UDP other datagrams are dropped, on TCP the connection is
//    closed. A TCP connection that initiates no session within
//    handshakeTimeout is closed too; such connections hold no place of a
//    session, and when 64 of them wait the one waiting longest is closed
//    for a new one.
//  - In a session: keep-alive and session close are answered (close then
//    ends the session); a token-passing PDU goes to the handler if its frame
//    is a request; a frame with a bad check byte is answered with a
//    communication-error reply (check-byte error) for its address and
//    command; a frame that cannot be read at all with a message of type
//    error (status 5 for a short frame, 2 otherwise); a message id this
//    version does not know with type error, status 2. Responses, publish
//    messages and datagrams whose length disagrees with their byte count
//    are dropped. A TCP stream whose byte count cannot be (below 8, above
//    the maximum) is closed.
//  - The handler returning nothing means the device does not answer: no
//    response is sent (as on a modem line, the master times out).
//
// Modem-line behaviour: the FrameReceiver skips everything that is no
// complete STX frame; replies go out with the preambles the preamble source
// gives (the device's own count, which command 59 sets), else `preambles`.
//
// Secured sessions (version 2), once ServerOptions::security names keys or a
// certificate: a version-2 session initiate is answered in plain text with
// version 2; on TCP the same connection then becomes TLS, on UDP the server
// opens a socket of its own for that client (the same local port, connected
// to the client) and a DTLS handshake with a cookie exchange follows on it.
// The session counts from the initiate (its place is held) but serves
// nothing until the handshake is complete; a handshake not complete within
// handshakeTimeout ends it. Version-1 initiates get no answer at all (as a
// provisioned field device does): an answer would offer a session without
// authentication, and silence tells a scanner nothing. allowVersion1 takes
// them as before, beside the secured sessions.
//
// What the server holds is bounded: at most maxSessions sessions, 64 TCP
// connections waiting to initiate, 64 KiB of unread replies per connection,
// one message being reassembled per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "hart/frame.hpp"
#include "hart/link.hpp"
#include "hart/result.hpp"
#include "hart/secure.hpp"

namespace kvx::hart {

struct FrameEvent {
    enum class Direction : std::uint8_t { In, Out };
    Direction direction = Direction::In;
    std::string channel;  // "udp 127.0.0.1:40000", "tcp 127.0.0.1:40001", "serial /dev/pts/3"
    Frame frame;
};
// "<- udp 127.0.0.1:40000 STX [poll 0 primary] cmd 0 bc 0"
std::string ToString(const FrameEvent& e);

struct ServerOptions {
    std::string bindAddress = "127.0.0.1";  // loopback unless told otherwise
    std::uint16_t port = 5094;              // 0: any free port (see Server::Port)
    bool udp = true;
    bool tcp = true;
    std::size_t maxSessions = 4;
    std::size_t maxSessionsPerClient = static_cast<std::size_t>(-1);  // per client host address (kvx serve: 2)
    std::uint32_t minInactivityMs = 1'000;
    std::uint32_t maxInactivityMs = 3'600'000;  // beyond it a client is granted this (kvx serve: 10 minutes)
    std::chrono::milliseconds handshakeTimeout{2'000};
    std::size_t preambles = kMinPreambles;  // on modem lines
    ServerSecurity security;    // version 2 when configured
    bool allowVersion1 = false;  // with security: version-1 sessions too (plain text)
};

class Server {
public:
    explicit Server(DeviceHandler device, ServerOptions options = {});
    ~Server();  // stops, closes everything
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Every frame in and out, decoded. Set before Start/Run.
    void SetFrameHook(std::function<void(const FrameEvent&)> hook);
    // Sessions opened and closed, listening, lines gone: one sentence each.
    void SetNoticeHook(std::function<void(std::string_view)> hook);
    // One line per session: "opened ...", "closed ...", "refused ..." with the
    // client's address, its identity when secured, and why. Set before Start/Run.
    void SetAuditHook(std::function<void(std::string_view)> hook);
    // The number of preambles of each reply on a modem line, asked for every
    // reply (at least 5). Set before Start/Run.
    void SetPreambleSource(std::function<std::size_t()> source);

    // Listening and lines are set up before Start/Run.
    // Opens the HART-IP sockets (UDP and TCP on the same port). Returns an
    // error sentence on failure.
    std::optional<std::string> ListenHartIp();
    std::uint16_t Port() const { return port_; }
    // Serves a modem line on an existing terminal.
    std::optional<std::string> ServeSerial(const std::string& path);
    // Creates a pseudo-terminal, serves its master side and returns the path
    // of its slave side, for a host to open as its serial port.
    Expected<std::string, std::string> CreatePseudoTerminal();

    // Runs the loop until Stop(); then closes every session and line.
    void Run();
    // Run() on a thread of its own.
    void Start();
    // Asks the loop to end. Async-signal-safe (an atomic flag and a byte
    // written to a pipe). Run() returns, or the thread of Start() ends, soon
    // after.
    void Stop();
    // Waits for the thread of Start() to end.
    void Wait();
    // Asks the loop to read the keys and certificates again (for SIGHUP).
    // Async-signal-safe. Sessions that stand keep the keys they began with;
    // when the files cannot be read the keys in force stay.
    void Reload();
    // How many reloads were done (ok) or failed, for tests and messages.
    std::size_t Reloads() const { return reloads_.load(); }

    std::size_t SessionCount() const { return sessions_.load(); }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> sessions_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> reload_{false};
    std::atomic<std::size_t> reloads_{0};
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace kvx::hart
