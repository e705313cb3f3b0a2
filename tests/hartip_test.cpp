// HART-IP version 1 messages: real messages both ways (session initiate
// request and response, keep-alive, session close, token-passing PDUs),
// headers that cannot be trusted, session-initiate bodies, and the splitting
// of a TCP stream by byte counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hart/hartip.hpp"

namespace {

using kvx::hart::Address;
using kvx::hart::Bytes;
using kvx::hart::Frame;
using kvx::hart::FrameType;
namespace ip = kvx::hart::ip;
namespace hart = kvx::hart;

// The shortest frame used here: short address, no data. On the wire it is 02 80 00 00 82, where
// the last byte is the XOR of those before it (0x02 ^ 0x80 = 0x82). Other cases build on these
// exact bytes, so a changed field also changes the expected wire bytes in KnownMessages.
Frame Command0() {
    Frame f;
    f.type = FrameType::Stx;
    f.address = Address::Polling(0);
    f.command = 0;
    return f;
}

// The long-address counterpart with one data byte. The first address byte 0x26 goes out as 0xA6
// because the top bit is set in the frame, and the check byte comes to 0x3A. PDU and stream cases
// reuse it since its message is 18 bytes, a different length from its neighbours in a stream.
Frame WriteRequest() {
    Frame f;
    f.type = FrameType::Stx;
    f.address = Address::Unique(0x26, 0x3C, 0x001234);
    f.command = 6;
    f.data = {0x03};
    return f;
}

// Builds the answer from the request's header, so the reply repeats the request's sequence number:
// a request numbered 0x1234 is answered with 12 34 in bytes 4 and 5. The status lands in byte 3
// and the body may be empty.
ip::Message Response(ip::Message request, std::uint8_t status, Bytes body) {
    return ip::MakeResponse(request.header, status, std::move(body));
}

struct KnownMessage {
    std::string name;
    ip::Message message;
    Bytes wire;
};

// The byte count in bytes 6 and 7 covers the 8-byte header as well as the body. A session initiate
// has five body bytes, hence 8 + 5 = 0x0D, and a message without a body carries 0x08. The
// inactivity time is big-endian milliseconds: 60000 is 00 00 EA 60.
std::vector<KnownMessage> KnownMessages() {
    const ip::Message initiate = ip::MakeSessionInitiate(1, {ip::MasterType::Primary, 60000});
    Frame reply;
    reply.type = FrameType::Ack;
    reply.address = Address::Polling(0);
    // These two bytes lead a reply's data field and are counted in it, so the frame says 02 and
    // the message totals 8 + 7 = 0x0F bytes. The command number is not set here; the expected wire
    // relies on it being 0 by default.
    reply.data = {0x00, 0x00};
    return {
        {"SessionInitiateRequest", initiate,
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0x00, 0x00, 0xEA, 0x60}},
        {"SessionInitiateResponse", Response(initiate, 0, ip::EncodeSessionInitiate({ip::MasterType::Primary, 60000})),
         {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0x00, 0x00, 0xEA, 0x60}},
        {"SessionInitiateTimerAdjusted",
         Response(ip::MakeSessionInitiate(0x1234, {ip::MasterType::Secondary, 10}), ip::status::kTimerSetToNearest,
                  ip::EncodeSessionInitiate({ip::MasterType::Secondary, 1000})),
         {0x01, 0x01, 0x00, 0x08, 0x12, 0x34, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x03, 0xE8}},
        {"AllSessionsInUse", Response(initiate, ip::status::kAllSessionsInUse, {}),
         {0x01, 0x01, 0x00, 0x0F, 0x00, 0x01, 0x00, 0x08}},
        {"KeepAlive", ip::MakeRequest(ip::MessageId::KeepAlive, 2), {0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x08}},
        {"SessionClose", ip::MakeRequest(ip::MessageId::SessionClose, 0xFFFF),
         {0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x08}},
        {"TokenPassingCommand0", ip::MakePdu(3, Command0()),
         {0x01, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x0D, 0x02, 0x80, 0x00, 0x00, 0x82}},
        {"TokenPassingLongFrame", ip::MakePdu(0x0102, WriteRequest()),
         {0x01, 0x00, 0x03, 0x00, 0x01, 0x02, 0x00, 0x12, 0x82, 0xA6, 0x3C, 0x00, 0x12, 0x34, 0x06, 0x01, 0x03, 0x3A}},
        {"TokenPassingReply", ip::MakePdu(3, reply, ip::MessageType::Response),
         {0x01, 0x01, 0x03, 0x00, 0x00, 0x03, 0x00, 0x0F, 0x06, 0x80, 0x00, 0x02, 0x00, 0x00, 0x84}},
    };
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. It must stay in
// the same namespace as the type, or a failure shows the struct as raw bytes.
void PrintTo(const KnownMessage& c, std::ostream* os) { *os << c.name << " [" << hart::HexBytes(c.wire) << "]"; }

class KnownMessageTest : public testing::TestWithParam<KnownMessage> {};

TEST_P(KnownMessageTest, EncodesToItsBytes) {
    EXPECT_EQ(hart::HexBytes(ip::Encode(GetParam().message)), hart::HexBytes(GetParam().wire));
}

TEST_P(KnownMessageTest, DecodesBack) {
    auto m = ip::DecodeMessage(GetParam().wire);
    ASSERT_TRUE(m) << ip::ToString(m.error());
    EXPECT_EQ(*m, GetParam().message) << ip::Describe(m->header);
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Messages, KnownMessageTest, testing::ValuesIn(KnownMessages()),
                         [](const testing::TestParamInfo<KnownMessage>& i) { return i.param.name; });

TEST(HartIpBodies, PduCarriesTheFrameWithoutPreambles) {
    auto m = ip::DecodeMessage(ip::Encode(ip::MakePdu(7, WriteRequest())));
    ASSERT_TRUE(m);
    auto f = ip::DecodePduFrame(*m);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, WriteRequest());

    // The 5 asks for preambles in front of the frame. Inside a PDU the first body byte has to be
    // the delimiter, so the preamble byte found there is refused as BadDelimiter and not skipped.
    ip::Message withPreambles = ip::MakeRequest(ip::MessageId::TokenPassingPdu, 1, hart::Encode(Command0(), 5));
    EXPECT_EQ(ip::DecodePduFrame(withPreambles).error(), hart::FrameError::BadDelimiter);
    EXPECT_FALSE(ip::DecodePduFrame(ip::MakeRequest(ip::MessageId::KeepAlive, 1)));
}

TEST(HartIpBodies, SessionInitiate) {
    // The first byte is the master type and the next four are the time, so 00 01 00 00 gives
    // 65536. Five bytes are the minimum; the four-byte body below lacks the last byte of the time.
    auto s = ip::DecodeSessionInitiate(Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x99});  // a sixth byte is ignored
    ASSERT_TRUE(s);
    EXPECT_EQ(s->master, ip::MasterType::Secondary);
    EXPECT_EQ(s->inactivityMs, 65536u);
    EXPECT_EQ(ip::DecodeSessionInitiate(Bytes{0x01, 0x00, 0x00, 0x01}).error(), ip::IpError::TooFewDataBytes);
    EXPECT_EQ(ip::DecodeSessionInitiate(Bytes{}).error(), ip::IpError::TooFewDataBytes);
    EXPECT_EQ(ip::DecodeSessionInitiate(Bytes{0x02, 0x00, 0x00, 0x01, 0x00}).error(), ip::IpError::BadMasterType);
}

// ---------------------------------------------------------------------------
// Messages that cannot be trusted

struct BadMessage {
    std::string name;
    Bytes bytes;
    ip::IpError error;
};

void PrintTo(const BadMessage& c, std::ostream* os) { *os << c.name << " [" << hart::HexBytes(c.bytes) << "]"; }

class BadMessageTest : public testing::TestWithParam<BadMessage> {};

// The description streamed after ASSERT_FALSE is evaluated only when the assertion fails, which is
// when a message was decoded, so reading the header through m is valid there. The assertion also
// has to end the test before error() is read.
TEST_P(BadMessageTest, IsRefusedWithItsReason) {
    auto m = ip::DecodeMessage(GetParam().bytes);
    ASSERT_FALSE(m) << ip::Describe(m->header);
    EXPECT_EQ(m.error(), GetParam().error) << ip::ToString(m.error());
}

// The cases fix an order of checks as well as the reasons. ByteCountHuge supplies eight bytes
// only, yet must report the count and not Truncated, so the limit is judged before the length.
// BodyMissing announces 13 bytes and brings 10, which is Truncated, while one byte beyond an
// announced 8 is LengthMismatch.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadMessageTest,
    testing::Values(BadMessage{"Empty", {}, ip::IpError::Truncated},
                    BadMessage{"SevenBytes", {0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00}, ip::IpError::Truncated},
                    BadMessage{"ByteCountZero", {0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00},
                               ip::IpError::ByteCountTooSmall},
                    BadMessage{"ByteCountSeven", {0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x07},
                               ip::IpError::ByteCountTooSmall},
                    BadMessage{"ByteCountHuge", {0x01, 0x00, 0x03, 0x00, 0x00, 0x02, 0xFF, 0xFF},
                               ip::IpError::ByteCountTooLarge},
                    BadMessage{"BodyMissing", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0x00},
                               ip::IpError::Truncated},
                    BadMessage{"DatagramLongerThanByteCount",
                               {0x01, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00},
                               ip::IpError::LengthMismatch},
                    BadMessage{"UnknownMessageType", {0x01, 0x04, 0x02, 0x00, 0x00, 0x02, 0x00, 0x08},
                               ip::IpError::UnknownMessageType},
                    BadMessage{"UnknownMessageId", {0x01, 0x00, 0x09, 0x00, 0x00, 0x02, 0x00, 0x08},
                               ip::IpError::UnknownMessageId}),
    [](const testing::TestParamInfo<BadMessage>& i) { return i.param.name; });

TEST(HartIpHeader, KeepsFieldsItDoesNotJudge) {
    // Version and unknown ids are the caller's to judge; framing is not.
    auto h = ip::DecodeHeader(Bytes{0x02, 0x00, 0x07, 0x05, 0xAB, 0xCD, 0x00, 0x0A, 0x00, 0x00});
    // DecodeMessage refuses an unknown id, but the header alone decodes. The count of 10 matches
    // the ten bytes given, so the framing holds and the odd version, id and status come through as
    // they were sent.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->version, 2);
    EXPECT_EQ(static_cast<int>(h->id), 7);
    EXPECT_EQ(h->status, 5);
    EXPECT_EQ(h->sequence, 0xABCD);
    EXPECT_EQ(h->byteCount, 10);
    EXPECT_EQ(ip::Describe(*h), "request id 7 status 5 seq 43981 bc 10 version 2");
}

// ---------------------------------------------------------------------------
// TCP stream

TEST(HartIpStream, SplitsByByteCount) {
    const Bytes a = ip::Encode(ip::MakeSessionInitiate(1, {ip::MasterType::Primary, 5000}));
    const Bytes b = ip::Encode(ip::MakePdu(2, WriteRequest()));
    const Bytes c = ip::Encode(ip::MakeRequest(ip::MessageId::KeepAlive, 3));
    Bytes stream = a;
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), c.begin(), c.begin() + 5);  // part of a header

    auto r = ip::SplitStream(stream);
    EXPECT_FALSE(r.failed);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(Bytes(r.messages[0].begin(), r.messages[0].end()), a);
    EXPECT_EQ(Bytes(r.messages[1].begin(), r.messages[1].end()), b);
    // Whole messages alone count as consumed: 13 + 18 = 31 bytes. The five header bytes of the
    // third message stay with the caller, to be presented again once more has arrived.
    EXPECT_EQ(r.consumed, a.size() + b.size());

    // Byte by byte through the splitter: the same messages, nothing early.
    ip::StreamSplitter s;
    std::vector<Bytes> got;
    stream.insert(stream.end(), c.begin() + 5, c.end());
    for (std::size_t i = 0; i < stream.size(); ++i) {
        ASSERT_TRUE(s.Feed(std::span(stream).subspan(i, 1)));
        for (auto& m : s.Take()) got.push_back(std::move(m));
        // Up to the twelfth byte nothing may come out, because the first message is complete at
        // the thirteenth. Take is called after each byte, so a message released early would show
        // at once.
        if (i + 1 < a.size()) {
            EXPECT_TRUE(got.empty());
        }
    }
    EXPECT_EQ(got, (std::vector<Bytes>{a, b, c}));
    EXPECT_EQ(s.Pending(), 0u);
}

TEST(HartIpStream, ImpossibleByteCountEndsTheStream) {
    // The two counts fail at opposite ends: 3 is less than the header itself, and 0x4000 (16384)
    // is above what the splitter accepts. With no usable length there is no way to find where the
    // next message starts.
    for (const Bytes& bad : {Bytes{0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x03},
                             Bytes{0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x40, 0x00}}) {
        Bytes stream = ip::Encode(ip::MakeRequest(ip::MessageId::KeepAlive, 1));
        stream.insert(stream.end(), bad.begin(), bad.end());
        auto r = ip::SplitStream(stream);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.messages.size(), 1u);  // what came before is still whole
        EXPECT_EQ(r.consumed, 8u);

        ip::StreamSplitter s;
        EXPECT_FALSE(s.Feed(stream));
        EXPECT_TRUE(s.Failed());
        // The refused Feed still leaves the message that preceded the bad header to be taken.
        // After that the failure is permanent: a correct keep-alive is refused too and adds
        // nothing.
        EXPECT_EQ(s.Take().size(), 1u);
        EXPECT_FALSE(s.Feed(ip::Encode(ip::MakeRequest(ip::MessageId::KeepAlive, 2))));
        EXPECT_TRUE(s.Take().empty());
    }
}

TEST(HartIpStream, HoldsOnlyAnIncompleteMessage) {
    ip::StreamSplitter s;
    Bytes partial = ip::Encode(ip::MakePdu(1, WriteRequest()));
    // Dropping the check byte leaves 17 of the 18 announced bytes, so all of them must remain
    // pending.
    partial.pop_back();
    ASSERT_TRUE(s.Feed(partial));
    EXPECT_TRUE(s.Take().empty());
    EXPECT_EQ(s.Pending(), partial.size());
}

}  // namespace
