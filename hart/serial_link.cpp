/*
 * Sends HART requests over a serial line and waits for the matching reply, one attempt at a time.
 * Open() configures the descriptor before an object exists; Transact() prepares the request and
 * hands Attempt() to the shared retry helper; Attempt() clears old input, sends, then feeds what
 * it reads to the frame receiver until an answering frame or a deadline comes. The vanished flag
 * outlives an attempt: once the port has failed, later attempts fail at once and a new link must
 * be opened.
 */
#include "hart/serial_link.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "hart/posix_util.hpp"

namespace kvx::hart {

using detail::Clock;

namespace {
// The longest reply on a 1200 bit/s line: 20 preambles and the longest
// frame, 11 bits a character.
constexpr std::chrono::milliseconds kLongestReply{(20 + kMaxFrameBytes) * 11 * 1000 / 1200};
}  // namespace

Expected<std::unique_ptr<SerialLink>, LinkFailure> SerialLink::Open(const SerialOptions& options) {
    if (options.path.empty()) return Fail(LinkFailure{LinkError::BadRequest, "no serial port path", 0, 0});
    if (options.preambles < kMinPreambles || options.preambles > 255)
        return Fail(LinkFailure{LinkError::BadRequest, "preambles must be 5 or more", 0, 0});
    // O_NONBLOCK keeps open() from waiting for a carrier signal; O_NOCTTY keeps the line from
    // becoming the process's controlling terminal.
    const int fd = ::open(options.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(LinkFailure{LinkError::Refused, options.path + ": " + detail::ErrnoText(errno), 0, 0});
    std::string error;
    if (!detail::ConfigureHartLine(fd, B1200, error)) {
        ::close(fd);
        return Fail(LinkFailure{LinkError::Refused, options.path + ": " + error, 0, 0});
    }
    ::tcflush(fd, TCIOFLUSH);
    // The constructor is private, so make_unique cannot reach it. From here the object owns fd.
    return std::unique_ptr<SerialLink>(new SerialLink(options, fd));
}

SerialLink::SerialLink(SerialOptions options, int fd) : options_(std::move(options)), fd_(fd) {
    if (options_.rts) SetRts(false);
}

SerialLink::~SerialLink() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SerialLink::Name() const { return "serial:" + options_.path; }

void SerialLink::SetRts(bool on) {
    int bits = TIOCM_RTS;
    // A pseudo-terminal or a modem keying itself has no RTS: nothing to do.
    (void)::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
}

Expected<Frame, LinkFailure> SerialLink::Transact(const Frame& request) {
    auto req = PrepareRequest(request, options_.primaryMaster);
    if (!req) return Fail(req.error());
    return TransactWithRetries(*req, options_.retry, [this](const Frame& r) { return Attempt(r); });
}

Expected<Frame, LinkFailure> SerialLink::Attempt(const Frame& request) {
    if (vanished_) return Fail(LinkFailure{LinkError::PortVanished, options_.path + " is gone", 0, 0});
    auto vanished = [this](const std::string& why) {
        vanished_ = true;
        return Fail(LinkFailure{LinkError::PortVanished, options_.path + ": " + why, 0, 0});
    };

    // Whatever arrived before the request is no answer to it.
    ::tcflush(fd_, TCIFLUSH);
    receiver_.Reset();
    // Frames already decoded go too, or a late answer to the previous attempt could be taken for
    // this one's.
    while (receiver_.Next()) {
    }

    const Bytes wire = Encode(request, options_.preambles);
    if (options_.rts) SetRts(true);
    const int werr = detail::WriteAll(fd_, wire.data(), wire.size(), Clock::now() + kLongestReply);
    if (werr == 0) {
        // Keep the carrier up until the last byte has left.
        while (::tcdrain(fd_) != 0 && errno == EINTR) {
        }
    }
    // Dropped before the error returns below, so that a failed send does not leave the carrier up.
    if (options_.rts) SetRts(false);
    if (werr == ETIMEDOUT) return Fail(LinkFailure{LinkError::Timeout, "the request could not be sent", 0, 0});
    if (werr != 0) return vanished(detail::ErrnoText(werr));

    // The counter runs on across attempts; only its growth, say from 3 to 4, tells that this reply
    // was damaged.
    const std::size_t brokenBefore = receiver_.BrokenFrames();
    const auto sent = Clock::now();
    const auto cap = sent + options_.replyTimeout + kLongestReply;
    auto lastByte = sent;
    std::uint8_t buf[512];
    for (;;) {
        while (auto f = receiver_.Next()) {
            if (AnswersRequest(request, *f)) return std::move(*f);
            // Our own echo, another master's traffic, a burst frame: not ours.
        }
        // Two limits: silence since the last byte, and a cap on the whole wait. With a 305 ms
        // timeout, a byte at 200 ms moves the first to 505 ms; the cap ends the wait on a line
        // that is never silent.
        const auto deadline = std::min(cap, lastByte + options_.replyTimeout);
        const int timeout = detail::PollTimeout(deadline);
        if (timeout == 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int pr = ::poll(&p, 1, timeout);
        if (pr < 0) {
            if (errno == EINTR) continue;
            return vanished(detail::ErrnoText(errno));
        }
        if (pr == 0) continue;
        if (p.revents & POLLNVAL) return vanished("descriptor closed");
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                receiver_.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
                lastByte = Clock::now();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return vanished(n == 0 ? std::string("end of file") : detail::ErrnoText(errno));
        }
        // Tested after POLLIN, so that bytes received before a hang-up are still read.
        if (p.revents & (POLLHUP | POLLERR)) return vanished("hang-up");
    }
    if (receiver_.BrokenFrames() > brokenBefore)
        return Fail(LinkFailure{LinkError::BadCheckByte, "the reply arrived damaged", 0, 0});
    return Fail(LinkFailure{LinkError::Timeout,
                            "no reply within " + std::to_string(options_.replyTimeout.count()) + " ms", 0, 0});
}

}  // namespace kvx::hart
