// The simulated KLT 540 as a HART device: the device handler through an
// in-process link (addressing, identity, reads and writes, undeclared
// commands, read-only mode, forced response codes, the state file), and the
// `kvx serve` process over HART-IP (UDP and TCP) and a pseudo-terminal,
// under load and next to a client that sends garbage.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hart/frame.hpp"
#include "hart/hartip.hpp"
#include "hart/hartip_link.hpp"
#include "hart/link.hpp"
#include "hart/serial_link.hpp"
#include "hart/server.hpp"
#include "instrument/served_device.hpp"
#include "instrument/simulator.hpp"
#include "refhost/refhost.hpp"
#include "shell/server.hpp"

namespace kvx::hart {
// Transport names in messages (found by argument-dependent lookup).
void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::Tcp ? "tcp" : "udp"); }
}  // namespace kvx::hart

namespace {

namespace fs = std::filesystem;
namespace hart = kvx::hart;
namespace rc = kvx::hart::response_code;
using hart::Address;
using hart::Frame;
using hart::FrameType;
using hart::Transport;
using kvx::host::Variant;
using kvx::instrument::ForcedResponse;
using kvx::instrument::ServedDevice;
using kvx::instrument::ServedDeviceOptions;
using kvx::instrument::StateError;
using kvx::instrument::SimulatedInstrument;
using kvx::refhost::Utf16;
using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Data fields

void PutFloat(Bytes& out, float v) {
    // The bit pattern goes out with its most significant byte first, whatever the host's byte
    // order, since the shifts work on the value and not on memory. 1.5f is 0x3FC00000, so the
    // bytes 3F C0 00 00 are appended. memcpy is the defined way to read a float's bits as an
    // integer.
    std::uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    // The shift count has to be signed: the loop ends when it goes from 0 to -8, which an unsigned
    // counter could not reach.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(u >> s));
}
// The reverse of PutFloat for the four bytes starting at the given offset. Nothing checks the
// length, so the caller must know that four bytes are there.
float GetFloat(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t u = 0;
    for (std::size_t i = 0; i < 4; ++i) u = u << 8 | b[at + i];
    float v = 0;
    std::memcpy(&v, &u, 4);
    return v;
}
// Command 131/133: line, X, Y.
Bytes XyRequest(std::uint8_t line, float x, float y) {
    // Nine bytes: the line at offset 0, X at offsets 1 to 4, Y at 5 to 8. The tests also use the
    // result as the expected payload of a reply, because a table write and a table read both
    // answer in this layout. The GetFloat calls at offsets 1 and 5 rely on it.
    Bytes b{line};
    PutFloat(b, x);
    PutFloat(b, y);
    return b;
}
// Command 18: tag (8 characters), descriptor (16), date (day, month, year - 1900).
Bytes TagDescriptorDate(std::u16string_view tag, std::u16string_view descriptor, std::uint8_t day, std::uint8_t month,
                        std::uint8_t year) {
    // Packed ASCII holds four characters in three bytes, so the tag takes 6 bytes and the
    // descriptor 12. With the three date bytes the request is 21 bytes long. The reads of command
    // 13 are compared with this same sequence, so a change of order here changes what the tests
    // expect of both commands.
    Bytes b = kvx::instrument::PackAscii(tag, 8);
    Bytes d = kvx::instrument::PackAscii(descriptor, 16);
    b.insert(b.end(), d.begin(), d.end());
    b.insert(b.end(), {day, month, year});
    return b;
}
// Returns what follows the response code and the device status, the two bytes that begin a reply's
// data. The result owns its bytes, so a caller may pass a temporary such as the result of Ask and
// keep the payload.
Bytes Payload(const Frame& reply) {
    auto p = hart::ReplyPayload(reply);
    return Bytes(p.begin(), p.end());
}
// The first data byte of a reply. at() throws on empty data, so after a failed exchange, for which
// Ask and MustTransact hand back a default frame, the test stops with an exception and does not
// read outside the vector.
std::uint8_t Code(const Frame& reply) { return reply.data.at(0); }

using kvx::testing_support::Slurp;

// A directory of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        // The process id keeps test processes running side by side apart, and the counter keeps
        // the directories within one process apart, as in serve_test_4711_0 and serve_test_4711_1.
        // It is atomic so that two threads could not get the same number.
        static std::atomic<int> n{0};
        path_ = fs::temp_directory_path() / ("serve_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code reports a failed removal there and does not throw. An
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Directory iteration gives entries in no fixed order, so the names are sorted before tests
// compare them with a list. Directories are listed like files, which the tests that put a
// directory in the state file's place depend on.
std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// The device handler in process

class ServedDeviceTest : public testing::Test {
protected:
    // Replaces the device and the link, and may be called again within a test to act as a restart.
    // The new device is fully built before the assignment destroys the old one, so what it loads
    // from a state file must already have been on disk when the last write was answered. The link
    // has to be rebuilt as well, because its handler came from the device just replaced.
    void Make(ServedDeviceOptions options = {}) {
        device_ = std::make_unique<ServedDevice>(kvx::shell::MakeDataModel(), std::move(options));
        hart::RetryPolicy once;
        // Without retries one Ask reaches the device once. Forced responses count requests, so a
        // silent repeat by the link would shift which request is refused.
        once.retries = 0;
        link_ = std::make_unique<hart::InProcessLink>(device_->Handler(), once);
    }
    // Gives each test a device with default options; a test that needs others calls Make again
    // before its first request.
    void SetUp() override { Make(); }

    Address Unique() { return device_->Identity().UniqueAddress(); }
    // Sends through the link to the unique address and records a failure when no valid reply comes
    // back. The test then goes on with a default frame, so a check that follows may fail as well;
    // the first message is the one that tells the cause.
    Frame Ask(std::uint8_t command, const Bytes& data = {}) {
        auto r = link_->Transact(Unique(), command, data);
        // The command is converted to int because a uint8_t would be printed as a character.
        // error() may be asked for only when there is no value, hence the choice between the two.
        EXPECT_TRUE(r) << "command " << int(command) << ": " << (r ? "" : hart::ToString(r.error()));
        return r ? *r : Frame{};
    }
    // The device's answer to a frame as it comes, without a link's checks.
    std::optional<Frame> Raw(FrameType type, Address to, std::uint8_t command, Bytes data = {}) {
        // Used for frames an ordinary request would not produce, such as ACK and burst frames, and
        // where the test must see that there is no answer at all. Through the link, silence would
        // show as a timeout.
        return device_->Answer(Frame{type, to, command, std::move(data)});
    }

    // Declared before link_, so it is destroyed after it: the link holds a handler obtained from
    // this device.
    std::unique_ptr<ServedDevice> device_;
    std::unique_ptr<hart::InProcessLink> link_;
};

TEST_F(ServedDeviceTest, CommandZeroAtThePollingAddressGivesTheInstrumentsIdentity) {
    auto r = link_->Transact(Address::Polling(0), 0);
    ASSERT_TRUE(r) << hart::ToString(r.error());
    EXPECT_FALSE(r->address.isLong) << "a short frame is answered in a short frame";
    EXPECT_EQ(Code(*r), rc::kSuccess);
    auto id = hart::IdentityFromCommand0(*r);
    ASSERT_TRUE(id);
    // What the instrument's store holds, not numbers of the test's own.
    auto number = [&](const char16_t* name) {
        double v = -1;
        device_->Value(name).toNumber(v);
        return static_cast<std::uint32_t>(v);
    };
    EXPECT_EQ(id->manufacturer, number(u"manufacturer_id"));
    EXPECT_EQ(id->deviceType, number(u"device_type"));
    EXPECT_EQ(id->deviceId, number(u"device_id"));
    EXPECT_EQ(id->preambles, number(u"request_preambles"));
    EXPECT_EQ(id->UniqueAddress(), Unique());
    EXPECT_EQ(Payload(*r).at(0), 254);

    // The same identity in a long frame at the unique address.
    Frame longReply = Ask(0);
    EXPECT_TRUE(longReply.address.isLong);
    // The payloads are compared and not the whole frames, because the two replies carry different
    // addresses, one short and one long.
    EXPECT_EQ(Payload(longReply), Payload(*r));
}

// Who the device answers: its polling address for command 0, its unique
// address for everything, the broadcast address for command 11 with its tag.
TEST_F(ServedDeviceTest, AnswersOnlyWhatIsAddressedToIt) {
    const Address me = Unique();
    // Changes exactly one field of the device's own address, so that each refusal can be put down
    // to that field. The masks keep the manufacturer within 6 bits and the device id within 24,
    // wrapping at the top: a manufacturer of 0x3F becomes 0.
    auto other = [&](int field) {
        Address a = me;
        if (field == 0) a.manufacturer = static_cast<std::uint8_t>((a.manufacturer + 1) & 0x3F);
        if (field == 1) a.deviceType = static_cast<std::uint8_t>(a.deviceType + 1);
        if (field == 2) a.deviceId = (a.deviceId + 1) & 0xFFFFFF;
        return a;
    };
    // LT-101 is the tag a fresh instrument holds, so the device recognises it without any write
    // beforehand.
    const Bytes tag = kvx::instrument::PackAscii(u"LT-101", 8);
    struct Case {
        const char* what;
        FrameType type;
        Address to;
        std::uint8_t command;
        Bytes data;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"command 0, polling address 0", FrameType::Stx, Address::Polling(0), 0, {}, true},
        {"command 0 from a secondary master", FrameType::Stx, Address::Polling(0, false), 0, {}, true},
        {"command 0, polling address 1", FrameType::Stx, Address::Polling(1), 0, {}, false},
        {"command 1 in a short frame", FrameType::Stx, Address::Polling(0), 1, {}, false},
        {"command 1, unique address", FrameType::Stx, me, 1, {}, true},
        {"another manufacturer code", FrameType::Stx, other(0), 1, {}, false},
        {"another device type", FrameType::Stx, other(1), 0, {}, false},
        {"another device id", FrameType::Stx, other(2), 0, {}, false},
        {"command 11, broadcast, our tag", FrameType::Stx, Address::Broadcast(), 11, tag, true},
        {"command 11, broadcast, another tag", FrameType::Stx, Address::Broadcast(), 11,
         kvx::instrument::PackAscii(u"FT-200", 8), false},
        {"command 0, broadcast", FrameType::Stx, Address::Broadcast(), 0, {}, false},
        {"an ACK frame", FrameType::Ack, me, 1, {0, 0}, false},
        {"a burst frame", FrameType::Back, me, 1, {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = Raw(c.type, c.to, c.command, c.data);
        // Stops at the first mismatch. The checks after it read the reply, which exists exactly
        // when the case expects an answer.
        ASSERT_EQ(reply.has_value(), c.answered);
        if (!reply) continue;
        EXPECT_EQ(reply->type, FrameType::Ack);
        EXPECT_EQ(reply->address, c.to) << "the reply goes back with the request's address and master bit";
        EXPECT_EQ(reply->command, c.command);
        EXPECT_EQ(Code(*reply), rc::kSuccess);
    }
    // Unanswered requests time out at the host.
    auto r = link_->Transact(other(2), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, hart::LinkError::Timeout);
}

TEST_F(ServedDeviceTest, WritesAreKeptAndReadBack) {
    EXPECT_EQ(Code(Ask(1)) , rc::kSuccess);
    // The second data byte of a reply is the device status. The bit has to be clear at this point,
    // or finding it set after the write would prove nothing.
    const std::uint8_t statusBefore = Ask(12).data.at(1);
    EXPECT_EQ(statusBefore & hart::device_status::kConfigurationChanged, 0);

    const Bytes tdd = TagDescriptorDate(u"FT-7", u"PUMP SUMP NORTH", 3, 4, 124);
    Frame w = Ask(18, tdd);
    EXPECT_EQ(Code(w), rc::kSuccess);
    EXPECT_EQ(Payload(w), tdd) << "a write answers with what it stored";
    EXPECT_NE(w.data.at(1) & hart::device_status::kConfigurationChanged, 0);
    EXPECT_EQ(Payload(Ask(13)), tdd);
    EXPECT_EQ(device_->Value(u"tag").asText(), u"FT-7");
    // The date went out as the bytes 3, 4, 124, that is day 3, month 4 and 1900 + 124 = 2024. The
    // store holds it as text with the year first.
    EXPECT_EQ(device_->Value(u"date").asText(), u"2024-04-03");

    // Table lines are kept apart.
    ASSERT_EQ(Code(Ask(131, XyRequest(5, 1.5f, -2.25f))), rc::kSuccess);
    ASSERT_EQ(Code(Ask(131, XyRequest(6, 7.0f, 8.0f))), rc::kSuccess);
    EXPECT_EQ(Payload(Ask(130, {5})), XyRequest(5, 1.5f, -2.25f));
    EXPECT_EQ(Payload(Ask(130, {6})), XyRequest(6, 7.0f, 8.0f));

    // Command 38 clears the configuration-changed bit.
    EXPECT_EQ(Ask(38).data.at(1) & hart::device_status::kConfigurationChanged, 0);
}

TEST_F(ServedDeviceTest, CommandSixMovesThePollingAddress) {
    // The write goes to the unique address, which does not depend on the polling address, so the
    // device can be reached before and after the move. Then address 0 must be silent and address 3
    // must answer; leaving either check out would let a device that answers at both, or at
    // neither, pass.
    Frame w = Ask(6, {3});
    ASSERT_EQ(Code(w), rc::kSuccess);
    EXPECT_EQ(device_->PollingAddress(), 3);
    EXPECT_FALSE(Raw(FrameType::Stx, Address::Polling(0), 0));
    auto r = link_->Transact(Address::Polling(3), 0);
    ASSERT_TRUE(r) << hart::ToString(r.error());
    EXPECT_EQ(Code(*r), rc::kSuccess);
}

TEST_F(ServedDeviceTest, UndeclaredCommandsAndShortRequests) {
    // An undeclared command is still answered, with a response code and no payload. Ask would
    // record a failure if the device kept silent, so this also tells "not implemented" from "not
    // addressed to me".
    for (std::uint8_t command : {4, 5, 7, 20, 50, 128, 146, 200, 255}) {
        SCOPED_TRACE(int(command));
        Frame r = Ask(command);
        EXPECT_EQ(Code(r), rc::kCommandNotImplemented);
        EXPECT_TRUE(Payload(r).empty());
    }
    // Two of the 21 bytes command 18 needs. The check of the stored tag shows that the length is
    // tested before anything is stored, not field by field while storing.
    Frame r = Ask(18, {0x01, 0x02});
    EXPECT_EQ(Code(r), rc::kTooFewDataBytes);
    EXPECT_TRUE(Payload(r).empty());
    EXPECT_EQ(device_->Value(u"tag").asText(), u"LT-101") << "a request cut short stores nothing";
    EXPECT_EQ(Code(Ask(130, {})), rc::kTooFewDataBytes);
    // Neither the refused writes nor the undeclared commands may set the configuration-changed
    // flag.
    EXPECT_FALSE(device_->Snapshot().configurationChanged);
}

// The write commands as the description declares them.
std::vector<kvx::instrument::Description::Command> DeclaredCommands() {
    // Reads the list from a simulator of its own, so that asking for the commands does not touch
    // the device under test. The vector is returned by value and outlives the simulator, which
    // ends with this function.
    SimulatedInstrument sim(kvx::shell::MakeDataModel());
    return sim.Catalogue().Commands();
}

TEST_F(ServedDeviceTest, ReadOnlyRefusesEveryWriteAndStoresNothing) {
    TempDir dir;
    ServedDeviceOptions o;
    o.readOnly = true;
    o.stateFile = dir / "state.json";
    Make(o);
    const auto before = device_->Snapshot();
    std::size_t writes = 0;
    for (const auto& c : DeclaredCommands()) {
        SCOPED_TRACE(kvx::refhost::Utf8(c.name));
        const auto number = static_cast<std::uint8_t>(c.number);
        // The commands with other operations are left to
        // ReadOnlyChangesNothingNotEvenTheStateFile, which goes through the whole list.
        if (c.operation != kvx::instrument::kOperationWrite) continue;
        ++writes;
        // The same 40 bytes go to each write command, whatever its layout. The code expected is
        // the write protection in each case, so read-only mode must refuse before the data can
        // lead to a different error.
        Frame r = Ask(number, Bytes(40, 0x01));
        EXPECT_EQ(Code(r), rc::kWriteProtected);
        EXPECT_TRUE(Payload(r).empty());
    }
    // Guards the loop itself: if no declared command matched the write operation, the checks above
    // would pass without having run.
    EXPECT_GT(writes, 0u);
    const auto after = device_->Snapshot();
    // The sizes must agree before the loop indexes both lists by the same number. Equal sizes also
    // mean that the refused writes added no value to the store.
    ASSERT_EQ(after.values.size(), before.values.size());
    for (std::size_t i = 0; i < after.values.size(); ++i) {
        EXPECT_EQ(after.values[i].variable, before.values[i].variable);
        EXPECT_TRUE(after.values[i].value == before.values[i].value) << kvx::refhost::Utf8(after.values[i].variable);
    }
    EXPECT_FALSE(after.configurationChanged);
    EXPECT_FALSE(fs::exists(dir / "state.json")) << "nothing was written, so nothing was saved";
    // Reads go on.
    EXPECT_EQ(Code(Ask(13)), rc::kSuccess);
    EXPECT_EQ(Code(link_->Transact(Address::Polling(0), 0).value()), rc::kSuccess);
}

TEST(ForcedResponseText, ParsesOrSaysWhy) {
    struct Case {
        const char* text;
        std::optional<ForcedResponse> parsed;
    };
    // The text is command=code, optionally followed by @ and which request it applies to. Without
    // the @ part the last field is 0, which ForcedResponses below shows to mean each time. That is
    // why "18=7@0" is refused and not read as the third field 0. The command and the code each go
    // up to 255, so 256 is refused in either place.
    const std::vector<Case> cases = {
        {"18=7", ForcedResponse{18, 7, 0}},
        {"0=32@3", ForcedResponse{0, 32, 3}},
        {"255=255@1", ForcedResponse{255, 255, 1}},
        {"256=7", std::nullopt},
        {"18=256", std::nullopt},
        {"18=7@0", std::nullopt},
        {"18=7@", std::nullopt},
        {"18", std::nullopt},
        {"=7", std::nullopt},
        {"x=7", std::nullopt},
        {"18=-1", std::nullopt},
        {"18=7@2@3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = kvx::instrument::ParseForcedResponse(c.text);
        // The two must agree on whether there is a value before the next lines look into both.
        ASSERT_EQ(r.has_value(), c.parsed.has_value());
        if (r) {
            EXPECT_EQ(*r, *c.parsed);
        }
    }
}

TEST_F(ServedDeviceTest, ForcedResponses) {
    ServedDeviceOptions o;
    // Each entry is command, code, and which request for that command it applies to, 0 meaning
    // each one. Requests are counted per command and one command may have several entries: the
    // four requests for command 12 below give 136, success, 6, success.
    o.forced = {{18, 7, 2}, {13, 16, 0}, {1, 0, 0}, {12, 136, 1}, {12, 6, 3}};
    Make(o);
    const Bytes first = TagDescriptorDate(u"A1", u"FIRST", 1, 1, 120);
    const Bytes second = TagDescriptorDate(u"B2", u"SECOND", 2, 2, 121);
    const Bytes third = TagDescriptorDate(u"C3", u"THIRD", 3, 3, 122);

    // 18=7@2: only the second write is refused, and it stores nothing.
    EXPECT_EQ(Code(Ask(18, first)), rc::kSuccess);
    // This request counts as the second write although it is refused, so the one after it is the
    // third and goes through.
    Frame refused = Ask(18, second);
    EXPECT_EQ(Code(refused), 7);
    EXPECT_TRUE(Payload(refused).empty());
    EXPECT_EQ(device_->Value(u"tag").asText(), u"A1");
    EXPECT_EQ(Code(Ask(18, third)), rc::kSuccess);
    EXPECT_EQ(device_->Value(u"tag").asText(), u"C3");

    // 13=16: every time.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Code(Ask(13)), 16);

    // 1=0: the instrument answers as ever, with code 0.
    Frame pv = Ask(1);
    EXPECT_EQ(Code(pv), rc::kSuccess);
    // The payload is still there: a forced code 0 leaves the reply as it is, while the other
    // forced codes in this test come without data.
    EXPECT_EQ(Payload(pv).size(), 5u);

    // 12=136@1: a communication-error summary (check-byte error) the first
    // time; 12=6@3: a device-specific error the third time.
    auto r1 = Raw(FrameType::Stx, Unique(), 12);
    ASSERT_TRUE(r1);
    // The second byte is compared with itself, so any device status passes. What the line pins
    // down is the first byte, 0x88, and a length of exactly two: no payload follows.
    EXPECT_EQ(r1->data, (Bytes{0x88, r1->data.at(1)}));
    EXPECT_EQ(Code(Ask(12)), rc::kSuccess);
    EXPECT_EQ(Code(Ask(12)), rc::kDeviceSpecificError);
    EXPECT_EQ(Code(Ask(12)), rc::kSuccess);
}

// ---------------------------------------------------------------------------
// The state file

TEST_F(ServedDeviceTest, StateIsSavedAfterWritesAndLoadedAtStart) {
    TempDir dir;
    const fs::path state = dir / "klt540.json";
    ServedDeviceOptions o;
    o.stateFile = state;
    Make(o);
    // Reads save nothing.
    Ask(13);
    Ask(130, {7});
    EXPECT_FALSE(fs::exists(state));

    const Bytes tdd = TagDescriptorDate(u"LT-9", u"SAVED", 9, 9, 123);
    ASSERT_EQ(Code(Ask(18, tdd)), rc::kSuccess);
    // The file has to exist as soon as the write is answered; nothing here stops or destroys the
    // device first.
    ASSERT_TRUE(fs::exists(state));
    ASSERT_EQ(Code(Ask(131, XyRequest(7, 12.5f, -3.0f))), rc::kSuccess);
    ASSERT_EQ(Code(Ask(133, XyRequest(2, 0.125f, -19999.0f))), rc::kSuccess);
    ASSERT_EQ(Code(Ask(6, {2})), rc::kSuccess);
    // Four writes have saved four times by now. If a save left its temporary file behind, it would
    // be listed beside the state file.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"klt540.json"}) << "no temporary file is left";

    const auto doc = nlohmann::json::parse(Slurp(state));
    EXPECT_EQ(doc["format"], "kvx-instrument-store");
    EXPECT_EQ(doc["configurationChanged"], true);
    bool sawLine = false;
    for (const auto& e : doc["values"]) {
        if (e["variable"] == "xy_table_1_X" && e.value("line", 0) == 7) sawLine = e["value"] == 12.5;
    }
    EXPECT_TRUE(sawLine) << "values kept per line are saved with their line";

    // A new start from the file: the same answers.
    const Bytes xy1 = Payload(Ask(130, {7}));
    const Bytes xy2 = Payload(Ask(132, {2}));
    // Stands in for a restart: the new device reads the file while the old one still exists, so
    // nothing can depend on a save made when the old device goes away.
    Make(o);
    EXPECT_EQ(device_->PollingAddress(), 2);
    EXPECT_EQ(Payload(Ask(13)), tdd);
    EXPECT_EQ(Payload(Ask(130, {7})), xy1);
    EXPECT_EQ(Payload(Ask(132, {2})), xy2);
    // Offset 1 skips the line number and gives X; offset 5 gives Y. These check the numbers
    // against what was written and not just against the earlier reply.
    EXPECT_EQ(GetFloat(xy2, 1), 0.125f);
    EXPECT_EQ(GetFloat(xy2, 5), -19999.0f);
    EXPECT_NE(Ask(12).data.at(1) & hart::device_status::kConfigurationChanged, 0)
        << "the configuration-changed flag is kept too";
}

// Every kind of value the store holds comes back from its JSON as it was,
// not-a-number and the infinities included (JSON has no numbers for them).
TEST(StoreJson, RoundTripsEveryKindOfValue) {
    const double inf = std::numeric_limits<double>::infinity();
    SimulatedInstrument::Store store;
    store.configurationChanged = true;
    // The variable names serve as labels here and the values need not suit them: -32768 is no
    // valid polling address, yet it must come back. The check against the description takes place
    // when a device loads the file, not in these two functions. The values sit at edges: the
    // lowest 16-bit integer, the highest byte, a negative line, and 0.1, which has no exact binary
    // form and shows lost digits.
    store.values = {
        {u"tag", std::nullopt, Variant::text(u"LT-101 \u00e9")},
        {u"polling_address", std::nullopt, Variant::i2(-32768)},
        {u"device_id", std::nullopt, Variant::i4(0x01A2B7)},
        {u"write_protect", std::nullopt, Variant::ui1(255)},
        {u"xy_table_1_X", 7, Variant::r8(0.1)},
        {u"xy_table_1_Y", -3, Variant::r8(std::numeric_limits<double>::quiet_NaN())},
        {u"xy_table_2_X", 1, Variant::r8(inf)},
        {u"xy_table_2_Y", 1, Variant::r8(-inf)},
        {u"message", std::nullopt, Variant::boolean(true)},
        {u"descriptor", std::nullopt, Variant()},
    };
    // The store goes through text and not just through a JSON object in memory. A not-a-number
    // would survive in the object but is written out as null, so only the text shows whether it
    // was encoded in another way.
    const std::string text = kvx::instrument::StoreToJson(store).dump();
    const auto back = kvx::instrument::StoreFromJson(nlohmann::json::parse(text));
    EXPECT_TRUE(back.configurationChanged);
    ASSERT_EQ(back.values.size(), store.values.size());
    for (std::size_t i = 0; i < store.values.size(); ++i) {
        const auto& a = store.values[i];
        const auto& b = back.values[i];
        SCOPED_TRACE(kvx::refhost::Utf8(a.variable));
        EXPECT_EQ(b.variable, a.variable);
        EXPECT_EQ(b.line, a.line);
        // Not-a-number is unequal to itself, so the general comparison below would fail for a
        // correct result. The type is compared first because asR8 is then called on the value read
        // back.
        if (a.value.type() == Variant::Type::R8 && std::isnan(a.value.asR8())) {
            ASSERT_EQ(b.value.type(), Variant::Type::R8);
            EXPECT_TRUE(std::isnan(b.value.asR8()));
        } else {
            EXPECT_TRUE(b.value == a.value) << text;
        }
    }
}

// Every bad state file is refused with a sentence saying what is wrong, and
// the file is left as it was.
struct BadStateCase {
    // Becomes the last part of the test's name, where GoogleTest accepts letters and digits but no
    // spaces or punctuation.
    std::string name;
    std::string content;
    // A fragment that must occur in the exception's message; the rest of the wording is left free.
    std::string says;
};
// GoogleTest finds this by the type of its argument, so it has to stay in the same namespace as
// the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadStateCase& c, std::ostream* os) { *os << c.name; }

// Builds a document around the given entries. The default head is a valid one, so a case that
// passes only entries can fail only because of them, and a case that passes its own head can fail
// only because of that.
std::string Doc(const std::string& values, const std::string& head = R"("format": "kvx-instrument-store", "version": 1)") {
    return "{" + head + ", \"values\": [" + values + "]}";
}

class BadStateFile : public testing::TestWithParam<BadStateCase> {};

TEST_P(BadStateFile, IsRefusedAndLeftAlone) {
    TempDir dir;
    const fs::path state = dir / "state.json";
    // The stream is a temporary and is closed at the end of this statement, so the content is on
    // disk before the device opens the file. Binary mode keeps the bytes as given for the
    // comparison at the end.
    std::ofstream(state, std::ios::binary) << GetParam().content;
    ServedDeviceOptions o;
    o.stateFile = state;
    try {
        // The file is loaded in the constructor, so a bad one means there is no device at all, not
        // one with default values.
        ServedDevice device(kvx::shell::MakeDataModel(), o);
        FAIL() << "a bad state file was accepted";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(state.string()), std::string::npos) << "the message names the file";
    }
    EXPECT_EQ(Slurp(state), GetParam().content);
    // Refusing must not leave a backup or a temporary file either.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"state.json"});
}

// The cases go from the outside in: text that is no JSON, a wrong top level, a wrong head, then
// single entries. The numbers sit just past or well past a limit: 40000 is above 32767, the
// largest 16-bit value; the long text has 5000 characters against 4096. TooDeep is an array and no
// object, yet the message expected is the one about nesting, so the depth is checked first.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateFile,
    testing::Values(
        BadStateCase{"NoJson", "{\"format\": ", "no JSON"},
        BadStateCase{"Empty", "", "no JSON"},
        BadStateCase{"NotAnObject", "[1, 2]", "no JSON object"},
        BadStateCase{"OtherFormat", Doc("", R"("format": "other", "version": 1)"), "\"format\""},
        BadStateCase{"OtherVersion", Doc("", R"("format": "kvx-instrument-store", "version": 2)"), "\"version\""},
        BadStateCase{"UnknownVariable", Doc(R"({"variable": "no_such_variable", "type": "r8", "value": 1})"),
                     "no_such_variable"},
        BadStateCase{"TextForANumber", Doc(R"({"variable": "tag", "type": "i2", "value": "x"})"), "16-bit"},
        BadStateCase{"NumberOutOfRange", Doc(R"({"variable": "polling_address", "type": "i2", "value": 40000})"),
                     "16-bit"},
        BadStateCase{"UnknownType", Doc(R"({"variable": "tag", "type": "blob", "value": 1})"), "unknown type"},
        BadStateCase{"UnknownKey", Doc(R"({"variable": "tag", "type": "text", "value": "A", "colour": 1})"),
                     "unknown key"},
        BadStateCase{"Twice", Doc(R"({"variable": "tag", "type": "text", "value": "A"},
                                    {"variable": "tag", "type": "text", "value": "B"})"),
                     "twice"},
        BadStateCase{"LineNoNumber", Doc(R"({"variable": "xy_table_1_X", "line": 1.5, "type": "r8", "value": 1})"),
                     "\"line\""},
        BadStateCase{"LongText", Doc(R"({"variable": "tag", "type": "text", "value": ")" + std::string(5000, 'A') + "\"}"),
                     "4096"},
        BadStateCase{"TooDeep", std::string(100, '[') + std::string(100, ']'), "nests deeper"},
        BadStateCase{"ValuesNoArray", R"({"format": "kvx-instrument-store", "version": 1, "values": {}})", "\"values\""}),
    [](const testing::TestParamInfo<BadStateCase>& i) { return i.param.name; });

TEST_F(ServedDeviceTest, AWriteThatCannotBeSavedIsUndone) {
    TempDir dir;
    const fs::path state = dir / "state.json";
    ServedDeviceOptions o;
    o.stateFile = state;
    // The device starts while the path is still free. With the directory already in place it would
    // be the start that failed, not the save.
    Make(o);
    // A directory where the file goes: the rename over it fails.
    fs::create_directories(state / "inside");
    Frame r = Ask(18, TagDescriptorDate(u"LOST", u"NOT KEPT", 1, 1, 100));
    // The write is answered with an error because its result could not be kept. The value in
    // memory has to go back to LT-101 too, or the device would report a tag that is lost at the
    // next start.
    EXPECT_EQ(Code(r), rc::kDeviceSpecificError);
    EXPECT_EQ(device_->Value(u"tag").asText(), u"LT-101");
    EXPECT_EQ(device_->SaveFailures(), 1u);
    EXPECT_NE(device_->LastSaveError().find(state.string()), std::string::npos) << device_->LastSaveError();
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"state.json"}) << "no temporary file is left";
}

// ---------------------------------------------------------------------------
// The kvx serve process

// kvx serve in a child process: stdout read line by line, stderr into a file.
class ServeProcess {
public:
    // Returns as soon as the child is forked; the caller waits with Ready, Line or Wait. If the
    // pipe cannot be made, pid_ and out_ stay at -1 and the destructor has nothing to clean up. If
    // the tool cannot be run, the child ends with status 127, which is how a shell reports it too.
    explicit ServeProcess(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) return;
        // Set before the fork because the child opens this path, while the parent reads it later
        // through Stderr.
        stderrPath_ = dir_ / "stderr";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            ::close(out[0]);
            ::setenv("KVX_REGISTRY", (dir_ / "registry").c_str(), 1);
            // execv wants writable, null-terminated strings and a null pointer at the end. The
            // pointers lead into tool and copy, so both have to stay alive and unchanged until
            // execv replaces the process image.
            std::vector<char*> argv;
            std::string tool = KVX_TOOL_PATH;
            argv.push_back(tool.data());
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(tool.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent keeps just the reading end. While it still held the writing end open, a read
        // could not see the end of the stream after the child had ended.
        out_ = out[0];
    }
    ~ServeProcess() {
        // A child that has been waited for is left alone, since its process id may already belong
        // to another process. Otherwise it is killed and waited for, so that no process outlives
        // the test. The members go after this body, so the directory is removed when nothing
        // writes to it any more.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // The next line on stdout, or nothing within the time.
    std::optional<std::string> Line(std::chrono::milliseconds within = 30s) {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            // The buffer is searched before the clock is looked at, so lines already received are
            // returned even after the time is up or the child has ended. If one read brings
            // "a\nb\nc", three calls give a, then b, and then wait for the newline that ends c.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            // The time left is worked out anew on each pass, so output arriving in small pieces
            // cannot stretch the wait beyond the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // Covers both a timeout and an interrupted call. The next pass finds out which it was:
            // it gives up if no time is left and polls again otherwise.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char b[512];
            const ssize_t n = ::read(out_, b, sizeof b);
            // The child has closed its output, normally by ending. An unfinished last line stays
            // in the buffer and is not returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(b, static_cast<std::size_t>(n));
        }
    }
    // Waits for the "serving ... on ..." line; returns the HART-IP port (0
    // when it serves no HART-IP).
    std::optional<std::uint16_t> Ready() {
        for (;;) {
            auto line = Line();
            if (!line) return std::nullopt;
            // Lines before the serving line are kept too, and the serving line is the last one
            // added. The tests read it with Lines().back() after Ready has succeeded. A line taken
            // directly with Line() is not recorded here.
            lines_.push_back(*line);
            // rfind with position 0 looks at the beginning of the line and nowhere else, which
            // makes it a "starts with" test.
            if (line->rfind("serving KLT 540 (", 0) != 0) continue;
            const auto at = line->find("hartip://127.0.0.1:");
            if (at == std::string::npos) return 0;
            // The text searched for is 19 characters long, so the port begins right after it, and
            // stoi stops at the first character that is no digit. The tests ask for port 0, which
            // lets the system choose a free one, so this line is where they learn the real number.
            return static_cast<std::uint16_t>(std::stoi(line->substr(at + 19)));
        }
    }
    const std::vector<std::string>& Lines() const { return lines_; }

    // SIGTERM, then the exit status (-1: killed, or still running after the time).
    int Stop(std::chrono::milliseconds within = 10s) {
        ::kill(pid_, SIGTERM);
        return Wait(within);
    }
    // Asks again every 10 ms without blocking, so a process that hangs fails the test and does not
    // stall it. After a timeout the child has not been waited for, exited_ stays false, and the
    // destructor kills it.
    int Wait(std::chrono::milliseconds within = 10s) {
        const auto end = std::chrono::steady_clock::now() + within;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // An end by a signal gives -1, the same as a timeout. A test that expects 0
                // therefore requires that the process handled SIGTERM and left by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    // Reads the file anew on each call, so a test can call it repeatedly while the process is
    // running to wait for a message.
    std::string Stderr() const { return Slurp(stderrPath_); }
    const TempDir& Dir() const { return dir_; }
    pid_t Pid() const { return pid_; }

private:
    TempDir dir_;
    fs::path stderrPath_;
    pid_t pid_ = -1;
    int out_ = -1;
    // Set once waitpid has collected the child; from then on pid_ must not be signalled.
    bool exited_ = false;
    // What has been read from the pipe beyond the last line returned.
    std::string buffer_;
    std::vector<std::string> lines_;
};

// The waits are short enough to fail within seconds: one request and two repeats of 2 s each. The
// inactivity time of 30 s is far longer, so a session does not lapse while a request is being
// repeated.
hart::HartIpOptions IpOptions(std::uint16_t port, Transport t) {
    hart::HartIpOptions o;
    o.port = port;
    o.transport = t;
    o.inactivityMs = 30'000;
    o.replyTimeout = 2000ms;
    o.retry.retries = 2;
    return o;
}

std::unique_ptr<hart::Link> OpenIp(std::uint16_t port, Transport t) {
    auto l = hart::HartIpLink::Open(IpOptions(port, t));
    // GoogleTest evaluates the message only when the check fails, so error() is not called on a
    // successful result. The function then returns null, and the callers have to assert on the
    // link before using it.
    EXPECT_TRUE(l) << hart::ToString(l.error());
    return l ? std::unique_ptr<hart::Link>(std::move(*l)) : nullptr;
}

// Identity first, then the unique address.
std::optional<Address> Identify(hart::Link& link) {
    // The unique address is not known beforehand, so the first request goes to polling address 0.
    // This works as long as the device has not been moved away from it by command 6 or by a state
    // file that says so.
    auto r = link.Transact(Address::Polling(0), 0);
    if (!r) {
        ADD_FAILURE() << hart::ToString(r.error());
        return std::nullopt;
    }
    auto id = hart::IdentityFromCommand0(*r);
    if (!id) return std::nullopt;
    return id->UniqueAddress();
}

// The counterpart of Ask for any link and address: a failure is recorded and a default frame
// returned, so the test goes on.
Frame MustTransact(hart::Link& link, const Address& to, std::uint8_t command, const Bytes& data = {}) {
    auto r = link.Transact(to, command, data);
    EXPECT_TRUE(r) << "command " << int(command) << ": " << (r ? "" : hart::ToString(r.error()));
    return r ? *r : Frame{};
}

class ServeOverHartIp : public testing::TestWithParam<Transport> {};

std::string TransportName(const testing::TestParamInfo<Transport>& i) { return i.param == Transport::Tcp ? "Tcp" : "Udp"; }

TEST_P(ServeOverHartIp, ServesAndKeepsTheStoreAcrossRuns) {
    TempDir dir;
    const std::string state = (dir / "klt540.json").string();
    const Bytes tdd = TagDescriptorDate(u"LIT-42", u"OVER HART-IP", 28, 2, 125);
    {
        // The first run has a block of its own, so its process has ended before the second one
        // opens the same state file.
        ServeProcess serve({"serve", "--hartip", "127.0.0.1:0", "--state", state, "-v"});
        auto port = serve.Ready();
        ASSERT_TRUE(port && *port != 0) << serve.Stderr();
        EXPECT_NE(serve.Lines().back().find("device id 01A2B7"), std::string::npos) << serve.Lines().back();
        {
            // The link lives in an inner block and closes its session before the server is told to
            // stop.
            auto link = OpenIp(*port, GetParam());
            ASSERT_TRUE(link);
            auto me = Identify(*link);
            ASSERT_TRUE(me);
            Frame w = MustTransact(*link, *me, 18, tdd);
            EXPECT_EQ(Code(w), rc::kSuccess);
            EXPECT_EQ(Payload(MustTransact(*link, *me, 13)), tdd);
            EXPECT_EQ(Code(MustTransact(*link, *me, 200)), rc::kCommandNotImplemented);
        }
        // Stop returns after the process has ended, so the log read next is complete.
        EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
        const std::string err = serve.Stderr();
        const std::string proto = GetParam() == Transport::Tcp ? "tcp" : "udp";
        EXPECT_NE(err.find("<- " + proto + " 127.0.0.1:"), std::string::npos) << err;
        EXPECT_NE(err.find("(write_tag_descriptor_date)"), std::string::npos) << err;
        EXPECT_NE(err.find("no authentication"), std::string::npos) << err;
    }
    // The next run starts from the saved store.
    ServeProcess again({"serve", "--hartip", "127.0.0.1:0", "--state", state, "--read-only", "--respond", "12=16@1"});
    auto port = again.Ready();
    ASSERT_TRUE(port && *port != 0) << again.Stderr();
    {
        auto link = OpenIp(*port, GetParam());
        ASSERT_TRUE(link);
        auto me = Identify(*link);
        ASSERT_TRUE(me);
        EXPECT_EQ(Payload(MustTransact(*link, *me, 13)), tdd);
        EXPECT_EQ(Code(MustTransact(*link, *me, 18, TagDescriptorDate(u"NO", u"NO", 1, 1, 1))), rc::kWriteProtected);
        EXPECT_EQ(Code(MustTransact(*link, *me, 12)), 16);
        EXPECT_EQ(Code(MustTransact(*link, *me, 12)), rc::kSuccess);
    }
    EXPECT_EQ(again.Stop(), 0) << again.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Transports, ServeOverHartIp, testing::Values(Transport::Udp, Transport::Tcp), TransportName);

TEST(ServeOnAPseudoTerminal, PrintsThePathFirstAndServesAModemLine) {
    ServeProcess serve({"serve", "--pty"});
    // Taken with Line and not with Ready, which would read past this line while looking for the
    // serving line.
    auto first = serve.Line();
    ASSERT_TRUE(first) << serve.Stderr();
    ASSERT_EQ(first->rfind("serial: /dev/", 0), 0u) << *first;
    // "serial: " has 8 characters, so what remains is the path beginning with /dev/.
    const std::string path = first->substr(8);
    auto port = serve.Ready();
    ASSERT_TRUE(port) << serve.Stderr();
    // Ready gives 0 when the serving line names no HART-IP address, and nothing when the process
    // ended or kept silent. The two are told apart by the assertion above.
    EXPECT_EQ(*port, 0) << "only --pty: no HART-IP";
    EXPECT_NE(serve.Lines().back().find("on serial:" + path), std::string::npos) << serve.Lines().back();

    hart::SerialOptions o;
    o.path = path;
    o.replyTimeout = 2000ms;
    o.retry.retries = 1;
    auto link = hart::SerialLink::Open(o);
    ASSERT_TRUE(link) << hart::ToString(link.error());
    auto me = Identify(**link);
    ASSERT_TRUE(me);
    const Bytes xy = XyRequest(3, 4.5f, 5.5f);
    EXPECT_EQ(Code(MustTransact(**link, *me, 131, xy)), rc::kSuccess);
    EXPECT_EQ(Payload(MustTransact(**link, *me, 130, {3})), xy);
    // Closes the terminal on the client's side before the server is stopped.
    link->reset();
    EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
}

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    // The status the process must end with by itself; the test sends it no signal.
    int status;
    std::string says;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
class ServeRefuses : public testing::TestWithParam<UsageCase> {};

TEST_P(ServeRefuses, WithAClearMessage) {
    ServeProcess serve(GetParam().args);
    // Wait and not Stop: a server that started in spite of the bad argument would keep running,
    // and the wait would end in -1.
    EXPECT_EQ(serve.Wait(30s), GetParam().status);
    const std::string err = serve.Stderr();
    EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
    EXPECT_FALSE(serve.Line(100ms).has_value()) << "nothing served";
}

// The usage errors end with status 2. They reach from text that cannot be parsed, as in port
// 70000, which is above 65535, to arguments that are well formed but cannot be used, like a state
// file in a directory that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServeRefuses,
    testing::Values(UsageCase{"BadPort", {"serve", "--hartip", "127.0.0.1:70000"}, 2, "bad --hartip"},
                    UsageCase{"NoAddress", {"serve", "--hartip", "localhost:5094"}, 2, "no IPv4 or IPv6 address"},
                    UsageCase{"BadRespond", {"serve", "--hartip", "0", "--respond", "18=7@0"}, 2, "bad --respond"},
                    UsageCase{"StateDirectoryMissing", {"serve", "--hartip", "0", "--state", "/nonexistent/dir/s.json"}, 2,
                              "no directory"},
                    UsageCase{"NoSessions", {"serve", "--hartip", "0", "--max-sessions", "0"}, 2, "max-sessions"}),
    [](const testing::TestParamInfo<UsageCase>& i) { return i.param.name; });

TEST(ServeRefusesABadStateFile, AndLeavesItAlone) {
    TempDir dir;
    const fs::path state = dir / "bad.json";
    const std::string content = R"({"format": "kvx-instrument-store", "version": 1, "values": [{"variable": "nope", "type": "r8", "value": 1}]})";
    std::ofstream(state) << content;
    ServeProcess serve({"serve", "--hartip", "127.0.0.1:0", "--state", state.string()});
    // Status 1 and not 2: the command line is right, the content of the file is not.
    EXPECT_EQ(serve.Wait(30s), 1);
    EXPECT_NE(serve.Stderr().find("nope"), std::string::npos) << serve.Stderr();
    EXPECT_EQ(Slurp(state), content);
}

// 50 sessions at once, half over UDP and half over TCP, each writing and
// reading back its own table line: every reply right, and in the end the
// store (and its file) holds each session's last write.
TEST(ServeUnderLoad, FiftySessionsOfTwoHundredCommands) {
    constexpr int kSessions = 50;
    constexpr int kCommands = 200;
    TempDir dir;
    const fs::path state = dir / "load.json";
    // Every client is on loopback: one client address.
    ServeProcess serve({"serve", "--hartip", "127.0.0.1:0", "--max-sessions", std::to_string(kSessions),
                        "--max-sessions-per-client", std::to_string(kSessions), "--state", state.string()});
    auto port = serve.Ready();
    ASSERT_TRUE(port && *port != 0) << serve.Stderr();

    // Each thread writes to its own element and the vector is not resized while they run, so no
    // lock is needed. The main thread reads the elements after the join.
    struct Outcome {
        int right = 0;
        std::vector<std::string> wrong;
        // The values last sent in a write that got a reply. The session's reads are compared with
        // them, and so is the store at the end.
        float lastX = 0, lastY = 0;
    };
    std::vector<Outcome> outcomes(kSessions);
    // Session s writes line s % 25 + 1 of table 1 (s < 25) or table 2.
    auto table = [](int s) { return s < kSessions / 2 ? 0 : 1; };
    auto line = [](int s) { return static_cast<std::uint8_t>(s % (kSessions / 2) + 1); };
    std::vector<std::thread> threads;
    for (int s = 0; s < kSessions; ++s) {
        // The session number is captured by value because the loop goes on changing it; the rest
        // is shared by reference and outlives the threads.
        threads.emplace_back([&, s] {
            Outcome& out = outcomes[static_cast<std::size_t>(s)];
            auto fail = [&](const std::string& why) {
                // Keeps the first five reasons: they are the ones that explain a failure, and a
                // session that went wrong could add one for each command.
                if (out.wrong.size() < 5) out.wrong.push_back(why);
            };
            // Fifty clients at once on a machine that may be busy with other
            // tests: generous waits, so that only a wrong or lost reply fails.
            auto options = IpOptions(*port, s % 2 ? Transport::Tcp : Transport::Udp);
            options.replyTimeout = 5000ms;
            options.retry.retries = 5;
            auto opened = hart::HartIpLink::Open(options);
            // Leaving early keeps the count of right replies at 0, so the main thread reports the
            // session with this reason.
            if (!opened) return fail("open: " + hart::ToString(opened.error()));
            hart::Link& link = **opened;
            auto r0 = link.Transact(Address::Polling(0), 0);
            if (!r0) return fail("command 0: " + hart::ToString(r0.error()));
            auto id = hart::IdentityFromCommand0(*r0);
            if (!id) return fail("no identity");
            const Address me = id->UniqueAddress();
            const std::uint8_t write = table(s) ? 133 : 131, read = table(s) ? 132 : 130;
            // Starts at 1 because command 0 above counts as the first of the 200. That leaves 199
            // commands, the number expected at the end.
            for (int i = 1; i < kCommands; ++i) {
                // X names the session and Y the step: session 7 at step 123 sends 723 and -123. A
                // reply meant for another session would show at once. Whole numbers of this size
                // are exact in a float, so plain comparison works.
                const float x = static_cast<float>(s * 100 + i % 100), y = static_cast<float>(-i);
                Bytes expect;
                std::optional<Frame> reply;
                // Every tenth step asks for the identity, the other even steps read and the odd
                // ones write. Ten steps make five writes, four reads and one identity. Step 1 is a
                // write, so lastX and lastY are set before the first read is compared with them.
                const int kind = i % 10 == 0 ? 2 : i % 2;
                if (kind == 1) {
                    expect = XyRequest(line(s), x, y);
                    auto r = link.Transact(me, write, expect);
                    // The commas keep the three assignments under the one if. The values are noted
                    // when a reply has arrived; whether its code was success is checked below.
                    if (r) reply = *r, out.lastX = x, out.lastY = y;
                    else fail("write: " + hart::ToString(r.error()));
                } else if (kind == 0) {
                    expect = XyRequest(line(s), out.lastX, out.lastY);
                    auto r = link.Transact(me, read, Bytes{line(s)});
                    if (r) reply = *r;
                    else fail("read: " + hart::ToString(r.error()));
                } else {
                    auto r = link.Transact(me, 0);
                    // The identity must not change under load, so the session's first reply is
                    // what is expected.
                    if (r) reply = *r, expect = Payload(*r0);
                    else fail("command 0: " + hart::ToString(r.error()));
                }
                // The reason has already been recorded where the request failed.
                if (!reply) continue;
                if (Code(*reply) != 0 || Payload(*reply) != expect) {
                    fail("session " + std::to_string(s) + " command " + std::to_string(i) + ": code " +
                         std::to_string(Code(*reply)) + " " + hart::HexBytes(Payload(*reply)) + ", expected " +
                         hart::HexBytes(expect));
                } else {
                    ++out.right;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int s = 0; s < kSessions; ++s) {
        const auto& out = outcomes[static_cast<std::size_t>(s)];
        EXPECT_EQ(out.right, kCommands - 1) << "session " << s << ": " << (out.wrong.empty() ? "" : out.wrong.front());
    }

    // The store, read by a fresh session, and its file.
    auto link = OpenIp(*port, Transport::Udp);
    ASSERT_TRUE(link);
    auto me = Identify(*link);
    ASSERT_TRUE(me);
    std::map<std::pair<std::string, int>, double> saved;
    // The server is still running, but each write is saved before it is answered and the threads
    // have received their replies, so the file holds the final state.
    const auto doc = nlohmann::json::parse(Slurp(state));
    for (const auto& e : doc["values"]) {
        if (e.contains("line") && e["value"].is_number()) saved[{e["variable"], e["line"]}] = e["value"].get<double>();
    }
    for (int s = 0; s < kSessions; ++s) {
        const auto& out = outcomes[static_cast<std::size_t>(s)];
        EXPECT_EQ(Payload(MustTransact(*link, *me, table(s) ? 132 : 130, {line(s)})),
                  XyRequest(line(s), out.lastX, out.lastY))
            << "session " << s;
        const std::string n = table(s) ? "2" : "1";
        const std::pair<std::string, int> x{"xy_table_" + n + "_X", line(s)}, y{"xy_table_" + n + "_Y", line(s)};
        // The last write is step 199, so X ends in 99 and Y is -199. Neither can be 0, and a line
        // missing from the file, which the map would give as 0, cannot pass. The saved double
        // equals the float exactly because both are whole numbers.
        EXPECT_EQ(saved[x], out.lastX) << "session " << s;
        EXPECT_EQ(saved[y], out.lastY) << "session " << s;
    }
    link.reset();
    EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
}

// A client that sends garbage (datagrams, a TCP stream, broken messages)
// holds up no one: another session is served all along.
TEST(ServeWithAGarbageClient, KeepsServingTheOthers) {
    ServeProcess serve({"serve", "--hartip", "127.0.0.1:0", "--max-sessions", "8"});
    auto port = serve.Ready();
    ASSERT_TRUE(port && *port != 0) << serve.Stderr();

    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread garbage([&] {
        // A fixed seed gives the same sequence of random numbers in each run.
        std::mt19937 rng(540);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(*port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        int tcp = -1;
        // Ends when the main thread is done, or after 20,000 messages so that it cannot run on
        // without limit.
        while (!done.load() && sent.load() < 20'000) {
            Bytes junk(1 + rng() % 300);
            for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
            // About a third of the messages of 8 bytes or more get a believable start, with the
            // true length in bytes 6 and 7, high byte first: 300 becomes 01 2C. Purely random
            // bytes would mostly be turned away at the first field, and the code behind the header
            // check would hardly be reached.
            if (rng() % 3 == 0 && junk.size() >= 8) {
                // A header that looks right around a broken body.
                junk[0] = 1, junk[1] = 0, junk[2] = static_cast<std::uint8_t>(rng() % 4);
                junk[6] = static_cast<std::uint8_t>(junk.size() >> 8), junk[7] = static_cast<std::uint8_t>(junk.size());
            }
            ::sendto(udp, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            if (tcp < 0) {
                tcp = ::socket(AF_INET, SOCK_STREAM, 0);
                // A failed connection is simply tried again with the next message; the UDP half
                // goes on meanwhile.
                if (::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                    ::close(tcp);
                    tcp = -1;
                }
            }
            // Without MSG_NOSIGNAL, sending on a connection the server has closed would raise
            // SIGPIPE and end the whole test program.
            if (tcp >= 0 && ::send(tcp, junk.data(), junk.size(), MSG_NOSIGNAL) < 0) {
                ::close(tcp);
                tcp = -1;  // the server closed it: connect again
            }
            ++sent;
            std::this_thread::sleep_for(200us);
        }
        if (tcp >= 0) ::close(tcp);
        ::close(udp);
    });

    for (Transport t : {Transport::Udp, Transport::Tcp}) {
        auto link = OpenIp(*port, t);
        ASSERT_TRUE(link);
        auto me = Identify(*link);
        ASSERT_TRUE(me);
        for (int i = 0; i < 100; ++i) {
            // X changes in each round, so a reply left over from an earlier round would not match.
            const Bytes xy = XyRequest(9, static_cast<float>(i), 1.0f);
            ASSERT_EQ(Payload(MustTransact(*link, *me, 131, xy)), xy);
            ASSERT_EQ(Payload(MustTransact(*link, *me, 130, {9})), xy);
        }
    }
    // Tells the thread to finish before it is joined; in the other order the join would wait until
    // the thread has sent its full number of messages.
    done = true;
    garbage.join();
    // Shows that garbage was really sent while the sessions were being served.
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
}

// ---------------------------------------------------------------------------
// An instrument no client can knock over

Bytes Float(float v) {
    Bytes b;
    PutFloat(b, v);
    return b;
}

// Every value a request carries is checked against the description under the
// instrument's values, and a refused request changes nothing.
TEST_F(ServedDeviceTest, RefusesWhatTheDescriptionRefusesAndKeepsNothing) {
    struct Case {
        const char* what;
        std::uint8_t command;
        Bytes data;
        std::uint8_t code;
    };
    // Well formed in length and layout; day 32 is the one thing wrong with it.
    const Bytes tdd = TagDescriptorDate(u"LT-9", u"DAY 32", 32, 1, 120);
    // Each entry breaks one rule. Values beyond a limit are told as too large or too small, and
    // what has no place in an order as an invalid selection: a choice without an entry, a date
    // that does not exist, a line outside 1 to 32, and not-a-number, which is neither above the
    // maximum nor below the minimum.
    const std::vector<Case> refused = {
        {"polling address above the description's 15", 6, {16}, rc::kParameterTooLarge},
        {"polling address 65, beyond the protocol's 63", 6, {65}, rc::kParameterTooLarge},
        {"polling address without data", 6, {}, rc::kTooFewDataBytes},
        {"65 response preambles", 59, {65}, rc::kParameterTooLarge},
        {"4 response preambles", 59, {4}, rc::kParameterTooSmall},
        {"burst mode 0x41, no entry", 109, {0x41}, rc::kInvalidSelection},
        {"damping above its maximum", 34, Float(301.0f), rc::kParameterTooLarge},
        {"damping below its minimum", 34, Float(-1.0f), rc::kParameterTooSmall},
        {"damping not a number", 34, Float(std::nanf("")), rc::kInvalidSelection},
        {"a date that is no date", 18, tdd, rc::kInvalidSelection},
        {"table line 0, no line", 131, XyRequest(0, 1.0f, 2.0f), rc::kInvalidSelection},
        {"table line 33, no line", 131, XyRequest(33, 1.0f, 2.0f), rc::kInvalidSelection},
        {"read of table line 200", 130, {200}, rc::kInvalidSelection},
        {"read of an element no array holds", 136, {0xFF, 0xFF}, rc::kInvalidSelection},
        {"a unit the description lets no one write", 44, {44}, rc::kAccessRestricted},
    };
    const auto before = device_->Snapshot();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Frame r = Ask(c.command, c.data);
        EXPECT_EQ(Code(r), c.code);
        EXPECT_TRUE(Payload(r).empty());
    }
    // Every value as it was, or (where a value was first looked at) as a
    // fresh instrument holds it.
    const auto after = device_->Snapshot();
    EXPECT_FALSE(after.configurationChanged);
    // A second device that has received no request supplies the values to compare with. A value
    // that appeared in the store just because a check looked at it must equal the fresh one.
    ServedDevice fresh(kvx::shell::MakeDataModel());
    for (const auto& v : after.values) {
        SCOPED_TRACE(kvx::refhost::Utf8(v.variable));
        EXPECT_TRUE(v.value == fresh.Value(v.variable, v.line));
    }
    // The store may have grown, because looking at a value can create its entry; it must not have
    // shrunk.
    EXPECT_GE(after.values.size(), before.values.size());
    // What the instrument looked at to work out a command's layout (the
    // index variables, at their fresh values) is kept; beyond that, at most
    // the few values a refused request's checks looked at, and no table line.
    SimulatedInstrument sim(kvx::shell::MakeDataModel());
    const auto& index = sim.Catalogue().IndexVariables();
    std::size_t looked = 0;
    for (const auto& v : after.values) {
        // True when the entry was in the store before the refused requests; the variable and the
        // line must both match.
        const bool kept = std::any_of(before.values.begin(), before.values.end(),
                                      [&](const auto& b) { return b.variable == v.variable && b.line == v.line; });
        if (kept) continue;
        SCOPED_TRACE(kvx::refhost::Utf8(v.variable));
        EXPECT_FALSE(v.line) << "a refused table line leaves nothing behind";
        // The comparison adds 1 for a variable that is no index variable and 0 otherwise, so
        // looked counts just the entries the limit of four applies to.
        looked += std::find(index.begin(), index.end(), v.variable) == index.end();
    }
    EXPECT_LE(looked, 4u) << "a refused value leaves nothing behind";
    EXPECT_EQ(device_->PollingAddress(), 0);

    const std::vector<Case> accepted = {
        {"polling address 15", 6, {15}, rc::kSuccess},
        {"20 response preambles", 59, {20}, rc::kSuccess},
        {"burst mode on", 109, {1}, rc::kSuccess},
        {"damping at its maximum", 34, Float(300.0f), rc::kSuccess},
        {"table line 32", 131, XyRequest(32, 1.0f, 2.0f), rc::kSuccess},
        {"the unit it holds, with new range values", 35, [] {
             // 45 is the unit the device already holds, so the rule that refused the unit 44 above
             // does not apply. The request is 9 bytes long: the unit and two floats.
             Bytes b{45};
             for (float v : {4.0f, 0.5f}) PutFloat(b, v);
             return b;
         }(), rc::kSuccess},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Code(Ask(c.command, c.data)), c.code);
    }
    EXPECT_EQ(device_->PollingAddress(), 15);
}

// Index values no array element has were each kept as a command layout:
// memory grew by kilobytes a value, never given back.
TEST_F(ServedDeviceTest, RefusedIndexValuesAreNotKept) {
    std::size_t accepted = 0;
    Ask(136, {0, 0});  // whatever a first request sets up
    // The number of bytes in use according to glibc's allocator. Freed memory is not counted, so
    // what is compared is what the device still holds and not what it used in passing.
    const std::size_t heapBefore = ::mallinfo2().uordblks;
    for (unsigned i = 0; i < 0x4000; ++i) {
        // The index goes out with its high byte first: 300 becomes 01 2C. The loop covers 0 to
        // 16,383.
        Frame r = Ask(136, {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
        if (Code(r) == rc::kSuccess) ++accepted;
        else ASSERT_EQ(Code(r), rc::kInvalidSelection) << i;
    }
    const std::size_t heapAfter = ::mallinfo2().uordblks;
    // Some values must be accepted and far from all of them: this shows that the loop met both
    // kinds and that the refusals are the greater part of what the heap limit measures.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, 256u);
    // 4 MiB spread over 16,384 requests is 256 bytes each. Keeping even 1 KiB per refused value
    // would add 16 MiB and fail clearly, while the few accepted layouts fit in.
    EXPECT_LT(heapAfter, heapBefore + (4u << 20)) << "16,384 refused index values grew the heap from " << heapBefore
                                                  << " to " << heapAfter << " bytes";
}

TEST_F(ServedDeviceTest, ColdStartOnTheFirstReplyToEachMaster) {
    auto status = [&](bool primary) {
        Address a = Unique();
        // Sent as a raw frame so that the master bit can be chosen; the flag is kept apart for the
        // primary and the secondary master.
        a.primaryMaster = primary;
        return Raw(FrameType::Stx, a, 1)->data.at(1);
    };
    // These are the first requests the device gets, which matters: one request uses the flag up
    // for its master. The last line asks as the primary master again, to show that the secondary's
    // first reply did not bring the flag back.
    EXPECT_NE(status(true) & hart::device_status::kColdStart, 0);
    EXPECT_EQ(status(true) & hart::device_status::kColdStart, 0);
    EXPECT_NE(status(false) & hart::device_status::kColdStart, 0);
    EXPECT_EQ(status(false) & hart::device_status::kColdStart, 0);
    EXPECT_EQ(status(true) & hart::device_status::kColdStart, 0);
}

// Read-only: every command that changes the instrument is refused and
// nothing changes, the state file included; reads and identification go on.
TEST_F(ServedDeviceTest, ReadOnlyChangesNothingNotEvenTheStateFile) {
    TempDir dir;
    const fs::path state = dir / "state.json";
    {
        // A writable run first, to produce a file with a known tag and the configuration-changed
        // flag set. The flag gives command 38 something it could wrongly clear.
        ServedDeviceOptions o;
        o.stateFile = state;
        Make(o);
        ASSERT_EQ(Code(Ask(18, TagDescriptorDate(u"KEPT", u"BEFORE", 1, 2, 120))), rc::kSuccess);
    }
    const std::string saved = Slurp(state);
    // Comparing the content alone would miss a save that wrote the same text again; the time shows
    // that too.
    const auto savedTime = fs::last_write_time(state);
    ServedDeviceOptions o;
    o.stateFile = state;
    o.readOnly = true;
    Make(o);
    ASSERT_TRUE(device_->Snapshot().configurationChanged);
    std::size_t refused = 0;
    for (const auto& c : DeclaredCommands()) {
        SCOPED_TRACE(kvx::refhost::Utf8(c.name));
        const auto number = static_cast<std::uint8_t>(c.number);
        // Command 11 is answered only when the tag matches, so it gets the stored one. With the
        // filler bytes there would be no reply, and Ask would report a failure.
        Frame r = Ask(number, number == 11 ? kvx::instrument::PackAscii(u"KEPT", 8) : Bytes(40, 0x01));
        // Anything that is not declared as a read counts as a change. Command 11 is the exception,
        // since it only identifies the device, and command 38 counts whatever its declared
        // operation, because it resets the configuration-changed flag.
        const bool changes = (c.operation != kvx::instrument::kOperationRead && number != 11) || number == 38;
        if (changes) {
            ++refused;
            EXPECT_EQ(Code(r), rc::kWriteProtected);
        } else {
            // The filler data does not suit each read command, so other error codes are allowed
            // here. The one thing a read must not get is the write protection.
            EXPECT_NE(Code(r), rc::kWriteProtected);
        }
    }
    EXPECT_GT(refused, 15u);
    EXPECT_TRUE(device_->Snapshot().configurationChanged) << "command 38 reset nothing";
    EXPECT_EQ(Slurp(state), saved);
    EXPECT_EQ(fs::last_write_time(state), savedTime);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"state.json"});
}

TEST_F(ServedDeviceTest, AStateFileWithARefusedValueIsRefusedNamingIt) {
    struct Case {
        const char* values;
        const char* says;
    };
    // Unlike the files in BadStateFile, these are correct in form and type: 200 fits a 16-bit
    // integer and the date is text. It is the description's limits, its list of entries and the
    // calendar that refuse them.
    const std::vector<Case> cases = {
        {R"({"variable": "polling_address", "type": "i2", "value": 200})", "polling_address: 200 is above the maximum 15"},
        {R"({"variable": "response_preambles", "type": "i2", "value": 65})", "response_preambles: 65"},
        {R"({"variable": "burst_mode_select", "type": "i2", "value": 65})", "burst_mode_select: 65 is none of its entries"},
        {R"({"variable": "date", "type": "text", "value": "2021-02-30"})", "date: \"2021-02-30\" is no date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        TempDir dir;
        const fs::path state = dir / "state.json";
        std::ofstream(state, std::ios::binary) << Doc(c.values);
        ServedDeviceOptions o;
        o.stateFile = state;
        try {
            ServedDevice device(kvx::shell::MakeDataModel(), o);
            // Does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const StateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
        }
    }
}

// Temporary files a run killed while saving left behind are removed at
// start, by their exact pattern; a failed save is told at once.
TEST_F(ServedDeviceTest, LeftoversOfAKilledSaveAreRemovedAndFailedSavesTold) {
    TempDir dir;
    const fs::path state = dir / "state.json";
    // Produces the id of a process that has certainly ended: the child exits at once and is waited
    // for. The cleanup may remove files carrying this id, while the parent process used below is
    // alive and its file has to stay.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    // The second and third names fit the pattern of state file name, .tmp., process id and number,
    // with a process that is gone. Each of the others misses one part: a living process, no
    // process id, no number, another file's name, another ending.
    const std::vector<std::string> files = {"state.json",
                                            "state.json.tmp." + dead + ".0",
                                            "state.json.tmp." + dead + ".17",
                                            "state.json.tmp." + std::to_string(::getppid()) + ".3",
                                            "state.json.tmp.x.1",
                                            "state.json.tmp." + dead,
                                            "other.json.tmp." + dead + ".0",
                                            "state.json.bak"};
    // The state file gets a valid empty document so that the device can start; the other contents
    // do not matter.
    for (const auto& f : files) std::ofstream(dir / f) << (f == "state.json" ? Doc("") : "partial");
    ServedDeviceOptions o;
    o.stateFile = state;
    std::vector<std::string> told;
    // The leftovers are removed while the device is being built, so the result can be checked
    // without any request.
    Make(o);
    device_->SetNoticeHook([&](std::string_view s) { told.emplace_back(s); });
    EXPECT_EQ(device_->RemovedLeftovers().size(), 2u);
    std::vector<std::string> kept = {"state.json", "state.json.tmp." + std::to_string(::getppid()) + ".3",
                                     "state.json.tmp.x.1", "state.json.tmp." + dead, "other.json.tmp." + dead + ".0",
                                     "state.json.bak"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(FilesIn(dir.Path()), kept);

    // The save made by the next write must fail, so a directory with something in it takes the
    // file's place. This has to wait until the device has started from the real file.
    fs::remove(state);
    fs::create_directories(state / "inside");
    EXPECT_EQ(Code(Ask(17, Bytes(24, 0x05))), rc::kDeviceSpecificError);
    ASSERT_EQ(told.size(), 1u) << "told when it happens, not at exit";
    EXPECT_NE(told[0].find(state.string()), std::string::npos) << told[0];
}

// Command 59 sets the preambles of the replies on a modem line.
TEST(ServedModemLine, RepliesWithThePreamblesCommand59Set) {
    // Declared before the server, which calls its handler, and therefore destroyed after it.
    ServedDevice device(kvx::shell::MakeDataModel());
    hart::Server server(device.Handler());
    // The server asks for the count through this function and does not store a number, so a change
    // by command 59 counts from the very next reply.
    server.SetPreambleSource([&] { return device.ResponsePreambles(); });
    auto path = server.CreatePseudoTerminal();
    ASSERT_TRUE(path) << path.error();
    server.Start();
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    auto preamblesOfReply = [&](std::uint8_t command, const Bytes& data) {
        // The request has 5 preambles throughout, so a reply with 9 cannot simply be copying the
        // request.
        const Bytes request = hart::Encode(Frame{FrameType::Stx, device.Identity().UniqueAddress(), command, data}, 5);
        EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // The bytes are kept as they came, preambles included, while the receiver is fed the same
        // bytes just to tell when the frame is complete. Reading up to that point also leaves
        // nothing over to be counted with the next reply.
        Bytes got;
        hart::FrameReceiver receiver;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // Waits in steps of 100 ms so that the 5 s limit is checked even when nothing arrives.
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t b[256];
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n <= 0) break;
            got.insert(got.end(), b, b + n);
            receiver.Feed(std::span<const std::uint8_t>(b, static_cast<std::size_t>(n)));
            if (receiver.Next()) break;
        }
        // Counts the 0xFF bytes at the beginning: nine of them followed by the first byte of the
        // frame give 9.
        std::size_t preambles = 0;
        while (preambles < got.size() && got[preambles] == 0xFF) ++preambles;
        return preambles;
    };
    EXPECT_EQ(preamblesOfReply(1, {}), 5u);
    EXPECT_EQ(preamblesOfReply(59, {9}), 9u) << "the reply to command 59 already takes the new count";
    // Asked once more with another command, to show that the new count stays and is not limited to
    // the reply to command 59.
    EXPECT_EQ(preamblesOfReply(1, {}), 9u);
    ::close(fd);
    server.Stop();
    // Stop asks the server to end and Wait lets it finish, before the device whose handler it uses
    // goes away.
    server.Wait();
}

// A raw HART-IP client over UDP from a loopback address of its own: on
// Linux all of 127/8 is loopback, so each address is another client host.
class RawUdpClient {
public:
    RawUdpClient(const char* from, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one. Several clients can then share one
        // address and still be told apart by their ports.
        sockaddr_in me{};
        me.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &me.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0;
        // Connecting a UDP socket sends nothing. It fixes the destination for send, and recv then
        // accepts datagrams from this server alone.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    ~RawUdpClient() { ::close(fd_); }
    bool Bound() const { return bound_; }
    // Status and granted timer of a session initiate; nothing without an answer.
    std::optional<std::pair<std::uint8_t, std::uint32_t>> Initiate(std::uint32_t timerMs) {
        const Bytes m = hart::ip::Encode(hart::ip::MakeSessionInitiate(7, {hart::ip::MasterType::Primary, timerMs}));
        ::send(fd_, m.data(), m.size(), 0);
        pollfd p{fd_, POLLIN, 0};
        // Three seconds of silence count as no answer. The caller can so tell being ignored from
        // being refused, which comes as a status.
        if (::poll(&p, 1, 3000) <= 0) return std::nullopt;
        std::uint8_t b[64];
        const ssize_t n = ::recv(fd_, b, sizeof b, 0);
        // A datagram shorter than the header is dropped here, so the subtraction for the body's
        // length below cannot go negative.
        if (n < static_cast<ssize_t>(hart::ip::kHeaderSize)) return std::nullopt;
        auto h = hart::ip::DecodeHeader(std::span<const std::uint8_t>(b, static_cast<std::size_t>(n)));
        if (!h) return std::nullopt;
        auto body = hart::ip::DecodeSessionInitiate(
            std::span<const std::uint8_t>(b + hart::ip::kHeaderSize, static_cast<std::size_t>(n) - hart::ip::kHeaderSize));
        // A body that cannot be decoded gives a timer of 0 and keeps the status, which is what the
        // refused sessions are checked by.
        return std::pair{h->status, body ? body->inactivityMs : 0u};
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// Four datagrams asking the longest timer used to fill every session for an
// hour; idle TCP connections used to push real clients out.
TEST(ServeLimits, NoClientHoldsTheOthersOut) {
    ServeProcess serve({"serve", "--hartip", "127.0.0.1:0"});
    auto port = serve.Ready();
    ASSERT_TRUE(port && *port != 0) << serve.Stderr();

    std::vector<std::unique_ptr<RawUdpClient>> greedy;
    std::vector<std::optional<std::pair<std::uint8_t, std::uint32_t>>> answers;
    for (int i = 0; i < 4; ++i) {
        greedy.push_back(std::make_unique<RawUdpClient>("127.0.0.2", *port));
        ASSERT_TRUE(greedy.back()->Bound());
        answers.push_back(greedy.back()->Initiate(3'600'000));
    }
    // The hour asked for, 3,600,000 ms, is cut to 600,000 and the answer says so in its status.
    // The session is granted all the same.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(answers[i]);
        EXPECT_EQ(answers[i]->first, hart::ip::status::kTimerSetToNearest);
        EXPECT_EQ(answers[i]->second, 600'000u) << "the timer granted, ten minutes";
    }
    for (int i = 2; i < 4; ++i) {
        // A refused client gets an answer too and is not left to run into its timeout.
        ASSERT_TRUE(answers[i]);
        EXPECT_EQ(answers[i]->first, hart::ip::status::kAllSessionsInUse) << "two sessions a client host";
    }

    // Twelve TCP connections that never send.
    std::vector<int> idle;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(*port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        idle.push_back(fd);
    }
    // Gives the server time to take in the idle connections, so the real clients meet them and do
    // not get in first.
    std::this_thread::sleep_for(100ms);
    for (Transport t : {Transport::Tcp, Transport::Udp}) {
        auto link = OpenIp(*port, t);
        ASSERT_TRUE(link) << serve.Stderr();
        auto me = Identify(*link);
        ASSERT_TRUE(me);
        EXPECT_EQ(Code(MustTransact(*link, *me, 13)), rc::kSuccess);
    }
    // The idle connections are closed after 2 s.
    pollfd p{idle.front(), POLLIN, 0};
    // An end of stream makes a socket readable, so poll returns 1 when the server closes the
    // connection. Six seconds leave room above the 2 s on a busy machine.
    ASSERT_EQ(::poll(&p, 1, 6000), 1);
    char b[8];
    // 0 means the connection was closed in good order; a reset would give -1.
    EXPECT_EQ(::recv(idle.front(), b, sizeof b, 0), 0);
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
}

// A kvx that ends by a signal or an error closes its session: with one
// session allowed, the next client gets it at once.
TEST(KvxClosesItsSession, OnEveryWayOut) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int signal;  // 0: none, it ends by itself
        // An exit status above 128 is 128 plus the signal's number, as in 143 for SIGTERM, which
        // is 15. That means the tool caught the signal, cleaned up and left by itself. A negative
        // number means the signal ended the process.
        int status;  // exit status, or -signal when the signal ends it
    };
    const std::vector<Case> cases = {
        {"run, SIGTERM: the abort path", {"run", "last_diag_meth"}, SIGTERM, 143},
        {"run, Ctrl-C", {"run", "last_diag_meth"}, SIGINT, 130},
        {"run, SIGHUP: the abort path", {"run", "last_diag_meth"}, SIGHUP, 129},
        {"watch, SIGHUP", {"watch", "tag", "--interval", "0.5"}, SIGHUP, -SIGHUP},
        {"a refused write", {"write", "polling_address=99"}, 0, 2},
    };
    // With a single session allowed, one left open by a case would keep the next client out. -v is
    // needed because the test counts the "session opened" lines in the log.
    ServeProcess serve({"serve", "--hartip", "127.0.0.1:0", "--max-sessions", "1", "-v"});
    auto port = serve.Ready();
    ASSERT_TRUE(port && *port != 0) << serve.Stderr();
    const std::string device = "hartip://127.0.0.1:" + std::to_string(*port);
    auto opened = [&] {
        const std::string log = serve.Stderr();
        std::size_t n = 0;
        for (std::size_t at = log.find("session opened"); at != std::string::npos; at = log.find("session opened", at + 1)) ++n;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each case, because the check at the end of a case opens a session of
        // its own and adds a line to the log.
        const std::size_t before = opened();
        // The writing end of the input pipe stays open and unused in the parent until the child
        // has ended. A tool waiting at a prompt therefore keeps waiting and does not see the end
        // of its input, which would be another way out than the one under test.
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            ::dup2(out[1], 1);
            ::close(out[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::vector<std::string> args = {"kvx", "--device", device};
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KVX_TOOL_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (c.signal) {
            // Waits until the tool holds its session and shows its first
            // output (the method's prompt, the first sample).
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (opened() == before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
            ASSERT_GT(opened(), before) << serve.Stderr();
            // Polls without reading, so the output stays in the pipe for the drain thread. The
            // pause after it lets the tool get from its first output to where it waits.
            pollfd p{out[0], POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 60'000), 1) << "no output from the tool";
            std::this_thread::sleep_for(300ms);
            ::kill(pid, c.signal);
        }
        // Empties the pipe while the tool is ending: if the pipe filled up, the tool would block
        // in a write and could not leave. The thread ends at the end of the stream, when the child
        // is gone and the last writing end is closed.
        std::thread drain([fd = out[0]] {
            char b[512];
            while (::read(fd, b, sizeof b) > 0) {
            }
        });
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + 20s;
        pid_t r = 0;
        while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ::close(in[1]);
        // A tool that did not end is killed so that the drain thread can finish. r stays 0, and
        // the failure is reported after the join, since leaving the function with a thread still
        // running would end the test program.
        if (r == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        drain.join();
        ::close(out[0]);
        ASSERT_NE(r, 0) << "the tool did not end";
        EXPECT_EQ(WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status), c.status);
        // The only session is free again at once.
        auto link = hart::HartIpLink::Open(IpOptions(*port, Transport::Udp));
        // Succeeds only if the tool has given its session back. This link closes at the end of the
        // round, so the next case finds the session free.
        EXPECT_TRUE(link) << hart::ToString(link.error());
    }
    EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
}

// Physical values are kept in one internal unit: changing the unit shows
// the same length in the new unit, never a changed setting.
TEST(ServedUnits, AValueKeepsItsSizeWhenTheUnitChanges) {
    TempDir dir;
    const fs::path state = dir / "state.json";
    ServeProcess serve({"serve", "--hartip", "127.0.0.1:0", "--state", state.string()});
    auto port = serve.Ready();
    ASSERT_TRUE(port && *port != 0) << serve.Stderr();
    const std::string kvx = std::string(KVX_TOOL_PATH) + " --device hartip://127.0.0.1:" + std::to_string(*port) + " ";
    auto run = [&](const std::string& args) {
        // The tool runs as a process of its own for each step, so nothing but the server carries
        // the value and the unit from one step to the next.
        auto r = kvx::testing_support::RunShell(kvx + args + " >" + (dir / "out").string() + " 2>" + (dir / "err").string(),
                                                dir / "out", dir / "err");
        EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        return r.out;
    };
    struct Step {
        const char* args;
        // An empty text is found in any output, so such a step checks just the exit status.
        const char* says;  // in the output, or "" for nothing to look for
    };
    // 5 ft is 5 x 0.3048 = 1.524 m. Going back to feet has to give 5.000 again, so neither of the
    // changes of unit may have rounded or rewritten the stored value.
    const std::vector<Step> steps = {
        {"write select_distance_unit=ft", ""},
        {"write empty_calibration_1=5", ""},
        {"read empty_calibration_1", "5.000 ft"},
        {"write select_distance_unit=m", ""},
        {"read empty_calibration_1", "1.524 m"},
        {"write select_distance_unit=ft", ""},
        {"read empty_calibration_1", "5.000 ft"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args);
        const std::string out = run(step.args);
        EXPECT_NE(out.find(step.says), std::string::npos) << out;
    }
    // The state file keeps the internal unit.
    const auto doc = nlohmann::json::parse(Slurp(state));
    bool found = false;
    for (const auto& v : doc["values"]) {
        if (v["variable"] == "empty_calibration_1") {
            found = true;
            // The unit is feet again at this point, yet the file holds 1.524, the length in
            // metres. The tolerance allows for rounding in the conversion from 5 ft.
            EXPECT_NEAR(v["value"].get<double>(), 1.524, 1e-6);
        }
    }
    // Without this the test would pass if the variable were missing from the file and the
    // comparison never ran.
    EXPECT_TRUE(found);
    EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
}

// kvx serve with pre-shared keys, and kvx as its client: read over TLS and
// DTLS; each refusal one line and exit 7; version 1 meets silence; keys read
// again on SIGHUP; one audit line per session.
TEST(ServeSecured, ServesKeyHoldersRefusesTheRestAndReloads) {
    TempDir dir;
    const auto privateFile = [&](const std::string& name, const std::string& text,
                                 fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        // The stream is closed at the end of the statement, so the text is written before the
        // permissions are set. By default the owner alone may read and write the file, which is
        // what the tool asks of a key file.
        std::ofstream(dir / name) << text;
        fs::permissions(dir / name, mode);
        return (dir / name).string();
    };
    const std::string table = privateFile("keys.psk", "meter:00112233445566778899aabbccddeeff\n");
    const std::string meter = privateFile("meter.key", "00112233445566778899aabbccddeeff\n");
    const std::string other = privateFile("other.key", "ffeeddccbbaa99887766554433221100\n");
    // Holds the right key, so the refusal expected further down can come only from the permissions
    // that let others read it.
    const std::string open = privateFile("open.key", "00112233445566778899aabbccddeeff\n",
                                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string audit = (dir / "audit.log").string();
    ServeProcess serve({"serve", "--hartip", "127.0.0.1:0", "--psk", table, "--audit", audit});
    auto port = serve.Ready();
    ASSERT_TRUE(port && *port != 0) << serve.Stderr();
    EXPECT_NE(serve.Stderr().find("version-1 session initiates get no answer"), std::string::npos) << serve.Stderr();
    const std::string base = "hartip://127.0.0.1:" + std::to_string(*port);
    auto kvx = [&](const std::string& device, const std::string& args) {
        // The address contains & and ?, which the shell would act on, so it is put in single
        // quotes.
        return kvx::testing_support::RunShell(std::string(KVX_TOOL_PATH) + " --device '" +
                                                  device + "' " + args + " >" + (dir / "out").string() + " 2>" +
                                                  (dir / "err").string(),
                                              dir / "out", dir / "err");
    };
    const auto secured = [&](const std::string& transport, const std::string& identity, const std::string& key) {
        return base + "?transport=" + transport + "&version=2&psk-identity=" + identity + "&psk-file=" + key;
    };
    struct Case {
        std::string what;
        std::string device;
        int status;
        std::string says;  // in the output (status 0) or in the one line on stderr
    };
    // The first two succeed with the same key over TCP and UDP; each of the others changes one
    // thing: the key, the identity, the file's permissions or the protocol version. The refusals
    // share exit status 7, so the text is what tells them apart.
    const std::vector<Case> cases = {
        {"tls", secured("tcp", "meter", meter), 0, "\"LT-"},
        {"dtls", secured("udp", "meter", meter), 0, "\"LT-"},
        {"tls, wrong key", secured("tcp", "meter", other), 7, "wrong key"},
        {"dtls, wrong key", secured("udp", "meter", other), 7, "wrong key"},
        {"tls, unknown identity", secured("tcp", "stranger", meter), 7, "refused"},
        {"a key file others may read", secured("tcp", "meter", open), 7, "must be private"},
        {"version 1", base + "?transport=tcp", 7, "may require version 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = kvx(c.device, "read tag");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            // One newline means one line: the reason and nothing else, such as a message from a
            // library.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.find("00112233"), std::string::npos) << "no key in a message";
        }
    }

    // New keys on SIGHUP: the old key is refused, the new one served.
    privateFile("keys.psk", "meter:ffeeddccbbaa99887766554433221100\n");
    // The search for "reloaded" begins at this length, so text logged before the signal cannot be
    // taken for the answer to it.
    const std::size_t before = serve.Stderr().size();
    ASSERT_EQ(::kill(serve.Pid(), SIGHUP), 0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (serve.Stderr().find("reloaded", before) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(serve.Stderr().find("reloaded", before), std::string::npos) << serve.Stderr();
    // Both directions are checked: the old key must stop working and the new one must work. A
    // server that added the new key and kept the old one would fail here.
    EXPECT_EQ(kvx(secured("tcp", "meter", meter), "read tag").status, 7);
    auto renewed = kvx(secured("tcp", "meter", other), "read tag");
    EXPECT_EQ(renewed.status, 0) << renewed.err;

    EXPECT_EQ(serve.Stop(), 0) << serve.Stderr();
    // Read after the server has ended, so the lines for closing sessions are in it as well.
    const std::string log = Slurp(audit);
    // The parts are looked for one by one and in no order. Between them they cover the opened,
    // closed and refused sessions of the cases above, and the version-1 attempt that got no
    // answer.
    for (const char* part : {"opened tls 127.0.0.1:", "(identity meter): version 2, TLSv1.", "opened dtls 127.0.0.1:",
                             "version 2, DTLSv1.2", "closed tls", "refused tls", "refused the unknown identity stranger",
                             "a version-1 session initiate (ignored"})
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    EXPECT_EQ(log.find("00112233"), std::string::npos) << "no key in the audit";
}

}  // namespace
