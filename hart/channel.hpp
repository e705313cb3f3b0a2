// What HART-IP messages travel through: a byte stream (TCP, TLS) or
// datagrams (UDP, DTLS). The client link and the server read and write only
// through this interface; sessions, retries, timers and limits sit above it
// and are the same whatever carries the bytes.
//
// Every channel is non-blocking. An operation that cannot go on now says
// which readiness of the descriptor it waits for (a TLS read may need to
// write, a TLS write may need to read); the caller polls for it and tries
// again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hart/posix_util.hpp"

namespace kvx::hart {

enum class IoStatus : std::uint8_t {
    Done,        // `bytes` were read or written (a read of a datagram: the whole datagram)
    WantRead,    // try again once the descriptor is readable
    WantWrite,   // try again once the descriptor is writable
    Closed,      // the peer closed the stream (or the secured session)
    Failed,      // an error: `error` says which, `err` holds errno when there is one
};

struct IoResult {
    IoStatus status = IoStatus::Done;
    std::size_t bytes = 0;
    int err = 0;
    std::string error;
};

class Channel {
public:
    virtual ~Channel() = default;
    virtual int Fd() const = 0;
    virtual bool Datagram() const = 0;
    // Reads some bytes of the stream, or one datagram (a datagram larger than
    // `size` is cut; its length then exceeds what the header says, and the
    // message is dropped as any such message is).
    virtual IoResult Read(std::uint8_t* buf, std::size_t size) = 0;
    // Writes some bytes of the stream, or the whole datagram.
    virtual IoResult Write(const std::uint8_t* data, std::size_t size) = 0;
    // Bytes already decrypted and waiting: readable without the descriptor.
    virtual bool Pending() const { return false; }
    // Drives a handshake on: Done once it is complete (at once for a plain
    // socket).
    virtual IoResult Handshake() { return {}; }
    // A retransmission timer of a datagram handshake: when it runs out,
    // OnTimer must be called.
    virtual std::optional<detail::Clock::time_point> Timer() const { return std::nullopt; }
    virtual void OnTimer() {}
    // The secured peer: "PSK identity NAME" or a certificate's subject, and
    // the protocol and suite; empty for a plain socket.
    virtual std::string Peer() const { return {}; }
    virtual std::string Protocol() const { return {}; }
    // Sends the closing alert of a secured session (best effort).
    virtual void Shutdown() {}
};

// A socket as it is: recv/send on a connected socket.
class PlainChannel : public Channel {
public:
    PlainChannel(int fd, bool datagram) : fd_(fd), datagram_(datagram) {}
    int Fd() const override { return fd_; }
    bool Datagram() const override { return datagram_; }
    IoResult Read(std::uint8_t* buf, std::size_t size) override;
    IoResult Write(const std::uint8_t* data, std::size_t size) override;

private:
    int fd_;
    bool datagram_;
};

// Waits until `ch` can go on with what `status` asks for (WantRead or
// WantWrite), or a retransmission timer runs out, or `deadline`. False when
// the deadline passed.
bool WaitFor(Channel& ch, IoStatus status, detail::Clock::time_point deadline);

}  // namespace kvx::hart
