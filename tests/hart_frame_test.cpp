// HART frames: real frames of a modem line both ways (encode and decode),
// broken and truncated ones, the reply helpers, the unique address from a
// command-0 reply, and the receiver that hunts a byte stream for frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hart/frame.hpp"
#include "hart/manufacturers.hpp"

namespace {

using kvx::hart::Address;
using kvx::hart::Bytes;
using kvx::hart::Frame;
using kvx::hart::FrameError;
using kvx::hart::FrameReceiver;
using kvx::hart::FrameType;
namespace hart = kvx::hart;

Bytes Preambles(std::size_t n) { return Bytes(n, 0xFF); }
// The first argument is taken by value, so the caller's bytes stay as they were and calls can be
// nested.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Nothing is checked here, which lets the tests build frames that Encode has to refuse.
Frame MakeFrame(FrameType type, Address a, std::uint8_t command, Bytes data) {
    Frame f;
    f.type = type;
    f.address = a;
    f.command = command;
    f.data = std::move(data);
    return f;
}

// On the wire this address is A6 3C 00 12 34 when the primary master speaks: 0x26 with the top bit
// set, the device type, then the id with its high byte first.
const Address kUnique = Address::Unique(0x26, 0x3C, 0x001234);

// A command-0 reply from polling address 0: response code 0, status 0, then
// 254, manufacturer 0x26, device type 0x3C, 5 preambles, revisions and flags,
// device id 00 12 34.
const Bytes kCommand0Payload = {0xFE, 0x26, 0x3C, 0x05, 0x05, 0x01, 0x02, 0x08, 0x00, 0x00, 0x12, 0x34};
// The two status bytes come first, so payload byte n is data[n + 2]. Tests that alter a reply
// depend on that offset. Two plus twelve bytes give the count 0x0E seen on the wire.
Frame Command0Reply() {
    Bytes d = {0x00, 0x00};
    d.insert(d.end(), kCommand0Payload.begin(), kCommand0Payload.end());
    return MakeFrame(FrameType::Ack, Address::Polling(0), 0, d);
}

// ---------------------------------------------------------------------------
// Known frames, both ways

struct KnownFrame {
    std::string name;
    Frame frame;
    // The number passed to Encode. The wire bytes below already include these preambles.
    std::size_t preambles;
    Bytes wire;
};
void PrintTo(const KnownFrame& c, std::ostream* os) { *os << c.name << " [" << hart::HexBytes(c.wire) << "]"; }

// Each wire image ends in the XOR of all bytes from the delimiter on. For the secondary master's
// command 0 that is 02 ^ 05 ^ 00 ^ 00 = 07. Bit 0x80 of the delimiter marks a long address, so
// 0x02 becomes 0x82 and 0x06 becomes 0x86.
std::vector<KnownFrame> KnownFrames() {
    Address burst = kUnique;
    // The first address byte carries two flags above the six manufacturer bits: 0x80 for the
    // primary master and 0x40 for burst mode. Clearing the first and setting the second turns 0xA6
    // into 0x66.
    burst.primaryMaster = false;
    burst.burstMode = true;
    return {
        {"Command0ToPollingAddress0", MakeFrame(FrameType::Stx, Address::Polling(0), 0, {}), 5,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x80, 0x00, 0x00, 0x82}},
        {"Command0FromSecondaryMasterToPollingAddress5", MakeFrame(FrameType::Stx, Address::Polling(5, false), 0, {}),
         0, {0x02, 0x05, 0x00, 0x00, 0x07}},
        {"Command0ShortFrameReply", Command0Reply(), 5,
         Cat(Preambles(5), {0x06, 0x80, 0x00, 0x0E, 0x00, 0x00, 0xFE, 0x26, 0x3C, 0x05, 0x05, 0x01, 0x02, 0x08, 0x00,
                            0x00, 0x12, 0x34, 0x41})},
        {"LongFrameWriteRequest", MakeFrame(FrameType::Stx, kUnique, 6, {0x03}), 5,
         Cat(Preambles(5), {0x82, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x01, 0x03, 0x3A})},
        {"LongFrameWriteReply", MakeFrame(FrameType::Ack, kUnique, 6, {0x00, 0x00, 0x03}), 0,
         {0x86, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x03, 0x00, 0x00, 0x03, 0x3C}},
        {"CommunicationErrorReply", MakeFrame(FrameType::Ack, kUnique, 6, {0x88, 0x00}), 0,
         {0x86, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x02, 0x88, 0x00, 0xB6}},
        {"BurstFrame", MakeFrame(FrameType::Back, burst, 1, {0x00, 0x00, 0x0C, 0x41, 0x20, 0x00, 0x00}), 0,
         {0x81, 0x66, 0x3C, 0x00, 0x12, 0x34, 0x01, 0x07, 0x00, 0x00, 0x0C, 0x41, 0x20, 0x00, 0x00, 0x96}},
    };
}

class KnownFrameTest : public testing::TestWithParam<KnownFrame> {};

TEST_P(KnownFrameTest, EncodesToItsWireBytes) {
    const auto& c = GetParam();
    // Compared as hex text, so a failure prints readable bytes.
    EXPECT_EQ(hart::HexBytes(hart::Encode(c.frame, c.preambles)), hart::HexBytes(c.wire));
}

TEST_P(KnownFrameTest, DecodesBackToTheFrame) {
    const auto& c = GetParam();
    // DecodeFrame expects the delimiter first and refuses a leading 0xFF, so the preambles have to
    // come off before it.
    auto f = hart::DecodeFrame(hart::StripPreambles(c.wire));
    ASSERT_TRUE(f) << hart::ToString(f.error());
    EXPECT_EQ(*f, c.frame) << hart::Describe(*f);
}

TEST_P(KnownFrameTest, IsFoundInAStreamOfNoise) {
    const auto& c = GetParam();
    // The receiver only accepts a delimiter after preambles, so cases stored without them get
    // three here.
    if (c.preambles == 0) {
        Bytes withPreambles = Cat(Preambles(3), c.wire);
        auto frames = hart::ExtractFrames(Cat(Cat({0x12, 0x02, 0x80, 0x00}, withPreambles), {0x55, 0xFF}));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.frame);
        return;
    }
    // The noise in front holds 02 80 00, which looks like the start of a short frame. With no
    // preambles before it, it must not be taken for one and swallow the real frame.
    auto frames = hart::ExtractFrames(Cat(Cat({0x12, 0x02, 0x80, 0x00}, c.wire), {0x55, 0xFF}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], c.frame);
}

INSTANTIATE_TEST_SUITE_P(Frames, KnownFrameTest, testing::ValuesIn(KnownFrames()),
                         [](const testing::TestParamInfo<KnownFrame>& i) { return i.param.name; });

TEST(FrameCodec, LongestFrameRoundTrips) {
    // 255 is the most the one-byte count can state. With delimiter, five address bytes, command,
    // count and check byte the frame comes to 264 bytes, the value kMaxFrameBytes has to match.
    Frame f = MakeFrame(FrameType::Ack, kUnique, 0xFF, Bytes(255, 0xA5));
    const Bytes wire = hart::Encode(f, 0);
    EXPECT_EQ(wire.size(), hart::kMaxFrameBytes);
    auto back = hart::DecodeFrame(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
}

// Each value is the first one past what its field can hold, except the frame type, which is simply
// none of the known ones. Encode must throw, because cutting the value down would send a valid
// frame that means something else.
TEST(FrameCodec, RefusesFramesNoWireCarries) {
    EXPECT_THROW(hart::Encode(MakeFrame(FrameType::Stx, kUnique, 1, Bytes(256, 0))), std::invalid_argument);
    // A polling address has six bits, so 63 is the highest.
    EXPECT_THROW(hart::Encode(MakeFrame(FrameType::Stx, Address::Polling(64), 0, {})), std::invalid_argument);
    Address big = kUnique;
    // The device id has three bytes on the wire, and this needs a fourth.
    big.deviceId = 0x1000000;
    EXPECT_THROW(hart::Encode(MakeFrame(FrameType::Stx, big, 1, {})), std::invalid_argument);
    Address mfr = kUnique;
    // Bit 0x40 of that address byte is the burst flag, so this manufacturer would change the flag
    // instead of the code.
    mfr.manufacturer = 0x40;
    EXPECT_THROW(hart::Encode(MakeFrame(FrameType::Stx, mfr, 1, {})), std::invalid_argument);
    Frame odd = MakeFrame(FrameType::Stx, kUnique, 1, {});
    odd.type = static_cast<FrameType>(3);
    EXPECT_THROW(hart::Encode(odd), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Broken and truncated frames

struct BrokenFrame {
    std::string name;
    Bytes bytes;
    FrameError error;
    bool frameInside = false;  // a valid frame is still in there for a stream receiver
};
void PrintTo(const BrokenFrame& c, std::ostream* os) { *os << c.name << " [" << hart::HexBytes(c.bytes) << "]"; }

class BrokenFrameTest : public testing::TestWithParam<BrokenFrame> {};

TEST_P(BrokenFrameTest, IsRefusedWithItsReason) {
    const auto& c = GetParam();
    // DecodeFrame takes the whole buffer as one frame, so both missing and surplus bytes are
    // errors.
    auto f = hart::DecodeFrame(c.bytes);
    ASSERT_FALSE(f) << hart::Describe(*f);
    EXPECT_EQ(f.error(), c.error) << hart::ToString(f.error());
}

TEST_P(BrokenFrameTest, YieldsNothingFromAStreamButWhatIsWhole) {
    const auto& c = GetParam();
    // The same bytes may judge differently in a stream. An extra leading 0xFF is just one more
    // preamble, and a byte after the check byte is noise that follows a good frame.
    EXPECT_EQ(hart::ExtractFrames(Cat(Preambles(5), c.bytes)).size(), c.frameInside ? 1u : 0u);
}

// Where a case is about something else, its check byte is correct, so the reason reported can't be
// a bad check byte: 06 ^ 80 ^ 00 ^ 00 = 86 in the reply without status bytes. A frame that ends
// before its byte count is Truncated; once the count is there but data or the check byte is
// missing, the error is ByteCountExceeds. In the flipped bit case the data 02 would need 3B, not
// 3A.
INSTANTIATE_TEST_SUITE_P(
    Frames, BrokenFrameTest,
    testing::Values(
        BrokenFrame{"Empty", {}, FrameError::Empty},
        BrokenFrame{"PreambleAsDelimiter", {0xFF, 0x02, 0x80, 0x00, 0x00, 0x82}, FrameError::BadDelimiter, true},
        BrokenFrame{"UnknownFrameType", {0x03, 0x80, 0x00, 0x00, 0x83}, FrameError::BadDelimiter},
        BrokenFrame{"DelimiterWithStrayBits", {0x12, 0x80, 0x00, 0x00, 0x92}, FrameError::BadDelimiter},
        BrokenFrame{"OnlyDelimiterAndAddress", {0x02, 0x80}, FrameError::Truncated},
        BrokenFrame{"LongAddressCut", {0x82, 0xA6, 0x3C, 0x00}, FrameError::Truncated},
        BrokenFrame{"NoCheckByte", {0x02, 0x80, 0x00, 0x00}, FrameError::ByteCountExceeds},
        BrokenFrame{"ByteCountBeyondTheData", {0x82, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x05, 0x03, 0x3A},
                    FrameError::ByteCountExceeds},
        BrokenFrame{"WrongCheckByte", {0x02, 0x80, 0x00, 0x00, 0x83}, FrameError::BadCheckByte},
        BrokenFrame{"FlippedDataBit", {0x82, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x01, 0x02, 0x3A},
                    FrameError::BadCheckByte},
        BrokenFrame{"BytesAfterTheCheckByte", {0x02, 0x80, 0x00, 0x00, 0x82, 0x00}, FrameError::TrailingBytes, true},
        BrokenFrame{"ReplyWithoutStatusBytes", {0x06, 0x80, 0x00, 0x00, 0x86}, FrameError::MissingStatusBytes},
        BrokenFrame{"ReplyWithOneStatusByte", {0x06, 0x80, 0x00, 0x01, 0x00, 0x87}, FrameError::MissingStatusBytes}),
    [](const testing::TestParamInfo<BrokenFrame>& i) { return i.param.name; });

TEST(FrameCodec, PrefixDecodeLeavesWhatFollows) {
    // Two whole short frames of five bytes each, to polling addresses 0 and 1. DecodeFrame would
    // refuse this buffer for its trailing bytes; the prefix form reports the size used, so the
    // caller can step to the next frame.
    const Bytes two = {0x02, 0x80, 0x00, 0x00, 0x82, 0x02, 0x81, 0x00, 0x00, 0x83};
    auto d = hart::DecodeFramePrefix(two);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, 5u);
    auto second = hart::DecodeFrame(std::span(two).subspan(d->size));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->address.pollingAddress, 1);
}

// Every cut of a valid frame is refused, never read past.
TEST(FrameCodec, EveryTruncationIsRefused) {
    const Bytes wire = hart::Encode(Command0Reply(), 0);
    // Stops one short of the full size, since the whole frame is valid. Zero bytes is tried as
    // well.
    for (std::size_t n = 0; n < wire.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(hart::DecodeFrame(std::span(wire).first(n)));
    }
}

// ---------------------------------------------------------------------------
// Reply data

TEST(ReplyData, StatusBytesAndPayload) {
    // The top bit of the first byte decides how it is read. In 0x20 it is clear, so the byte is a
    // response code, here busy. The device status 0x41 is two flags, 0x40 and 0x01.
    auto s = hart::ParseReplyStatus(Bytes{0x20, 0x41, 0x07});
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->communicationError);
    EXPECT_EQ(s->responseCode, hart::response_code::kBusy);
    EXPECT_EQ(s->deviceStatus, hart::device_status::kConfigurationChanged | hart::device_status::kPrimaryOutOfLimits);

    // In 0xC8 the top bit is set, so the rest are error flags: 0x40 for parity and 0x08 for the
    // check byte. The top bit itself is not part of commErrorFlags.
    auto e = hart::ParseReplyStatus(Bytes{0xC8, 0x80});
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->communicationError);
    EXPECT_EQ(e->commErrorFlags, hart::comm_error::kParity | hart::comm_error::kCheckByte);
    EXPECT_EQ(e->deviceStatus, hart::device_status::kMalfunction);

    EXPECT_FALSE(hart::ParseReplyStatus(Bytes{0x00}));

    Frame r = MakeFrame(FrameType::Ack, kUnique, 6, {0x00, 0x00, 0x03});
    // The begin and end come from two separate calls, which works only because both results view
    // the same r.data.
    EXPECT_EQ(Bytes(hart::ReplyPayload(r).begin(), hart::ReplyPayload(r).end()), Bytes{0x03});
    r.data = {0x88, 0x00};
    // After a communication error, or with fewer than two data bytes, there is no payload, and the
    // result is empty instead of reaching past the end.
    EXPECT_TRUE(hart::ReplyPayload(r).empty());
    r.data = {0x00};
    EXPECT_TRUE(hart::ReplyPayload(r).empty());
}

TEST(ReplyData, MakeReplyAnswersTheRequest) {
    // The reply keeps the request's address and command, turns STX into ACK and puts the two
    // status bytes before the payload, so one payload byte gives a byte count of 3.
    const Frame req = MakeFrame(FrameType::Stx, kUnique, 6, {0x03});
    const Bytes payload = {0x03};
    EXPECT_EQ(hart::Encode(hart::MakeReply(req, 0, 0, payload)),
              (Bytes{0x86, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x03, 0x00, 0x00, 0x03, 0x3C}));
    EXPECT_EQ(hart::Encode(hart::MakeCommErrorReply(req, hart::comm_error::kCheckByte, 0)),
              (Bytes{0x86, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x02, 0x88, 0x00, 0xB6}));
    // A response code with the top bit set would be read back as a communication error.
    EXPECT_THROW(hart::MakeReply(req, 0x80, 0), std::invalid_argument);
    // 254 payload bytes and two status bytes make 256, one more than the byte count can state.
    EXPECT_THROW(hart::MakeReply(req, 0, 0, Bytes(254, 0)), std::invalid_argument);
}

TEST(ReplyData, UniqueAddressFromCommand0Reply) {
    auto id = hart::IdentityFromCommand0(Command0Reply());
    ASSERT_TRUE(id) << hart::ToString(id.error());
    EXPECT_EQ(id->manufacturer, 0x26);
    EXPECT_EQ(id->deviceType, 0x3C);
    EXPECT_EQ(id->deviceId, 0x001234u);
    EXPECT_EQ(id->preambles, 5);
    EXPECT_EQ(id->UniqueAddress(), kUnique);

    // A manufacturer code above 63 keeps its low 6 bits in the address.
    Frame wide = Command0Reply();
    // data[3] is payload byte 1, behind the two status bytes. 0xE6 & 0x3F = 0x26, so the address
    // comes out the same as for the plain reply.
    wide.data[3] = 0xE6;
    EXPECT_EQ(hart::IdentityFromCommand0(wide)->UniqueAddress().manufacturer, 0x26);
}

// The universal revision the reply states (byte 4) decides what bytes 1-2
// are; the long address is bytes 1-2 either way.
TEST(ReplyData, Command0IdentityByUniversalRevision) {
    struct Case {
        const char* name;
        Bytes payload;
        // Empty when the reply must be accepted. When it is set, the values after it are not
        // compared.
        std::optional<hart::IdentityError> error;
        std::uint16_t manufacturer, deviceType, expanded;
        std::optional<std::uint16_t> distributor;
    };
    // Revision 7: expanded type 0xE1A5 (not manufacturer << 8 | type),
    // manufacturer 0x6062 in bytes 17-18, distributor 0x0026 in 19-20.
    const Bytes rev7 = {0xFE, 0xE1, 0xA5, 0x05, 0x07, 0x01, 0x02, 0x08, 0x00, 0x00, 0x12, 0x34,
                        0x05, 0x04, 0x00, 0x03, 0x00, 0x60, 0x62, 0x00, 0x26, 0x01};
    // Twenty bytes end at byte 19, but the distributor code needs bytes 19 and 20.
    Bytes rev7Short(rev7.begin(), rev7.begin() + 20);   // ends inside the distributor code
    Bytes rev7NoTail(rev7.begin(), rev7.begin() + 12);  // a revision-5 length
    Bytes rev6 = kCommand0Payload;
    rev6[4] = 6;
    Bytes rev8 = rev7;
    rev8[4] = 8;
    // Up to revision 6 the expanded type is put together from bytes 1 and 2: 0x26 and 0x3C give
    // 0x263C. From revision 7 those two bytes are the whole device type, and the manufacturer
    // comes from further back in the reply. A reply too short for its stated revision is refused,
    // not read as an older one.
    const Case cases[] = {
        {"revision 5", kCommand0Payload, std::nullopt, 0x26, 0x3C, 0x263C, std::nullopt},
        {"revision 6 reads as 5", rev6, std::nullopt, 0x26, 0x3C, 0x263C, std::nullopt},
        {"revision 7", rev7, std::nullopt, 0x6062, 0xE1A5, 0xE1A5, 0x0026},
        {"revision 8 reads as 7", rev8, std::nullopt, 0x6062, 0xE1A5, 0xE1A5, 0x0026},
        {"revision 7 without byte 20", rev7Short, hart::IdentityError::TooShortForRevision, 0, 0, 0, std::nullopt},
        {"revision 7 with 12 bytes", rev7NoTail, hart::IdentityError::TooShortForRevision, 0, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = {0x00, 0x00};
        d.insert(d.end(), c.payload.begin(), c.payload.end());
        auto id = hart::IdentityFromCommand0(MakeFrame(FrameType::Ack, Address::Polling(0), 0, d));
        if (c.error) {
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(id) << hart::ToString(id.error());
        EXPECT_EQ(id->universalRevision, c.payload[4]);
        EXPECT_EQ(id->manufacturer, c.manufacturer);
        EXPECT_EQ(id->deviceType, c.deviceType);
        EXPECT_EQ(id->expandedDeviceType, c.expanded);
        EXPECT_EQ(id->distributor, c.distributor);
        EXPECT_EQ(id->deviceId, 0x001234u);
        // Worked out from the raw bytes, not from the decoded manufacturer. For revision 7 that is
        // 0xE1 & 0x3F = 0x21 and 0xA5, while the manufacturer field holds 0x6062.
        EXPECT_EQ(id->UniqueAddress(), Address::Unique(c.payload[1] & 0x3F, c.payload[2], 0x001234));
    }
}

TEST(ReplyData, Command0RepliesThatGiveNoAddress) {
    Frame shortReply = Command0Reply();
    // Leaves 11 payload bytes, one fewer than the 12 that end with the device id.
    shortReply.data.pop_back();
    EXPECT_EQ(hart::IdentityFromCommand0(shortReply).error(), hart::IdentityError::TooFewDataBytes);

    Frame comm = Command0Reply();
    // 0x90 has the top bit set, so this must be reported as a communication error and not as a
    // reply that is too short.
    comm.data = {0x90, 0x00};
    EXPECT_EQ(hart::IdentityFromCommand0(comm).error(), hart::IdentityError::CommunicationError);

    Frame other = Command0Reply();
    // The data is still a good command 0 payload, so only the command number can cause the
    // refusal.
    other.command = 1;
    EXPECT_EQ(hart::IdentityFromCommand0(other).error(), hart::IdentityError::NotAReply);

    Frame request = MakeFrame(FrameType::Stx, Address::Polling(0), 0, {});
    EXPECT_EQ(hart::IdentityFromCommand0(request).error(), hart::IdentityError::NotAReply);

    Frame empty = Command0Reply();
    // One byte can't hold both status bytes, which is a different error from a payload that is too
    // short.
    empty.data = {0x00};
    EXPECT_EQ(hart::IdentityFromCommand0(empty).error(), hart::IdentityError::MissingStatusBytes);
}

TEST(Addresses, SameDeviceAndBroadcast) {
    EXPECT_TRUE(Address::Broadcast().IsBroadcast());
    EXPECT_FALSE(kUnique.IsBroadcast());
    EXPECT_FALSE(Address::Polling(0).IsBroadcast());
    Address other = kUnique;
    // These flags tell who is talking and in which mode, not which device is meant, so SameDevice
    // has to ignore them. Otherwise a burst frame would not match the address its device was found
    // under.
    other.primaryMaster = false;
    other.burstMode = true;
    EXPECT_TRUE(other.SameDevice(kUnique));
    EXPECT_FALSE(Address::Polling(0).SameDevice(Address::Polling(1)));
    EXPECT_FALSE(Address::Polling(0).SameDevice(Address::Broadcast()));
    EXPECT_FALSE(kUnique.SameDevice(Address::Unique(0x26, 0x3C, 0x001235)));
}

TEST(Text, DescribeNamesEveryField) {
    EXPECT_EQ(hart::Describe(MakeFrame(FrameType::Stx, Address::Polling(0), 0, {})), "STX [poll 0 primary] cmd 0 bc 0");
    // The response code is printed in decimal, so 0x20 shows as 32, while the status is in hex.
    // Count and data include the two status bytes.
    EXPECT_EQ(hart::Describe(MakeFrame(FrameType::Ack, kUnique, 6, {0x20, 0x40, 0x03})),
              "ACK [26:3C:001234 primary] cmd 6 bc 3 rc 32 status 0x40 data 20 40 03");
    // The flags are shown without the top bit, so 0x88 becomes 0x08.
    EXPECT_EQ(hart::Describe(MakeFrame(FrameType::Ack, kUnique, 6, {0x88, 0x00})),
              "ACK [26:3C:001234 primary] cmd 6 bc 2 comm-error 0x08 status 0x00 data 88 00");
}

// ---------------------------------------------------------------------------
// FrameReceiver

class Receiver : public testing::Test {
protected:
    // Takes frames until the receiver has no complete one left. Bytes of an unfinished frame stay
    // in rx.
    std::vector<Frame> Drain() {
        std::vector<Frame> out;
        while (auto f = rx.Next()) out.push_back(std::move(*f));
        return out;
    }
    // Built anew for every test, so the counters start from zero. As the tests below show, it asks
    // for two preambles by default.
    FrameReceiver rx;
    const Frame request = MakeFrame(FrameType::Stx, kUnique, 6, {0x03});
    const Frame reply = Command0Reply();
};

TEST_F(Receiver, FindsFramesAmongGarbageFedByteByByte) {
    Bytes stream = {0x00, 0x13, 0xFF, 0x7E};  // noise, a lone 0xFF
    stream = Cat(stream, hart::Encode(request, 5));
    stream = Cat(stream, {0x55, 0xAA});
    stream = Cat(stream, hart::Encode(reply, 2));  // two preambles are enough
    // One byte per call, so the search state has to survive between calls, even in the middle of a
    // frame.
    for (auto b : stream) rx.Feed(std::span(&b, 1));
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], request);
    EXPECT_EQ(frames[1], reply);
    EXPECT_EQ(rx.FramesReceived(), 2u);
    EXPECT_EQ(rx.BrokenFrames(), 0u);
    // Four noise bytes in front and two between the frames. It is a lower bound, so the receiver
    // may count other bytes as skipped too.
    EXPECT_GE(rx.SkippedBytes(), 6u);
}

TEST_F(Receiver, NeedsTwoPreamblesBeforeADelimiter) {
    rx.Feed(hart::Encode(request, 1));
    EXPECT_TRUE(Drain().empty());
    // The argument raises the number of preambles required: four are then too few and five are
    // enough.
    FrameReceiver strict(5);
    strict.Feed(hart::Encode(request, 4));
    EXPECT_FALSE(strict.Next());
    strict.Feed(hart::Encode(request, 5));
    EXPECT_TRUE(strict.Next());
}

TEST_F(Receiver, SkipsABrokenFrameAndKeepsTheNext) {
    Bytes bad = hart::Encode(request, 5);
    // Changes only the check byte, so the frame has its full length and fails at the very last
    // step.
    bad.back() ^= 0x01;
    rx.Feed(Cat(bad, hart::Encode(reply, 5)));
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], reply);
    EXPECT_EQ(rx.BrokenFrames(), 1u);
}

// A frame cut short swallows the next frame's preambles and delimiter into
// what it thinks is its data; the next frame must still be found.
TEST_F(Receiver, FindsTheFrameHiddenInACutFrame) {
    Bytes cut = hart::Encode(MakeFrame(FrameType::Ack, kUnique, 6, Bytes(20, 0x00)), 5);
    // Of 34 bytes 19 remain: five preambles, an eight-byte header and six of the 20 data bytes.
    // The receiver still wants 14 data bytes and a check byte, and the 15 bytes of the request
    // fill exactly that. The check fails, and the request is found only if the receiver searches
    // again through the bytes it has already taken.
    cut.erase(cut.end() - 15, cut.end());
    Bytes stream = Cat(cut, hart::Encode(request, 5));
    stream = Cat(stream, Bytes(20, 0x00));  // enough to finish the cut frame's claimed length
    rx.Feed(stream);
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], request);
    EXPECT_EQ(rx.BrokenFrames(), 1u);
}

TEST_F(Receiver, DataBytesOf0xFFAreData) {
    // The data ends in FF FF FF 02, which looks like preambles and a delimiter. Inside a frame the
    // byte count decides, so the receiver must not start over here.
    const Frame ff = MakeFrame(FrameType::Ack, kUnique, 9, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x02});
    rx.Feed(Cat(hart::Encode(ff, 5), hart::Encode(request, 5)));
    auto frames = Drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], ff);
    EXPECT_EQ(frames[1], request);
}

TEST_F(Receiver, ResetDropsAPartFrame) {
    const Bytes wire = hart::Encode(request, 5);
    // Eight bytes are the five preambles, the delimiter and two address bytes, so the receiver is
    // inside a frame.
    rx.Feed(std::span(wire).first(8));
    EXPECT_TRUE(rx.InFrame());
    rx.Reset();
    EXPECT_FALSE(rx.InFrame());
    // The rest of the frame has no preambles in front of it, so after the reset it is only noise.
    // Without the reset it would have completed the frame.
    rx.Feed(std::span(wire).subspan(8));
    EXPECT_FALSE(rx.Next());
    rx.Feed(wire);
    EXPECT_TRUE(rx.Next());
}

TEST_F(Receiver, ReplyWithoutStatusBytesIsBroken) {
    // The check byte is right, yet a reply must carry two status bytes, so the stream receiver
    // counts it as broken just as DecodeFrame refuses it.
    rx.Feed(Bytes{0xFF, 0xFF, 0x06, 0x80, 0x00, 0x00, 0x86});
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(rx.BrokenFrames(), 1u);
}

}  // namespace

// The protocol layer's maker names (shown for any instrument that answers)
// and the component's company table both follow the published list; the
// test data carries it, so each copy is checked against the one source.
TEST(Manufacturers, EveryPublishedCodeHasItsPublishedName) {
    std::ifstream file(std::string(KVX_TEST_DATA_DIR) + "/hart-manufacturer-codes.tsv");
    ASSERT_TRUE(file) << "hart-manufacturer-codes.tsv not found";
    std::size_t codes = 0;
    std::set<int> published;
    for (std::string line; std::getline(file, line);) {
        // Skips blank lines, comments and the heading row, whose first field std::stoi could not
        // convert.
        if (line.empty() || line[0] == '#' || line.starts_with("code\t")) continue;
        std::istringstream fields(line);
        std::string code, hex, name;
        std::getline(fields, code, '\t');
        // Read only to move past it; the number is taken from the decimal column.
        std::getline(fields, hex, '\t');
        std::getline(fields, name);
        const int number = std::stoi(code);
        published.insert(number);
        ++codes;
        // Compared as optionals, so a code without a name fails just like one with a wrong name.
        EXPECT_EQ(kvx::hart::ManufacturerName(static_cast<std::uint8_t>(number)), std::optional<std::string_view>(name)) << line;
    }
    // Without this count, a file that lost rows would still pass the loop above.
    EXPECT_EQ(codes, 75u);
    // No name for a code the list does not publish.
    for (int code = 0; code < 256; ++code) {
        if (!published.count(code)) EXPECT_FALSE(kvx::hart::ManufacturerName(static_cast<std::uint8_t>(code))) << code;
    }
}
