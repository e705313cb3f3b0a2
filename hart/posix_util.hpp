// Small POSIX helpers the links and the server share (internal to hart/).
#pragma once

#include <sys/socket.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace kvx::hart::detail {

using Clock = std::chrono::steady_clock;

// Owns a file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void Reset(int fd = -1);
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

bool SetNonBlocking(int fd);
bool SetCloseOnExec(int fd);
std::string ErrnoText(int err);

// Milliseconds from now until `deadline`, for poll(): 0 when past.
int PollTimeout(Clock::time_point deadline);

// A numeric or named host and a port, resolved for the socket type.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
};
bool Resolve(const std::string& host, std::uint16_t port, int socktype, bool passive, SocketAddress& out,
             std::string& error);
std::string ToString(const sockaddr* sa, socklen_t len);  // "127.0.0.1:5094", "[::1]:5094"
bool IsLoopback(const sockaddr* sa);

// Raw 8 data bits, odd parity, 1 stop bit at the given bit rate (1200 on a
// HART modem); bytes with parity or framing errors are dropped. On a
// pseudo-terminal the speed and parity are accepted and change nothing.
bool ConfigureHartLine(int fd, speed_t speed, std::string& error);
// Writes all bytes within the deadline (the descriptor may be non-blocking).
// Returns 0 or an errno value (ETIMEDOUT when the deadline passed).
int WriteAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline);

}  // namespace kvx::hart::detail
