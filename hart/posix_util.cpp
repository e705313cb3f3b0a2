/*
 * Thin wrappers over POSIX calls for descriptors, socket addresses, the serial line and
 * deadline-bound writing. Functions here report failure by return value: a bool, with text in an
 * error argument where there is more to tell, or an errno number from WriteAll. Fd closes what it
 * owns, while the free functions only borrow the descriptor they are given. Waiting is measured
 * against a steady-clock deadline, which PollTimeout turns into the milliseconds poll() takes on
 * each round of WriteAll.
 */
#include "hart/posix_util.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cstring>

namespace kvx::hart::detail {

// Release empties the source before Reset closes our old descriptor, so one object alone holds the
// number afterwards.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
}

// A negative number means nothing is held. Passing the descriptor already held would close it and
// then keep its number.
void Fd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool SetNonBlocking(int fd) {
    // The flags are read first because F_SETFL replaces the whole set; O_APPEND, for one, would be
    // lost otherwise.
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

std::string ErrnoText(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly not in buf).
    const char* s = ::strerror_r(err, buf, sizeof buf);
    return s ? std::string(s) : std::string("error ") + std::to_string(err);
}

// Rounds up, so that 0 means only that the deadline has passed: 0.3 ms left gives 1. The cap of
// 1,000,000 ms keeps the count within int; a caller that loops, as WriteAll does, then asks again.
int PollTimeout(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

// Takes the first address the resolver returns and ignores the others. An empty host becomes null,
// which means the wildcard address when passive and loopback when not. On failure out is left as
// it was.
bool Resolve(const std::string& host, std::uint16_t port, int socktype, bool passive, SocketAddress& out,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0 || !res) {
        error = "cannot resolve '" + host + "': " + ::gai_strerror(rc);
        return false;
    }
    std::memcpy(&out.storage, res->ai_addr, res->ai_addrlen);
    out.length = static_cast<socklen_t>(res->ai_addrlen);
    out.family = res->ai_family;
    ::freeaddrinfo(res);
    return true;
}

std::string ToString(const sockaddr* sa, socklen_t len) {
    char host[INET6_ADDRSTRLEN] = "?";
    // The length is checked before the cast, so a shorter address ends as "?" instead of being
    // read past its end.
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "?";
}

// For IPv4 the whole 127 block counts, since only the top byte is compared; for IPv6 only ::1
// does.
bool IsLoopback(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

bool ConfigureHartLine(int fd, speed_t speed, std::string& error) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = "not a serial line: " + ErrnoText(errno);
        return false;
    }
    ::cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | PARMRK | ISTRIP);
    t.c_iflag |= INPCK | IGNPAR | IGNBRK;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
    // With both at 0 a read does not wait for bytes, so a count of 0 means an idle line and not
    // its end.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) == 0) return true;
    // A pseudo-terminal carries no parity: it drops PARENB from its settings
    // and may then refuse a request that asks for it again. Without parity
    // the rest still applies.
    const int err = errno;
    if (err == EINVAL) {
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        if (::tcsetattr(fd, TCSANOW, &t) == 0) return true;
    }
    // The first attempt's error is reported, since the second tcsetattr may have changed errno.
    error = "cannot set the line to 8 data bits, odd parity: " + ErrnoText(err);
    return false;
}

// Writes first and polls only when the descriptor takes no more, so the deadline is looked at only
// while blocked. An interrupted poll goes round again with a newly computed timeout. After an
// error some bytes may already be out, and their number is not returned.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        pollfd p{fd, POLLOUT, 0};
        const int t = PollTimeout(deadline);
        if (t == 0) return ETIMEDOUT;
        const int pr = ::poll(&p, 1, t);
        if (pr < 0 && errno != EINTR) return errno;
        if (pr > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return EIO;
    }
    return 0;
}

}  // namespace kvx::hart::detail
