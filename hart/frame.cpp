/*
 * Turns HART frames into wire bytes and back, and finds frames in a noisy byte stream. Encode and
 * DecodeFramePrefix are the two halves of the codec: DecodeFrame adds the demand that nothing
 * follows the frame, and FrameReceiver runs DecodeFramePrefix on each candidate it has gathered
 * byte by byte. MakeReply and MakeCommErrorReply build answers from a request, and
 * IdentityFromCommand0 reads a reply through ParseReplyStatus and ReplyPayload. Encoding reports
 * bad input by throwing, decoding by an error value. Only FrameReceiver keeps state between calls.
 */
#include "hart/frame.hpp"

#include <cstdio>
#include <stdexcept>

namespace kvx::hart {

namespace {

constexpr std::uint8_t kLongBit = 0x80;
constexpr std::uint8_t kTypeMask = 0x07;
constexpr std::uint8_t kMasterBit = 0x80;
constexpr std::uint8_t kBurstBit = 0x40;

bool KnownType(std::uint8_t t) {
    return t == static_cast<std::uint8_t>(FrameType::Stx) || t == static_cast<std::uint8_t>(FrameType::Ack) ||
           t == static_cast<std::uint8_t>(FrameType::Back);
}

// A delimiter we accept: a known frame type and no other bits than the long
// bit (the bits between carry nothing on this link).
bool ValidDelimiter(std::uint8_t d) { return (d & 0x78) == 0 && KnownType(d & kTypeMask); }

std::size_t AddressSize(std::uint8_t delimiter) { return (delimiter & kLongBit) ? 5 : 1; }

bool IsReplyType(FrameType t) { return t == FrameType::Ack || t == FrameType::Back; }

}  // namespace

// ---------------------------------------------------------------------------
// Address

Address Address::Polling(std::uint8_t polling, bool primary) {
    Address a;
    a.isLong = false;
    a.primaryMaster = primary;
    a.pollingAddress = polling;
    return a;
}

// Cuts the manufacturer to 6 bits and the device id to 24, so an address built here passes the
// long-form range checks in Encode. Two manufacturer codes 64 apart, such as 0x26 and 0x66, give
// the same address.
Address Address::Unique(std::uint8_t manufacturer, std::uint8_t deviceType, std::uint32_t deviceId, bool primary) {
    Address a;
    a.isLong = true;
    a.primaryMaster = primary;
    a.manufacturer = static_cast<std::uint8_t>(manufacturer & 0x3F);
    a.deviceType = deviceType;
    a.deviceId = deviceId & 0xFFFFFFu;
    return a;
}

Address Address::Broadcast(bool primary) { return Unique(0, 0, 0, primary); }

bool Address::IsBroadcast() const { return isLong && manufacturer == 0 && deviceType == 0 && deviceId == 0; }

bool Address::SameDevice(const Address& o) const {
    if (isLong != o.isLong) return false;
    if (!isLong) return pollingAddress == o.pollingAddress;
    return manufacturer == o.manufacturer && deviceType == o.deviceType && deviceId == o.deviceId;
}

// ---------------------------------------------------------------------------
// Encoding

std::uint8_t CheckByte(std::span<const std::uint8_t> bytes) {
    std::uint8_t x = 0;
    for (auto b : bytes) x ^= b;
    return x;
}

// An exception discards the local buffer, so a caller gets a whole frame or none. Polling address
// 0, primary master, STX, command 0 and no data gives 02 80 00 00 82.
Bytes Encode(const Frame& f, std::size_t preambles) {
    const auto type = static_cast<std::uint8_t>(f.type);
    if (!KnownType(type)) throw std::invalid_argument("HART frame: unknown frame type");
    if (f.data.size() > kMaxDataBytes) throw std::invalid_argument("HART frame: more than 255 data bytes");
    const Address& a = f.address;
    const std::uint8_t bits =
        static_cast<std::uint8_t>((a.primaryMaster ? kMasterBit : 0) | (a.burstMode ? kBurstBit : 0));
    Bytes out;
    out.reserve(preambles + kMaxFrameBytes);
    out.insert(out.end(), preambles, 0xFF);
    // Marks where the delimiter goes. The check byte must cover the bytes from here on and leave
    // the preambles out, since an odd number of 0xFF bytes would invert it.
    const std::size_t start = out.size();
    if (a.isLong) {
        // Address fields can be set directly, past the masking in Unique. A code above 63 would
        // spill into the burst and master bits: 0x66 would go out as 0x26 with burst set.
        if (a.manufacturer > 0x3F) throw std::invalid_argument("HART frame: manufacturer code above 63 in an address");
        if (a.deviceId > 0xFFFFFFu) throw std::invalid_argument("HART frame: device id above 24 bits");
        out.push_back(static_cast<std::uint8_t>(kLongBit | type));
        out.push_back(static_cast<std::uint8_t>(bits | a.manufacturer));
        out.push_back(a.deviceType);
        out.push_back(static_cast<std::uint8_t>(a.deviceId >> 16));
        out.push_back(static_cast<std::uint8_t>(a.deviceId >> 8));
        out.push_back(static_cast<std::uint8_t>(a.deviceId));
    } else {
        if (a.pollingAddress > 0x3F) throw std::invalid_argument("HART frame: polling address above 63");
        out.push_back(type);
        out.push_back(static_cast<std::uint8_t>(bits | a.pollingAddress));
    }
    out.push_back(f.command);
    out.push_back(static_cast<std::uint8_t>(f.data.size()));
    out.insert(out.end(), f.data.begin(), f.data.end());
    out.push_back(CheckByte(std::span(out).subspan(start)));
    return out;
}

// ---------------------------------------------------------------------------
// Decoding

std::string_view ToString(FrameError e) {
    switch (e) {
        case FrameError::Empty: return "no bytes";
        case FrameError::BadDelimiter: return "bad delimiter";
        case FrameError::Truncated: return "truncated frame";
        case FrameError::ByteCountExceeds: return "byte count exceeds the bytes received";
        case FrameError::BadCheckByte: return "bad check byte";
        case FrameError::TrailingBytes: return "bytes after the check byte";
        case FrameError::MissingStatusBytes: return "reply without response-code and status bytes";
    }
    return "unknown frame error";
}

// Each length check comes before the reads that depend on it: the delimiter fixes the address
// size, that fixes where the byte count sits, and the count fixes the total.
Expected<DecodedFrame, FrameError> DecodeFramePrefix(std::span<const std::uint8_t> b) {
    if (b.empty()) return Fail(FrameError::Empty);
    const std::uint8_t delimiter = b[0];
    if (!ValidDelimiter(delimiter)) return Fail(FrameError::BadDelimiter);
    const std::size_t addrSize = AddressSize(delimiter);
    const std::size_t header = 1 + addrSize + 2;  // delimiter, address, command, byte count
    if (b.size() < header) return Fail(FrameError::Truncated);
    const std::size_t count = b[header - 1];
    // A short reply with count 2 has header 4 and total 7; the largest long frame has 8 + 255 + 1
    // = 264, which is kMaxFrameBytes.
    const std::size_t total = header + count + 1;
    if (b.size() < total) return Fail(FrameError::ByteCountExceeds);
    if (CheckByte(b.first(total - 1)) != b[total - 1]) return Fail(FrameError::BadCheckByte);

    DecodedFrame d;
    Frame& f = d.frame;
    f.type = static_cast<FrameType>(delimiter & kTypeMask);
    Address& a = f.address;
    a.isLong = addrSize == 5;
    a.primaryMaster = (b[1] & kMasterBit) != 0;
    a.burstMode = (b[1] & kBurstBit) != 0;
    if (a.isLong) {
        a.manufacturer = static_cast<std::uint8_t>(b[1] & 0x3F);
        a.deviceType = b[2];
        a.deviceId = (std::uint32_t{b[3]} << 16) | (std::uint32_t{b[4]} << 8) | b[5];
    } else {
        a.pollingAddress = static_cast<std::uint8_t>(b[1] & 0x3F);
    }
    f.command = b[header - 2];
    f.data.assign(b.begin() + static_cast<std::ptrdiff_t>(header),
                  b.begin() + static_cast<std::ptrdiff_t>(header + count));
    // Tested after the check byte, so damaged bytes are reported as BadCheckByte and this error
    // means a reply that matched its check byte but is too short. Code that gets a decoded ACK or
    // BACK can rely on two data bytes.
    if (IsReplyType(f.type) && f.data.size() < 2) return Fail(FrameError::MissingStatusBytes);
    d.size = total;
    return d;
}

Expected<Frame, FrameError> DecodeFrame(std::span<const std::uint8_t> bytes) {
    auto d = DecodeFramePrefix(bytes);
    if (!d) return Fail(d.error());
    if (d->size != bytes.size()) return Fail(FrameError::TrailingBytes);
    return std::move(d->frame);
}

std::span<const std::uint8_t> StripPreambles(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0xFF) ++i;
    return bytes.subspan(i);
}

// ---------------------------------------------------------------------------
// Reply data

Expected<ReplyStatus, FrameError> ParseReplyStatus(std::span<const std::uint8_t> data) {
    if (data.size() < 2) return Fail(FrameError::MissingStatusBytes);
    ReplyStatus s;
    // Bit 7 decides which of the two fields is filled; the other keeps its 0. Byte 0x88 gives
    // commErrorFlags 0x08, the check-byte flag, while 0x40 gives response code 64.
    if (data[0] & comm_error::kFlag) {
        s.communicationError = true;
        s.commErrorFlags = static_cast<std::uint8_t>(data[0] & 0x7F);
    } else {
        s.responseCode = data[0];
    }
    s.deviceStatus = data[1];
    return s;
}

// The span points into reply.data, so it is valid only while that vector lives unchanged. A reply
// with status bytes and nothing more also gives an empty span.
std::span<const std::uint8_t> ReplyPayload(const Frame& reply) {
    if (reply.data.size() < 2 || (reply.data[0] & comm_error::kFlag)) return {};
    return std::span(reply.data).subspan(2);
}

Frame MakeReply(const Frame& request, std::uint8_t responseCode, std::uint8_t deviceStatus,
                std::span<const std::uint8_t> payload) {
    if (payload.size() > kMaxDataBytes - 2) throw std::invalid_argument("HART reply: more than 253 payload bytes");
    if (responseCode & comm_error::kFlag)
        throw std::invalid_argument("HART reply: response codes stop at 127 (bit 7 marks a communication error)");
    Frame r;
    r.type = FrameType::Ack;
    r.address = request.address;
    // The copied address keeps the master bit, so the answer names the master that asked. The
    // burst bit describes the field device, so the request's value is not carried over.
    r.address.burstMode = false;
    r.command = request.command;
    r.data.reserve(2 + payload.size());
    r.data.push_back(responseCode);
    r.data.push_back(deviceStatus);
    r.data.insert(r.data.end(), payload.begin(), payload.end());
    return r;
}

Frame MakeCommErrorReply(const Frame& request, std::uint8_t flags, std::uint8_t deviceStatus) {
    Frame r;
    r.type = FrameType::Ack;
    r.address = request.address;
    r.address.burstMode = false;
    r.command = request.command;
    r.data = {static_cast<std::uint8_t>(comm_error::kFlag | flags), deviceStatus};
    return r;
}

Address Identity::UniqueAddress(bool primary) const {
    // Uses the raw address bytes rather than manufacturer and deviceType, because from revision 7
    // on those hold 16-bit codes that are not the address bytes.
    return Address::Unique(static_cast<std::uint8_t>(addressHigh & 0x3F), addressLow, deviceId, primary);
}

std::string_view ToString(IdentityError e) {
    switch (e) {
        case IdentityError::NotAReply: return "not a command-0 reply";
        case IdentityError::MissingStatusBytes: return "reply without response-code and status bytes";
        case IdentityError::CommunicationError: return "communication error reported by the instrument";
        case IdentityError::TooFewDataBytes: return "command-0 reply with fewer than 12 data bytes";
        case IdentityError::TooShortForRevision:
            return "command-0 reply of universal revision 7 or later without its manufacturer and distributor codes "
                   "(bytes 17-20)";
    }
    return "unknown identity error";
}

Expected<Identity, IdentityError> IdentityFromCommand0(const Frame& reply) {
    if (reply.type != FrameType::Ack || reply.command != 0) return Fail(IdentityError::NotAReply);
    auto status = ParseReplyStatus(reply.data);
    if (!status) return Fail(IdentityError::MissingStatusBytes);
    // Has to come before the size check: ReplyPayload is empty for a communication error, which
    // would then be reported as TooFewDataBytes.
    if (status->communicationError) return Fail(IdentityError::CommunicationError);
    const auto p = ReplyPayload(reply);
    if (p.size() < 12) return Fail(IdentityError::TooFewDataBytes);
    Identity id;
    id.universalRevision = p[4];
    id.addressHigh = p[1];
    id.addressLow = p[2];
    id.expandedDeviceType = static_cast<std::uint16_t>((p[1] << 8) | p[2]);
    // Expanded() reads universalRevision, so that field must be set before this test. Payload
    // bytes 1-2 of 26 3C give manufacturer 0x26 and type 0x3C before revision 7, and the single
    // type 0x263C from then on.
    if (id.Expanded()) {
        if (p.size() < 21) return Fail(IdentityError::TooShortForRevision);
        id.deviceType = id.expandedDeviceType;
        id.manufacturer = static_cast<std::uint16_t>((p[17] << 8) | p[18]);
        id.distributor = static_cast<std::uint16_t>((p[19] << 8) | p[20]);
    } else {
        id.manufacturer = p[1];
        id.deviceType = p[2];
    }
    id.preambles = p[3];
    id.deviceId = (std::uint32_t{p[9]} << 16) | (std::uint32_t{p[10]} << 8) | p[11];
    return id;
}

// ---------------------------------------------------------------------------
// FrameReceiver

FrameReceiver::FrameReceiver(std::size_t minPreambles) : minPreambles_(minPreambles == 0 ? 1 : minPreambles) {}

// buf_ and ffRun_ carry over between calls, so a frame or its preambles may be split across any
// number of Feed calls. replay is used up before the function returns. Each broken frame puts back
// fewer bytes than it took, which is why rescanning ends.
void FrameReceiver::Feed(std::span<const std::uint8_t> bytes) {
    // Bytes come from `replay` first (what a broken frame gave back: every
    // byte after its delimiter, which may hold the next frame), then from the
    // input. `replay` never holds more than one frame's worth.
    Bytes replay;
    std::size_t replayPos = 0;
    std::size_t pos = 0;
    for (;;) {
        std::uint8_t b;
        if (replayPos < replay.size()) {
            b = replay[replayPos++];
        } else if (pos < bytes.size()) {
            b = bytes[pos++];
        } else {
            break;
        }
        if (buf_.empty()) {
            // Hunting.
            if (b == 0xFF) {
                ++ffRun_;
                continue;
            }
            // 0xFF itself is never a valid delimiter, so preambles and delimiter cannot be
            // confused. The constructor keeps minPreambles_ at 1 or more, so a delimiter right
            // after noise is not accepted.
            if (ffRun_ >= minPreambles_ && ValidDelimiter(b)) {
                buf_.push_back(b);
                ffRun_ = 0;
                continue;
            }
            // The run of 0xFF led to no frame and counts as skipped together with this byte: FF FF
            // FF 41 adds 4. Preambles of a delimiter that was accepted are not counted.
            skipped_ += ffRun_ + 1;
            ffRun_ = 0;
            continue;
        }
        buf_.push_back(b);
        const std::size_t header = 1 + AddressSize(buf_[0]) + 2;
        if (buf_.size() < header) continue;
        const std::size_t total = header + buf_[header - 1] + 1;
        if (buf_.size() < total) continue;
        // Bytes arrive singly, so buf_ is now exactly one frame long and starts with a valid
        // delimiter. What can still fail is the check byte or a reply without its status bytes,
        // and both count as broken.
        auto d = DecodeFramePrefix(buf_);
        if (d) {
            ready_.push_back(std::move(d->frame));
            ++received_;
            buf_.clear();
            continue;
        }
        // Broken: skip its delimiter and look at the rest again.
        ++broken_;
        ++skipped_;
        Bytes rest(buf_.begin() + 1, buf_.end());
        // Bytes of the old replay that were not yet read follow the broken frame's, which keeps
        // arrival order. Dropping them would lose a frame that sits behind the broken one.
        rest.insert(rest.end(), replay.begin() + static_cast<std::ptrdiff_t>(replayPos), replay.end());
        replay = std::move(rest);
        replayPos = 0;
        buf_.clear();
    }
}

std::optional<Frame> FrameReceiver::Next() {
    if (readyPos_ >= ready_.size()) {
        ready_.clear();
        readyPos_ = 0;
        return std::nullopt;
    }
    Frame f = std::move(ready_[readyPos_++]);
    if (readyPos_ >= ready_.size()) {
        ready_.clear();
        readyPos_ = 0;
    }
    return f;
}

bool FrameReceiver::InFrame() const { return !buf_.empty(); }

// Completed frames stay in ready_ and can still be fetched. Clearing ffRun_ means preambles before
// the gap do not count towards a frame after it.
void FrameReceiver::Reset() {
    skipped_ += buf_.size();
    buf_.clear();
    ffRun_ = 0;
}

std::vector<Frame> ExtractFrames(std::span<const std::uint8_t> stream, std::size_t minPreambles) {
    FrameReceiver r(minPreambles);
    r.Feed(stream);
    std::vector<Frame> out;
    while (auto f = r.Next()) out.push_back(std::move(*f));
    return out;
}

// ---------------------------------------------------------------------------
// Text

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s.push_back(' ');
        s.push_back(kHex[bytes[i] >> 4]);
        s.push_back(kHex[bytes[i] & 0x0F]);
    }
    return s;
}

std::string ToString(const Address& a) {
    char buf[64];
    if (a.isLong) {
        std::snprintf(buf, sizeof buf, "%02X:%02X:%06X", static_cast<unsigned>(a.manufacturer),
                      static_cast<unsigned>(a.deviceType), static_cast<unsigned>(a.deviceId & 0xFFFFFFu));
    } else {
        std::snprintf(buf, sizeof buf, "poll %u", static_cast<unsigned>(a.pollingAddress));
    }
    std::string s = buf;
    s += a.primaryMaster ? " primary" : " secondary";
    if (a.burstMode) s += " burst";
    return s;
}

// A request with no data reads "STX [poll 0 primary] cmd 0 bc 0". A reply's data hex includes its
// two status bytes, so they show up both decoded and raw.
std::string Describe(const Frame& f) {
    std::string s;
    switch (f.type) {
        case FrameType::Stx: s = "STX"; break;
        case FrameType::Ack: s = "ACK"; break;
        case FrameType::Back: s = "BACK"; break;
        default: s = "type " + std::to_string(static_cast<unsigned>(f.type)); break;
    }
    s += " [" + ToString(f.address) + "] cmd " + std::to_string(f.command) + " bc " + std::to_string(f.data.size());
    if (f.type != FrameType::Stx) {
        if (auto st = ParseReplyStatus(f.data)) {
            char buf[64];
            if (st->communicationError)
                std::snprintf(buf, sizeof buf, " comm-error 0x%02X status 0x%02X",
                              static_cast<unsigned>(st->commErrorFlags), static_cast<unsigned>(st->deviceStatus));
            else
                std::snprintf(buf, sizeof buf, " rc %u status 0x%02X", static_cast<unsigned>(st->responseCode),
                              static_cast<unsigned>(st->deviceStatus));
            s += buf;
        }
    }
    if (!f.data.empty()) s += " data " + HexBytes(f.data);
    return s;
}

}  // namespace kvx::hart
