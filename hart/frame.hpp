// HART frames of the token-passing data link, as they travel on a modem line
// (with preambles) and inside a HART-IP token-passing PDU (without):
//
//   preambles  delimiter  address  command  byte count  data...  check byte
//   0xFF x n   1 byte     1 or 5   1 byte   1 byte      0-255    1 byte
//
// Delimiter: bit 7 set = long (5-byte) address; low bits = frame type
// (2 STX master to slave, 6 ACK slave to master, 1 BACK burst).
// Short address: bit 7 master (1 primary), bit 6 burst mode, low bits the
// polling address. Long address: byte 0 = master | burst | low 6 bits of the
// manufacturer code, byte 1 device type, bytes 2-4 device id.
// Check byte: XOR of every byte from the delimiter through the last data byte.
// A reply's data begins with the response-code byte and the device-status
// byte; a set bit 7 in byte 0 makes it a communication-error summary instead.
//
// The decoders are free functions over byte spans: they read nothing they
// have not checked the length of, and they never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hart/result.hpp"

namespace kvx::hart {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kMaxDataBytes = 255;
inline constexpr std::size_t kMinPreambles = 5;        // what a sender puts on a modem line
inline constexpr std::size_t kMinReceivePreambles = 2;  // what a receiver insists on before a delimiter
// Delimiter + long address + command + byte count + 255 data + check byte.
inline constexpr std::size_t kMaxFrameBytes = 1 + 5 + 1 + 1 + kMaxDataBytes + 1;

enum class FrameType : std::uint8_t {
    Back = 1,  // burst frame, slave to master, unsolicited
    Stx = 2,   // request, master to slave
    Ack = 6,   // reply, slave to master
};

// The address field. Short form: a polling address (only command 0 is sent to
// one). Long form: the 38-bit unique address taken from a command-0 reply.
struct Address {
    bool isLong = false;
    bool primaryMaster = true;  // master bit: 1 primary, 0 secondary
    bool burstMode = false;     // burst bit: the field device is in burst mode (replies)
    std::uint8_t pollingAddress = 0;  // short form: 0-63 (HART 5 instruments use 0-15)
    std::uint8_t manufacturer = 0;    // long form: low 6 bits of the manufacturer code
    std::uint8_t deviceType = 0;      // long form
    std::uint32_t deviceId = 0;       // long form: 24 bits

    static Address Polling(std::uint8_t polling, bool primary = true);
    static Address Unique(std::uint8_t manufacturer, std::uint8_t deviceType, std::uint32_t deviceId,
                          bool primary = true);
    // All-zero long address with the master bit: only for command 11.
    static Address Broadcast(bool primary = true);

    bool IsBroadcast() const;
    // Same device: form and polling address or unique address; master and
    // burst bits are not compared.
    bool SameDevice(const Address& other) const;
    bool operator==(const Address&) const = default;
};

struct Frame {
    FrameType type = FrameType::Stx;
    Address address;
    std::uint8_t command = 0;
    Bytes data;  // 0-255 bytes; in a reply it begins with the two status bytes

    bool operator==(const Frame&) const = default;
};

// The wire bytes of a frame: `preambles` bytes 0xFF (0 for HART-IP), then
// delimiter through check byte. Throws std::invalid_argument for a frame no
// wire can carry (more than 255 data bytes, a polling address above 63, a
// manufacturer code above 63, a device id above 24 bits, an unknown type).
Bytes Encode(const Frame& frame, std::size_t preambles = 0);

// XOR of the bytes.
std::uint8_t CheckByte(std::span<const std::uint8_t> bytes);

enum class FrameError : std::uint8_t {
    Empty,              // no bytes at all
    BadDelimiter,       // the first byte is no delimiter (unknown frame type)
    Truncated,          // the bytes end inside the address, command or byte count
    ByteCountExceeds,   // the byte count claims more data (and check byte) than there are bytes
    BadCheckByte,       // the check byte does not match
    TrailingBytes,      // bytes follow the check byte where one frame was expected
    MissingStatusBytes, // a reply (ACK/BACK) whose data has no response-code and status bytes
};
std::string_view ToString(FrameError e);

struct DecodedFrame {
    Frame frame;
    std::size_t size = 0;  // bytes taken, delimiter through check byte
};

// Decodes one frame at the start of `bytes` (the delimiter first, no
// preambles); bytes after the check byte are left alone.
Expected<DecodedFrame, FrameError> DecodeFramePrefix(std::span<const std::uint8_t> bytes);
// Decodes exactly one frame: the whole span, delimiter through check byte.
Expected<Frame, FrameError> DecodeFrame(std::span<const std::uint8_t> bytes);
// The span without its leading 0xFF bytes.
std::span<const std::uint8_t> StripPreambles(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------
// Reply data

namespace response_code {
inline constexpr std::uint8_t kSuccess = 0;
inline constexpr std::uint8_t kUndefined = 1;
inline constexpr std::uint8_t kInvalidSelection = 2;
inline constexpr std::uint8_t kParameterTooLarge = 3;
inline constexpr std::uint8_t kParameterTooSmall = 4;
inline constexpr std::uint8_t kTooFewDataBytes = 5;
inline constexpr std::uint8_t kDeviceSpecificError = 6;
inline constexpr std::uint8_t kWriteProtected = 7;
inline constexpr std::uint8_t kAccessRestricted = 16;
inline constexpr std::uint8_t kBusy = 32;
inline constexpr std::uint8_t kCommandNotImplemented = 64;
}  // namespace response_code

// Communication-error summary bits of reply byte 0 (bit 7 set).
namespace comm_error {
inline constexpr std::uint8_t kFlag = 0x80;
inline constexpr std::uint8_t kParity = 0x40;
inline constexpr std::uint8_t kOverrun = 0x20;
inline constexpr std::uint8_t kFraming = 0x10;
inline constexpr std::uint8_t kCheckByte = 0x08;
inline constexpr std::uint8_t kBufferOverflow = 0x02;
}  // namespace comm_error

namespace device_status {
inline constexpr std::uint8_t kMalfunction = 0x80;
inline constexpr std::uint8_t kConfigurationChanged = 0x40;
inline constexpr std::uint8_t kColdStart = 0x20;
inline constexpr std::uint8_t kMoreStatusAvailable = 0x10;
inline constexpr std::uint8_t kLoopCurrentFixed = 0x08;
inline constexpr std::uint8_t kLoopCurrentSaturated = 0x04;
inline constexpr std::uint8_t kNonPrimaryOutOfLimits = 0x02;
inline constexpr std::uint8_t kPrimaryOutOfLimits = 0x01;
}  // namespace device_status

// The first two bytes of a reply's data.
struct ReplyStatus {
    bool communicationError = false;
    std::uint8_t responseCode = 0;    // meaningful when !communicationError
    std::uint8_t commErrorFlags = 0;  // summary bits (without bit 7) when communicationError
    std::uint8_t deviceStatus = 0;
};

// Fails with MissingStatusBytes when the data has fewer than two bytes.
Expected<ReplyStatus, FrameError> ParseReplyStatus(std::span<const std::uint8_t> data);
// The command's data of a reply: what follows the two status bytes (empty
// when there are fewer, or for a communication-error reply).
std::span<const std::uint8_t> ReplyPayload(const Frame& reply);

// The ACK frame answering `request`: same address and command, the response
// code, the device status and the payload (at most 253 bytes).
Frame MakeReply(const Frame& request, std::uint8_t responseCode, std::uint8_t deviceStatus,
                std::span<const std::uint8_t> payload = {});
// The ACK frame reporting that `request` arrived damaged: byte 0 is
// 0x80 | flags, byte 1 the device status, no data.
Frame MakeCommErrorReply(const Frame& request, std::uint8_t flags, std::uint8_t deviceStatus);

// What the host takes from a command-0 reply. Byte 4 of the payload is the
// universal revision the instrument speaks, and it decides how bytes 1 and 2
// read:
//  - before revision 7, byte 1 is the manufacturer code and byte 2 the device
//    type;
//  - from revision 7 on, bytes 1-2 are the 16-bit expanded device type, the
//    manufacturer code is the 16-bit value in bytes 17-18 and the private-label
//    distributor code the one in bytes 19-20.
// Either way the long address carries bytes 1 and 2 (the low 6 bits of the
// first), bytes 9-11 are the device id and byte 3 the number of preambles
// the instrument wants.
struct Identity {
    std::uint16_t manufacturer = 0;        // the manufacturer code
    std::uint16_t deviceType = 0;          // as a description declares it: byte 2, or the expanded device type
    std::uint16_t expandedDeviceType = 0;  // bytes 1-2 (before revision 7 these are manufacturer and type)
    std::optional<std::uint16_t> distributor;  // revision 7 on: the private-label distributor code
    std::uint8_t universalRevision = 0;
    std::uint8_t addressHigh = 0, addressLow = 0;  // bytes 1 and 2, as the long address takes them
    std::uint32_t deviceId = 0;
    std::uint8_t preambles = 0;
    bool Expanded() const { return universalRevision >= 7; }
    Address UniqueAddress(bool primary = true) const;
};
enum class IdentityError : std::uint8_t {
    NotAReply,           // not an ACK frame for command 0
    MissingStatusBytes,  // fewer than two data bytes
    CommunicationError,  // the reply is a communication-error summary
    TooFewDataBytes,     // fewer than 12 bytes after the status bytes
    TooShortForRevision, // revision 7 or later without bytes 17-20 (manufacturer and distributor codes)
};
std::string_view ToString(IdentityError e);
// The response code is the caller's to judge; only the bytes are checked here.
Expected<Identity, IdentityError> IdentityFromCommand0(const Frame& reply);

// ---------------------------------------------------------------------------
// Receiving from a byte stream (a modem line)

// Hunts a byte stream for frames: at least `minPreambles` 0xFF bytes in a
// row, a delimiter, then a frame whose check byte matches. Line noise, other
// bytes and broken frames are skipped; a broken frame's bytes are searched
// again, since a frame cut short can hide the next one's preambles. Holds at
// most one frame's worth of bytes.
class FrameReceiver {
public:
    explicit FrameReceiver(std::size_t minPreambles = kMinReceivePreambles);

    void Feed(std::span<const std::uint8_t> bytes);
    // The next complete frame, in arrival order.
    std::optional<Frame> Next();
    // A frame has begun (preambles and delimiter seen) but not ended.
    bool InFrame() const;
    // Drops a partly received frame (a gap on the line ends it).
    void Reset();

    std::size_t SkippedBytes() const { return skipped_; }        // bytes in no frame
    std::size_t BrokenFrames() const { return broken_; }         // frames with a bad check byte
    std::size_t FramesReceived() const { return received_; }

private:
    void Scan();
    std::size_t minPreambles_;
    Bytes buf_;               // from a delimiter on while in a frame; empty while hunting
    std::size_t ffRun_ = 0;   // 0xFF bytes in a row just seen while hunting
    std::vector<Frame> ready_;
    std::size_t readyPos_ = 0;
    std::size_t skipped_ = 0;
    std::size_t broken_ = 0;
    std::size_t received_ = 0;
};

// Every frame a FrameReceiver finds in `stream`.
std::vector<Frame> ExtractFrames(std::span<const std::uint8_t> stream,
                                 std::size_t minPreambles = kMinReceivePreambles);

// ---------------------------------------------------------------------------
// Text

std::string HexBytes(std::span<const std::uint8_t> bytes);  // "02 80 00"
std::string ToString(const Address& a);                      // "poll 0 P" / "26:3C:000123 P B"
// One line: type, address, command, byte count, data hex and, for a reply,
// the response code (or the communication-error bits) and device status.
std::string Describe(const Frame& frame);

}  // namespace kvx::hart
