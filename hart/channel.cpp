/*
 * Turns socket calls into IoStatus results and waits between attempts. A caller that gets WantRead
 * or WantWrite passes that status to WaitFor, then repeats the operation if it returns true. True
 * means only that a retry is worthwhile; false means the deadline passed.
 */
#include "hart/channel.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace kvx::hart {

IoResult PlainChannel::Read(std::uint8_t* buf, std::size_t size) {
    ssize_t n;
    do {
        n = ::recv(fd_, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::WantRead, 0, 0, {}};
        return {IoStatus::Failed, 0, errno, detail::ErrnoText(errno)};
    }
    // An empty datagram is a valid message, returned as Done with 0 bytes; on a stream, 0 marks
    // the peer's end.
    if (n == 0 && !datagram_) return {IoStatus::Closed, 0, 0, "the peer closed the connection"};
    return {IoStatus::Done, static_cast<std::size_t>(n), 0, {}};
}

IoResult PlainChannel::Write(const std::uint8_t* data, std::size_t size) {
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, writing to a closed stream could kill the process by SIGPIPE.
        n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::WantWrite, 0, 0, {}};
        // A datagram the kernel had no room for is lost as on the wire.
        if (datagram_ && errno == ENOBUFS) return {IoStatus::Done, size, 0, {}};
        return {IoStatus::Failed, 0, errno, detail::ErrnoText(errno)};
    }
    // A stream may accept only part, so callers advance by this count.
    return {IoStatus::Done, static_cast<std::size_t>(n), 0, {}};
}

bool WaitFor(Channel& ch, IoStatus status, detail::Clock::time_point deadline) {
    for (;;) {
        // Input the channel already holds would not wake poll.
        if (status == IoStatus::WantRead && ch.Pending()) return true;
        auto until = deadline;
        const auto timer = ch.Timer();
        // With the deadline 500 ms away and the timer 200, poll sleeps 200.
        if (timer) until = std::min(until, *timer);
        const int timeout = detail::PollTimeout(until);
        pollfd p{ch.Fd(), static_cast<short>(status == IoStatus::WantWrite ? POLLOUT : POLLIN), 0};
        const int pr = timeout == 0 ? 0 : ::poll(&p, 1, timeout);
        if (pr < 0 && errno == EINTR) continue;
        if (pr > 0 || pr < 0) return true;  // ready, or an error the next operation reports
        if (timer && detail::Clock::now() >= *timer && detail::Clock::now() < deadline) {
            ch.OnTimer();  // a handshake flight is sent again
            return true;
        }
        if (detail::Clock::now() >= deadline) return false;
    }
}

}  // namespace kvx::hart
