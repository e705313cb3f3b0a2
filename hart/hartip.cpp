/*
 * Builds, parses and splits HART-IP messages: a fixed header whose byte count covers header and
 * body, followed by the body. DecodeHeader is the shared entry for input: DecodeMessage uses it on
 * one complete message, SplitStream to find message boundaries in a byte stream. StreamSplitter
 * keeps the unfinished tail between reads, and Take hands over raw messages whose type and id have
 * not been checked yet. A token-passing frame is wrapped by MakePdu and unwrapped by
 * DecodePduFrame.
 */
#include "hart/hartip.hpp"

#include <stdexcept>
#include <utility>

namespace kvx::hart::ip {

std::string_view ToString(IpError e) {
    switch (e) {
        case IpError::Truncated: return "truncated message";
        case IpError::ByteCountTooSmall: return "byte count below the header size";
        case IpError::ByteCountTooLarge: return "byte count too large";
        case IpError::LengthMismatch: return "message longer than its byte count";
        case IpError::UnknownMessageType: return "unknown message type";
        case IpError::UnknownMessageId: return "unknown message id";
        case IpError::TooFewDataBytes: return "too few data bytes";
        case IpError::BadMasterType: return "bad master type";
    }
    return "unknown HART-IP error";
}

bool KnownMessageType(std::uint8_t t) {
    return t == 0 || t == 1 || t == 2 || t == 3 || t == 15;
}

bool KnownMessageId(std::uint8_t id) { return id <= 3; }

// The count comes from bodySize and h.byteCount is ignored, so a stale header cannot send a wrong
// length. The header size is subtracted from 0xFFFF rather than added to bodySize, where the sum
// could wrap around for a huge size.
Bytes EncodeHeader(const Header& h, std::size_t bodySize) {
    if (bodySize > 0xFFFF - kHeaderSize) throw std::invalid_argument("HART-IP message over 65535 bytes");
    const auto count = static_cast<std::uint16_t>(kHeaderSize + bodySize);
    return {h.version,
            static_cast<std::uint8_t>(h.type),
            static_cast<std::uint8_t>(h.id),
            h.status,
            static_cast<std::uint8_t>(h.sequence >> 8),
            static_cast<std::uint8_t>(h.sequence),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count)};
}

Bytes Encode(const Message& m) {
    Bytes out = EncodeHeader(m.header, m.body.size());
    out.insert(out.end(), m.body.begin(), m.body.end());
    return out;
}

// Type and id are cast without a check; DecodeMessage judges them. SplitStream can therefore step
// over a message of an unknown kind, since only the byte count matters for finding the next one.
Expected<Header, IpError> DecodeHeader(std::span<const std::uint8_t> b) {
    if (b.size() < kHeaderSize) return Fail(IpError::Truncated);
    Header h;
    h.version = b[0];
    h.type = static_cast<MessageType>(b[1]);
    h.id = static_cast<MessageId>(b[2]);
    h.status = b[3];
    h.sequence = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    h.byteCount = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    // SplitStream advances by byteCount, so a count of 0 let through here would keep it at the
    // same position for ever.
    if (h.byteCount < kHeaderSize) return Fail(IpError::ByteCountTooSmall);
    if (h.byteCount > kMaxMessageSize) return Fail(IpError::ByteCountTooLarge);
    return h;
}

Expected<Message, IpError> DecodeMessage(std::span<const std::uint8_t> b) {
    auto h = DecodeHeader(b);
    if (!h) return Fail(h.error());
    if (b.size() < h->byteCount) return Fail(IpError::Truncated);
    if (b.size() > h->byteCount) return Fail(IpError::LengthMismatch);
    if (!KnownMessageType(static_cast<std::uint8_t>(h->type))) return Fail(IpError::UnknownMessageType);
    if (!KnownMessageId(static_cast<std::uint8_t>(h->id))) return Fail(IpError::UnknownMessageId);
    Message m;
    m.header = *h;
    m.body.assign(b.begin() + kHeaderSize, b.end());
    return m;
}

Bytes EncodeSessionInitiate(const SessionInitiate& s) {
    return {static_cast<std::uint8_t>(s.master), static_cast<std::uint8_t>(s.inactivityMs >> 24),
            static_cast<std::uint8_t>(s.inactivityMs >> 16), static_cast<std::uint8_t>(s.inactivityMs >> 8),
            static_cast<std::uint8_t>(s.inactivityMs)};
}

// Bytes beyond the fifth are ignored. Body 01 00 00 75 30 gives master type 1 and 0x7530 = 30000
// ms.
Expected<SessionInitiate, IpError> DecodeSessionInitiate(std::span<const std::uint8_t> body) {
    if (body.size() < 5) return Fail(IpError::TooFewDataBytes);
    if (body[0] > 1) return Fail(IpError::BadMasterType);
    SessionInitiate s;
    s.master = static_cast<MasterType>(body[0]);
    s.inactivityMs = (std::uint32_t{body[1]} << 24) | (std::uint32_t{body[2]} << 16) | (std::uint32_t{body[3]} << 8) |
                     std::uint32_t{body[4]};
    return s;
}

Message MakeRequest(MessageId id, std::uint16_t sequence, Bytes body) {
    Message m;
    m.header.type = MessageType::Request;
    m.header.id = id;
    m.header.status = 0;
    m.header.sequence = sequence;
    m.body = std::move(body);
    m.header.byteCount = static_cast<std::uint16_t>(kHeaderSize + m.body.size());
    return m;
}

Message MakeSessionInitiate(std::uint16_t sequence, const SessionInitiate& s) {
    return MakeRequest(MessageId::SessionInitiate, sequence, EncodeSessionInitiate(s));
}

Message MakePdu(std::uint16_t sequence, const Frame& frame, MessageType type) {
    // This Encode is the frame encoder of the enclosing namespace, found through its argument's
    // type; it throws std::invalid_argument for a frame it cannot express.
    Message m = MakeRequest(MessageId::TokenPassingPdu, sequence, Encode(frame, 0));
    m.header.type = type;
    return m;
}

// Copying id and sequence lets the client match the answer to its request; the version is our own,
// not the one the request carried.
Message MakeResponse(const Header& request, std::uint8_t st, Bytes body, MessageType type) {
    Message m;
    m.header.version = kVersion;
    m.header.type = type;
    m.header.id = request.id;
    m.header.status = st;
    m.header.sequence = request.sequence;
    m.body = std::move(body);
    m.header.byteCount = static_cast<std::uint16_t>(kHeaderSize + m.body.size());
    return m;
}

Expected<Frame, FrameError> DecodePduFrame(const Message& m) {
    if (m.header.id != MessageId::TokenPassingPdu) return Fail(FrameError::Empty);
    return DecodeFrame(m.body);
}

// The spans in messages point into stream. Messages ahead of a bad header are still returned, and
// consumed stops at the start of that header or of an incomplete last message.
SplitResult SplitStream(std::span<const std::uint8_t> stream) {
    SplitResult r;
    std::size_t pos = 0;
    while (stream.size() - pos >= kHeaderSize) {
        auto h = DecodeHeader(stream.subspan(pos));
        if (!h) {
            r.failed = true;
            r.error = h.error();
            break;
        }
        if (stream.size() - pos < h->byteCount) break;
        r.messages.push_back(stream.subspan(pos, h->byteCount));
        pos += h->byteCount;
    }
    r.consumed = pos;
    return r;
}

bool StreamSplitter::Feed(std::span<const std::uint8_t> bytes) {
    // A failure is permanent: after a bad byte count there is no telling where the next message
    // starts.
    if (failed_) return false;
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    const SplitResult r = SplitStream(buf_);
    // Copied before the erase below, because the spans in r point into buf_. On failure, messages
    // split off before the bad header still reach ready_.
    for (auto m : r.messages) ready_.emplace_back(m.begin(), m.end());
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
    if (r.failed) {
        failed_ = true;
        error_ = r.error;
        buf_.clear();
        return false;
    }
    return true;
}

std::vector<Bytes> StreamSplitter::Take() { return std::exchange(ready_, {}); }

std::string Describe(const Header& h) {
    std::string s;
    // Switches on the raw bytes so that a header from DecodeHeader with an unknown type or id
    // still prints its number.
    switch (static_cast<std::uint8_t>(h.type)) {
        case 0: s = "request"; break;
        case 1: s = "response"; break;
        case 2: s = "publish"; break;
        case 3: s = "error"; break;
        case 15: s = "NAK"; break;
        default: s = "type " + std::to_string(static_cast<unsigned>(h.type)); break;
    }
    switch (static_cast<std::uint8_t>(h.id)) {
        case 0: s += " session-initiate"; break;
        case 1: s += " session-close"; break;
        case 2: s += " keep-alive"; break;
        case 3: s += " token-passing-pdu"; break;
        default: s += " id " + std::to_string(static_cast<unsigned>(h.id)); break;
    }
    s += " status " + std::to_string(h.status) + " seq " + std::to_string(h.sequence) + " bc " +
         std::to_string(h.byteCount);
    if (h.version != kVersion) s += " version " + std::to_string(h.version);
    return s;
}

}  // namespace kvx::hart::ip
