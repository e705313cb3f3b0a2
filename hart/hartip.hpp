// HART-IP version 1 messages (UDP and TCP, port 5094).
//
// Every message starts with an 8-byte big-endian header:
//   0 version (1), 1 message type, 2 message id, 3 status,
//   4-5 sequence number (chosen by the client, echoed in the response),
//   6-7 byte count of the whole message, header included.
// Session initiate carries master type (1 byte) and the inactivity close
// timer in milliseconds (4 bytes); keep-alive and session close are a header
// alone; a token-passing PDU carries one HART frame from the delimiter on,
// without preambles. On TCP the byte count frames the messages of the stream.
//
// The decoders are free functions over byte spans that never throw and never
// read a byte whose presence they have not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hart/frame.hpp"
#include "hart/result.hpp"

namespace kvx::hart::ip {

inline constexpr std::uint16_t kDefaultPort = 5094;
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 8;
// The largest message accepted: a header and a token-passing PDU with the
// longest HART frame fit many times over; anything larger is no HART-IP
// version 1 message.
inline constexpr std::size_t kMaxMessageSize = 1024;

enum class MessageType : std::uint8_t { Request = 0, Response = 1, Publish = 2, Error = 3, Nak = 15 };
enum class MessageId : std::uint8_t { SessionInitiate = 0, SessionClose = 1, KeepAlive = 2, TokenPassingPdu = 3 };

namespace status {
inline constexpr std::uint8_t kSuccess = 0;
inline constexpr std::uint8_t kInvalidSelection = 2;       // e.g. a bad master type
inline constexpr std::uint8_t kTooFewDataBytes = 5;
inline constexpr std::uint8_t kTimerSetToNearest = 8;      // warning: inactivity timer adjusted
inline constexpr std::uint8_t kVersionNotSupported = 14;   // warning
inline constexpr std::uint8_t kAllSessionsInUse = 15;
inline constexpr std::uint8_t kSessionAlreadyExists = 16;
}  // namespace status

enum class MasterType : std::uint8_t { Secondary = 0, Primary = 1 };

struct Header {
    std::uint8_t version = kVersion;
    MessageType type = MessageType::Request;
    MessageId id = MessageId::KeepAlive;
    std::uint8_t status = 0;
    std::uint16_t sequence = 0;
    std::uint16_t byteCount = kHeaderSize;  // set by Encode from the body

    bool operator==(const Header&) const = default;
};

struct Message {
    Header header;
    Bytes body;

    bool operator==(const Message&) const = default;
};

enum class IpError : std::uint8_t {
    Truncated,          // fewer than 8 bytes, or fewer bytes than the byte count says
    ByteCountTooSmall,  // byte count below the header's own 8 bytes
    ByteCountTooLarge,  // byte count above kMaxMessageSize
    LengthMismatch,     // a datagram longer than its byte count says
    UnknownMessageType,
    UnknownMessageId,
    TooFewDataBytes,    // a session-initiate body shorter than 5 bytes
    BadMasterType,      // a master type other than 0 or 1
};
std::string_view ToString(IpError e);

bool KnownMessageType(std::uint8_t t);
bool KnownMessageId(std::uint8_t id);

// The 8 header bytes of a message whose body has `bodySize` bytes (the
// header's own byte count is ignored). Throws std::invalid_argument when the
// whole message would exceed 65535 bytes.
Bytes EncodeHeader(const Header& h, std::size_t bodySize);
// The whole message, the byte count computed from the body.
Bytes Encode(const Message& m);

// The header at the start of `bytes`. Checks only what framing needs: 8
// bytes present, byte count neither below 8 nor above kMaxMessageSize. Type
// and id may be values this version does not know.
Expected<Header, IpError> DecodeHeader(std::span<const std::uint8_t> bytes);
// Exactly one message (a datagram, or one split from a TCP stream): the span
// length must equal the byte count, and type and id must be known.
Expected<Message, IpError> DecodeMessage(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Bodies

struct SessionInitiate {
    MasterType master = MasterType::Primary;
    std::uint32_t inactivityMs = 0;
    bool operator==(const SessionInitiate&) const = default;
};
Bytes EncodeSessionInitiate(const SessionInitiate& s);
// Bytes after the fifth are ignored.
Expected<SessionInitiate, IpError> DecodeSessionInitiate(std::span<const std::uint8_t> body);

// Builders. A request has status 0; a response echoes the request's id and
// sequence number.
Message MakeRequest(MessageId id, std::uint16_t sequence, Bytes body = {});
Message MakeSessionInitiate(std::uint16_t sequence, const SessionInitiate& s);
Message MakePdu(std::uint16_t sequence, const Frame& frame, MessageType type = MessageType::Request);
Message MakeResponse(const Header& request, std::uint8_t status, Bytes body = {},
                     MessageType type = MessageType::Response);

// The HART frame a token-passing PDU carries (any other message: FrameError::Empty).
Expected<Frame, FrameError> DecodePduFrame(const Message& m);

// ---------------------------------------------------------------------------
// TCP stream

struct SplitResult {
    std::vector<std::span<const std::uint8_t>> messages;  // complete messages, in order
    std::size_t consumed = 0;                             // bytes they take
    bool failed = false;  // a header with a byte count that cannot be: the stream cannot be resynchronised
    IpError error = IpError::Truncated;  // why, when failed
};
// Splits the start of a TCP stream into messages by their byte counts. What
// is left after `consumed` is an incomplete message (or, when failed, the
// bad header).
SplitResult SplitStream(std::span<const std::uint8_t> stream);

// Collects a TCP stream and yields whole messages. Holds at most one
// incomplete message. After a bad byte count it fails for good (the
// connection must be dropped).
class StreamSplitter {
public:
    // Appends bytes; returns false once the stream has failed.
    bool Feed(std::span<const std::uint8_t> bytes);
    // The complete messages split so far (each a whole message, header first).
    std::vector<Bytes> Take();
    bool Failed() const { return failed_; }
    IpError Error() const { return error_; }
    std::size_t Pending() const { return buf_.size(); }

private:
    Bytes buf_;
    std::vector<Bytes> ready_;
    bool failed_ = false;
    IpError error_ = IpError::Truncated;
};

// One line for a log: type, id, status, sequence, byte count.
std::string Describe(const Header& h);

}  // namespace kvx::hart::ip
