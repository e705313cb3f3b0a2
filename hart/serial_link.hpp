// A HART modem line on a serial port (or a pseudo-terminal standing in for
// one): 1200 bit/s, 8 data bits, odd parity, 1 stop bit; preambles before
// every request; optionally RTS raised to key the carrier for the send and
// dropped once the last byte has left; a reply timeout after the end of the
// request (about 305 ms, 33 character times, on a real line), and retries.
// Bytes that are no frame for us (noise, our own echo, another master's
// traffic, burst frames) are skipped.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "hart/link.hpp"

namespace kvx::hart {

struct SerialOptions {
    std::string path;
    std::size_t preambles = kMinPreambles;
    bool rts = false;
    bool primaryMaster = true;
    // No reply beginning this long after the request (or no further byte this
    // long after the last one) counts the attempt as unanswered.
    std::chrono::milliseconds replyTimeout{kSerialReplyTimeout};
    RetryPolicy retry{.retries = kSerialRetries};
};

class SerialLink : public Link {
public:
    // Opens and configures the line. Fails with Refused when the path cannot
    // be opened or is no terminal.
    static Expected<std::unique_ptr<SerialLink>, LinkFailure> Open(const SerialOptions& options);
    ~SerialLink() override;

    Expected<Frame, LinkFailure> Transact(const Frame& request) override;
    using Link::Transact;
    std::string Name() const override;

    // Bytes and broken frames the receiver skipped so far.
    std::size_t SkippedBytes() const { return receiver_.SkippedBytes(); }
    std::size_t BrokenFrames() const { return receiver_.BrokenFrames(); }

private:
    SerialLink(SerialOptions options, int fd);
    Expected<Frame, LinkFailure> Attempt(const Frame& request);
    void SetRts(bool on);

    SerialOptions options_;
    int fd_ = -1;
    bool vanished_ = false;
    FrameReceiver receiver_;
};

}  // namespace kvx::hart
