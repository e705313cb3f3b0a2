// HART links and the device server together, on loopback and on
// pseudo-terminals: device addresses; the retry rules of every link; the
// server and HartIpLink over UDP and TCP (identity, echo, busy, silence,
// session limit, inactivity, keep-alive, closed sessions, misbehaving
// clients, the server's answers to broken messages); the server and
// SerialLink on a pseudo-terminal; SerialLink against a scripted line
// (garbage, echo, silence, busy, damaged replies, a port that goes away).
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hart/frame.hpp"
#include "hart/hartip.hpp"
#include "hart/hartip_link.hpp"
#include "hart/link.hpp"
#include "hart/serial_link.hpp"
#include "hart/server.hpp"

namespace kvx::hart {
// Transport names in test names and messages (found by argument-dependent lookup).
void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::Tcp ? "tcp" : "udp"); }
}  // namespace kvx::hart

namespace {

using namespace std::chrono_literals;
using kvx::hart::Address;
using kvx::hart::Bytes;
using kvx::hart::DeviceAddress;
using kvx::hart::Frame;
using kvx::hart::FrameType;
using kvx::hart::HartIpLink;
using kvx::hart::HartIpOptions;
using kvx::hart::LinkError;
using kvx::hart::SerialLink;
using kvx::hart::SerialOptions;
using kvx::hart::Server;
using kvx::hart::ServerOptions;
using kvx::hart::Transport;
namespace hart = kvx::hart;
namespace ip = kvx::hart::ip;
using Clock = std::chrono::steady_clock;

// Has to agree with kCommand0Payload, whose bytes 26 3C and 00 12 34 spell the same device. The
// identity tests build an address from that payload and compare it with this one, so change both
// together.
const Address kUnique = Address::Unique(0x26, 0x3C, 0x001234);
// Twelve bytes. Behind the two status bytes of a reply they make the "bc 14" that the frame-log
// tests look for.
const Bytes kCommand0Payload = {0xFE, 0x26, 0x3C, 0x05, 0x05, 0x01, 0x02, 0x08, 0x00, 0x00, 0x12, 0x34};

constexpr std::uint8_t kSilentCommand = 200;  // the device never answers it
constexpr std::uint8_t kBusyCommand = 201;    // "busy" while busyLeft > 0

// A trivial field device: command 0 at polling address 0 answers with its
// identity; at its unique address it echoes the request's data; it ignores
// other addresses.
struct EchoDevice {
    // Atomic, as are the request counts below, because the tests set and read these while a
    // running server calls the device.
    std::atomic<int> busyLeft{0};
    std::atomic<int> requests{0};

    // Counts a request before deciding anything about it, so requests also includes frames for
    // other addresses and commands left unanswered. Tests use the count to prove how often
    // something got as far as the device, or that nothing did.
    std::optional<Frame> operator()(const Frame& req) {
        ++requests;
        // A long address is compared as a device identity, a short one must be polling address 0.
        // A request to polling address 7, for instance, falls through to no reply and the link
        // sees a timeout.
        const bool forMe = req.address.isLong ? req.address.SameDevice(kUnique) : req.address.pollingAddress == 0;
        if (!forMe) return std::nullopt;
        if (req.command == 0) return hart::MakeReply(req, 0, 0, kCommand0Payload);
        if (req.command == kSilentCommand) return std::nullopt;
        // fetch_sub yields the value before the decrement: with busyLeft at 2 the first two calls
        // see 2 and 1 and answer busy, the third sees 0 and echoes. The counter then stands at -1
        // and keeps falling, so a test sets it afresh before each use. Testing the command first
        // keeps other commands from using it up.
        if (req.command == kBusyCommand && busyLeft.fetch_sub(1) > 0)
            return hart::MakeReply(req, hart::response_code::kBusy, 0);
        // The non-zero device status lets tests check that the second status byte survives the
        // trip: it is the 40 in the logged reply "00 40 01 02 03 FF".
        return hart::MakeReply(req, 0, hart::device_status::kConfigurationChanged, req.data);
    }
    // The handler keeps a pointer to this object, so the device must outlive the server or link it
    // is given to. Declare it before them.
    hart::DeviceHandler Handler() {
        return [this](const Frame& f) { return (*this)(f); };
    }
};

// Builds a request as a master sends it. Fields not set here keep Frame's defaults.
// Request(Address::Polling(0), 0) goes onto the wire as 02 80 00 00 82, the bytes several tests
// below write out by hand.
Frame Request(Address a, std::uint8_t command, Bytes data = {}) {
    Frame f;
    f.type = FrameType::Stx;
    f.address = a;
    f.command = command;
    f.data = std::move(data);
    return f;
}

// Polls a condition that another thread brings about, such as the server noticing a closed
// session. It returns as soon as the condition holds, so a generous limit costs time only when a
// test fails.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 2000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look: the condition may have come true during the final sleep, after the last check
    // inside the loop.
    return pred();
}

// ---------------------------------------------------------------------------
// Device addresses

struct AddressCase {
    // Becomes part of the test's name, so it must be unique in the table and made of characters
    // GoogleTest accepts there.
    std::string name;
    std::string text;
    bool ok;
    std::string canonical;  // ToString of the parsed address, or a word of the error
};
// Makes GoogleTest show the address text in its messages rather than a dump of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.text; }

class DeviceAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(DeviceAddressTest, ParsesOrSaysWhy) {
    const auto& c = GetParam();
    auto a = hart::ParseDeviceAddress(c.text);
    // The message shows whichever result was not expected: the parsed address if it should have
    // failed, the error if it should have parsed. It must be an ASSERT, since the lines below read
    // the value or the error according to c.ok.
    ASSERT_EQ(static_cast<bool>(a), c.ok) << (a ? hart::ToString(*a) : a.error());
    if (c.ok) {
        EXPECT_EQ(hart::ToString(*a), c.canonical);
    } else {
        // Errors are matched by a fragment that names the offending part, which leaves the rest of
        // the wording free to change.
        EXPECT_NE(a.error().find(c.canonical), std::string::npos) << a.error();
    }
}

// The rows sit on the limits where they can: retries 10 passes and 11 fails, timeout 1 passes
// while 0 and 60001 fail, port 65536 and poll 64 are one too many. SerialAll gives its options in
// another order than the canonical text, which shows that ToString has an order of its own.
// Options are also checked against the scheme: rts is unknown to hartip, transport to serial.
INSTANTIATE_TEST_SUITE_P(
    Links, DeviceAddressTest,
    testing::Values(
        AddressCase{"HostOnly", "hartip://127.0.0.1", true, "hartip://127.0.0.1:5094?transport=udp&poll=0"},
        AddressCase{"HostPortTcpPoll", "hartip://localhost:6000?transport=tcp&poll=3", true,
                    "hartip://localhost:6000?transport=tcp&poll=3"},
        AddressCase{"Ipv6", "hartip://[::1]:5095?poll=15", true, "hartip://[::1]:5095?transport=udp&poll=15"},
        AddressCase{"TrailingSlash", "hartip://10.0.0.5/", true, "hartip://10.0.0.5:5094?transport=udp&poll=0"},
        AddressCase{"Serial", "serial:/dev/ttyUSB0", true, "serial:/dev/ttyUSB0?preambles=5&poll=0"},
        AddressCase{"SerialAll", "serial:/dev/ttyS1?poll=2&preambles=10&rts=1", true,
                    "serial:/dev/ttyS1?preambles=10&rts=1&poll=2"},
        AddressCase{"NoScheme", "127.0.0.1:5094", false, "expected hartip://"},
        AddressCase{"NoHost", "hartip://:5094", false, "no host"},
        AddressCase{"PortZero", "hartip://h:0", false, "port '0'"},
        AddressCase{"PortTooBig", "hartip://h:65536", false, "port '65536'"},
        AddressCase{"PortNotANumber", "hartip://h:http", false, "port 'http'"},
        AddressCase{"EmptyPort", "hartip://h:", false, "empty port"},
        AddressCase{"BareIpv6", "hartip://::1", false, "brackets"},
        AddressCase{"UnclosedBracket", "hartip://[::1", false, "unclosed"},
        AddressCase{"BadTransport", "hartip://h?transport=sctp", false, "neither udp nor tcp"},
        AddressCase{"PollTooHigh", "hartip://h?poll=64", false, "polling address"},
        AddressCase{"PollNegative", "hartip://h?poll=-1", false, "polling address"},
        AddressCase{"PollTwice", "hartip://h?poll=1&poll=2", false, "twice"},
        AddressCase{"UnknownOption", "hartip://h?rts=1", false, "unknown option 'rts'"},
        AddressCase{"OptionWithoutValue", "serial:/dev/ttyS0?rts", false, "no '=VALUE'"},
        AddressCase{"SerialNoPath", "serial:", false, "no serial port path"},
        AddressCase{"TooFewPreambles", "serial:/dev/ttyS0?preambles=4", false, "preambles '4'"},
        AddressCase{"BadRts", "serial:/dev/ttyS0?rts=yes", false, "rts 'yes'"},
        AddressCase{"SerialTransport", "serial:/dev/ttyS0?transport=tcp", false, "unknown option 'transport'"},
        AddressCase{"TimeoutRetries", "hartip://h?timeout=8000&retries=0", true,
                    "hartip://h:5094?transport=udp&poll=0&timeout=8000&retries=0"},
        AddressCase{"SerialTimeout", "serial:/dev/ttyS0?timeout=1&retries=10", true,
                    "serial:/dev/ttyS0?preambles=5&poll=0&timeout=1&retries=10"},
        AddressCase{"TimeoutZero", "hartip://h?timeout=0", false, "timeout '0'"},
        AddressCase{"TimeoutTooLong", "hartip://h?timeout=60001", false, "timeout '60001'"},
        AddressCase{"TimeoutWithUnit", "hartip://h?timeout=5s", false, "timeout '5s'"},
        AddressCase{"TimeoutEmpty", "serial:/dev/ttyS0?timeout=", false, "timeout ''"},
        AddressCase{"TimeoutTwice", "hartip://h?timeout=5&timeout=6", false, "'timeout' given twice"},
        AddressCase{"RetriesTooMany", "hartip://h?retries=11", false, "retries '11'"},
        AddressCase{"RetriesNegative", "serial:/dev/ttyS0?retries=-1", false, "retries '-1'"}),
    [](const testing::TestParamInfo<AddressCase>& i) { return i.param.name; });

// Each kind of link has its own defaults; what the address sets wins.
TEST(LinkTiming, DefaultsByKindAndWhatTheAddressSets) {
    struct Case {
        const char* text;
        std::chrono::milliseconds timeout;
        int retries;
    };
    // The first two rows expect the defaults of their kind of link. The last two set a single
    // option and expect the other to keep its default.
    const Case cases[] = {
        {"hartip://h", hart::kHartIpReplyTimeout, hart::kHartIpRetries},
        {"serial:/dev/ttyS0", hart::kSerialReplyTimeout, hart::kSerialRetries},
        {"hartip://h?timeout=9000", 9000ms, hart::kHartIpRetries},
        {"serial:/dev/ttyS0?retries=0", hart::kSerialReplyTimeout, 0},
    };
    for (const auto& c : cases) {
        // Adds the address to any failure below, since the rows share the same assertions.
        SCOPED_TRACE(c.text);
        auto a = hart::ParseDeviceAddress(c.text);
        ASSERT_TRUE(a) << a.error();
        const auto t = hart::TimingOf(*a);
        EXPECT_EQ(t.replyTimeout, c.timeout);
        EXPECT_EQ(t.retry.retries, c.retries);
    }
}

// ---------------------------------------------------------------------------
// Retry rules (in process)

TEST(InProcessLink, RetriesBusyAndCommunicationErrorsThenGivesUp) {
    EchoDevice device;
    hart::RetryPolicy policy;
    // Two retries after the first attempt, so three attempts in all; the counts of 3 below follow
    // from this.
    policy.retries = 2;
    // Keeps the wait between busy replies short, so that the retries hardly slow the test.
    policy.busyDelay = 1ms;
    hart::InProcessLink link(device.Handler(), policy);

    // Attempts one and two are told "busy" and the third is answered, which uses the last attempt
    // the policy allows.
    device.busyLeft = 2;
    auto ok = link.Transact(kUnique, kBusyCommand, Bytes{0x01});
    ASSERT_TRUE(ok) << hart::ToString(ok.error());
    EXPECT_EQ(device.requests.load(), 3);

    device.requests = 0;
    // More busy replies than there are attempts, so the link has to give up and report the busy
    // answer along with the number of attempts made.
    device.busyLeft = 10;
    auto busy = link.Transact(kUnique, kBusyCommand);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, LinkError::Busy);
    EXPECT_EQ(busy.error().attempts, 3);
    EXPECT_EQ(device.requests.load(), 3);

    int calls = 0;
    hart::InProcessLink damaged(
        [&](const Frame& r) -> std::optional<Frame> {
            ++calls;
            // Two flags at once, to see that the link hands on the whole set of bits and not just
            // one of them.
            return hart::MakeCommErrorReply(r, hart::comm_error::kParity | hart::comm_error::kFraming, 0);
        },
        policy);
    auto comm = damaged.Transact(kUnique, 1);
    ASSERT_FALSE(comm);
    EXPECT_EQ(comm.error().code, LinkError::CommunicationError);
    EXPECT_EQ(comm.error().commErrorFlags, hart::comm_error::kParity | hart::comm_error::kFraming);
    EXPECT_EQ(calls, 3);

    // The handler returns no frame for this command, and in process that counts as a timeout just
    // as silence on a wire does.
    auto silent = link.Transact(kUnique, kSilentCommand);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().code, LinkError::Timeout);

    // An error response code is a reply: the caller judges it.
    hart::InProcessLink refusing(
        [](const Frame& r) -> std::optional<Frame> { return hart::MakeReply(r, hart::response_code::kWriteProtected, 0); },
        policy);
    // Unlike busy and communication errors, this response code neither starts a retry nor turns
    // into a LinkError. The call succeeds, and the code is found in the first data byte of the
    // reply.
    auto rc = refusing.Transact(kUnique, 6, Bytes{0x01});
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->data[0], hart::response_code::kWriteProtected);
}

TEST(InProcessLink, RefusesWhatNoWireCarriesAndRepliesFromElsewhere) {
    EchoDevice device;
    hart::InProcessLink link(device.Handler());
    // The byte count of a HART frame is a single byte, so 255 is the most it can state. The
    // request count of 0 below shows the link refuses the data before the handler is called.
    auto big = link.Transact(kUnique, 1, Bytes(256, 0));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, LinkError::BadRequest);
    EXPECT_EQ(device.requests.load(), 0);

    // A reply from another device, or for another command, is no reply.
    hart::RetryPolicy once;
    // A single attempt is enough here: the handler gives the same wrong reply each time.
    once.retries = 0;
    hart::InProcessLink wrong(
        [](const Frame& r) -> std::optional<Frame> {
            Frame f = hart::MakeReply(r, 0, 0);
            // An otherwise well-formed reply from the right device, but to command 2 when command
            // 1 was asked. The link must treat it as if nothing had arrived.
            f.command = static_cast<std::uint8_t>(r.command + 1);
            return f;
        },
        once);
    EXPECT_EQ(wrong.Transact(kUnique, 1).error().code, LinkError::Timeout);
}

// ---------------------------------------------------------------------------
// HART-IP: a server and its clients on loopback

// A client that speaks raw HART-IP, to send what a link never would.
class RawClient {
public:
    // Opens the socket and connects it to the server on loopback. For TCP, Connected() says that
    // the server's port took the connection. For UDP, connect only fixes the peer, so it succeeds
    // whether or not anyone listens.
    RawClient(Transport t, std::uint16_t port) : tcp_(t == Transport::Tcp) {
        fd_ = ::socket(AF_INET, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool Connected() const { return connected_; }

    // MSG_NOSIGNAL matters once the server has closed a TCP connection: without it a further send
    // would raise SIGPIPE and end the test program. The result is ignored because tests judge the
    // server by its answers.
    void Send(const Bytes& b) { (void)::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    void Send(const ip::Message& m) { Send(ip::Encode(m)); }

    // The next message, or nothing within the time.
    std::optional<ip::Message> Receive(std::chrono::milliseconds limit = 1000ms) {
        // The deadline is set once, so messages that get dropped on the way do not extend the
        // wait.
        const auto end = Clock::now() + limit;
        for (;;) {
            if (tcp_) {
                // One read from the stream may complete several messages. They are queued and
                // handed out one per call, and the queue is looked at before the clock, so a
                // message already received is returned even when no time is left.
                for (auto& raw : splitter_.Take()) pending_.push_back(std::move(raw));
                if (!pending_.empty()) {
                    Bytes raw = std::move(pending_.front());
                    pending_.erase(pending_.begin());
                    // A message that does not parse is dropped and the loop goes on to the next
                    // one.
                    auto m = Parse(raw);
                    if (m) return *m;
                    continue;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            std::uint8_t buf[2048];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                // Zero bytes on a stream mean the peer has ended the connection; on a datagram
                // socket they are just an empty datagram, hence the test of tcp_.
                closed_ = tcp_ && n == 0;
                return std::nullopt;
            }
            if (!tcp_) {
                // One recv delivers one datagram, and one datagram is one message, so UDP needs no
                // splitter.
                auto m = Parse(Bytes(buf, buf + n));
                if (m) return *m;
                continue;
            }
            // May hold part of a message or more than one. The next turn of the loop takes out
            // whatever is complete, or waits for the rest.
            splitter_.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
        }
    }
    // TCP: the server closed the connection within the time.
    bool ClosedByServer(std::chrono::milliseconds limit = 1000ms) {
        // Keeps receiving, because the end of the stream shows up only in a read. Messages that
        // arrive before it are discarded.
        const auto end = Clock::now() + limit;
        while (!closed_ && Clock::now() < end) {
            (void)Receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        }
        return closed_;
    }
    // Opens a session as primary master and returns the server's answer whatever its status; the
    // caller must check that the session was granted.
    std::optional<ip::Message> Initiate(std::uint32_t timerMs = 5000) {
        Send(ip::MakeSessionInitiate(seq_++, {ip::MasterType::Primary, timerMs}));
        return Receive();
    }
    std::uint16_t NextSeq() { return seq_++; }

private:
    // Any message whose byte count is its length, even of an id or type this
    // version does not know (the server's error answers echo such ids).
    static std::optional<ip::Message> Parse(const Bytes& raw) {
        auto h = ip::DecodeHeader(raw);
        // The byte count covers the eight header bytes as well: a message carrying the five-byte
        // frame 02 80 00 00 82 states 13, or 0x0D.
        if (!h || h->byteCount != raw.size()) return std::nullopt;
        return ip::Message{*h, Bytes(raw.begin() + ip::kHeaderSize, raw.end())};
    }

    bool tcp_;
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::uint16_t seq_ = 1;
    ip::StreamSplitter splitter_;
    // Messages cut from the TCP stream that Receive has not returned yet, oldest first.
    std::vector<Bytes> pending_;
};

// Runs a server with an EchoDevice behind it and gives each test its own. The suite is
// instantiated for UDP and for TCP, so a test body runs once over each; where the transports
// differ, the test branches on Tcp(). The server's frame hook writes log_, which the tests read
// through Log().
class HartIpServer : public testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        ServerOptions o;
        // Port 0 lets the system choose a free port, so runs in parallel do not collide. The tests
        // ask Port() for the real one.
        o.port = 0;
        // Small enough for SessionLimit to fill with three links and have a fourth refused.
        o.maxSessions = 3;
        // Every client here is on loopback: the server-wide limit is the one under test.
        o.maxSessionsPerClient = o.maxSessions;
        // Low enough for sessions that expire after 100 ms. It is also the floor that
        // AnswersToSessionInitiate checks: a client asking for 10 ms is granted 50.
        o.minInactivityMs = 50;
        o.maxInactivityMs = 600'000;  // the cap kvx serve sets
        o.handshakeTimeout = 1500ms;
        server_ = std::make_unique<Server>(device_.Handler(), o);
        // Set before Start, so that the first frame is already logged. The hook can run while a
        // test reads the log, hence the lock.
        server_->SetFrameHook([this](const hart::FrameEvent& e) {
            std::lock_guard l(logMu_);
            log_.push_back(hart::ToString(e));
        });
        // The result holds an error message if listening failed. The port is known only after this
        // call, and Start comes last.
        auto err = server_->ListenHartIp();
        ASSERT_FALSE(err) << *err;
        ASSERT_NE(server_->Port(), 0);
        server_->Start();
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }

    // The settings most tests use. One retry means two attempts of 300 ms each, so an unanswered
    // command costs well under a second, and an inactivity time of 5000 ms will not run out during
    // an ordinary test.
    HartIpOptions Options() const {
        HartIpOptions o;
        o.port = server_->Port();
        o.transport = GetParam();
        o.inactivityMs = 5000;
        o.replyTimeout = 300ms;
        o.retry.retries = 1;
        o.retry.busyDelay = 5ms;
        return o;
    }
    // For tests that expect the link to open. A failure is recorded with EXPECT, because ASSERT
    // cannot be used in a function that returns a value; the caller gets a null pointer and must
    // check it. Tests that expect a refusal call HartIpLink::Open themselves.
    std::unique_ptr<HartIpLink> Open(HartIpOptions o) {
        auto l = HartIpLink::Open(o);
        EXPECT_TRUE(l) << hart::ToString(l.error());
        return l ? std::move(*l) : nullptr;
    }
    std::unique_ptr<HartIpLink> Open() { return Open(Options()); }
    bool Tcp() const { return GetParam() == Transport::Tcp; }
    // Returns a copy taken under the lock, so a test can examine it while the server goes on
    // logging.
    std::vector<std::string> Log() {
        std::lock_guard l(logMu_);
        return log_;
    }

    // Declared before server_ and therefore destroyed after it: the server's handler points into
    // this object.
    EchoDevice device_;
    std::unique_ptr<Server> server_;
    std::mutex logMu_;
    std::vector<std::string> log_;
};

std::string TransportName(const testing::TestParamInfo<Transport>& i) {
    return i.param == Transport::Tcp ? "Tcp" : "Udp";
}
INSTANTIATE_TEST_SUITE_P(Links, HartIpServer, testing::Values(Transport::Udp, Transport::Tcp), TransportName);

TEST_P(HartIpServer, IdentifiesTheDeviceAndCarriesLongFrames) {
    auto link = Open();
    ASSERT_TRUE(link);
    // The server grants the requested time unchanged because it lies between its limits of 50 and
    // 600,000 ms.
    EXPECT_EQ(link->AcceptedInactivityMs(), 5000u);
    EXPECT_EQ(server_->SessionCount(), 1u);

    auto reply = link->Transact(Address::Polling(0), 0);
    ASSERT_TRUE(reply) << hart::ToString(reply.error());
    auto id = hart::IdentityFromCommand0(*reply);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->UniqueAddress(), kUnique);

    const Bytes data = {0x01, 0x02, 0x03, 0xFF};
    auto echo = link->Transact(id->UniqueAddress(), 35, data);
    ASSERT_TRUE(echo) << hart::ToString(echo.error());
    // ReplyPayload leaves out the two status bytes at the front of a reply's data, so what remains
    // must equal the data sent.
    EXPECT_EQ(Bytes(hart::ReplyPayload(*echo).begin(), hart::ReplyPayload(*echo).end()), data);
    EXPECT_EQ(echo->data[1], hart::device_status::kConfigurationChanged);

    // Every frame in both directions reached the hook, decoded.
    const auto log = Log();
    // Two commands, each with a request and a reply. The messages that open the session carry no
    // HART frame and are not in the log; a retry would add lines and fail the test here.
    ASSERT_EQ(log.size(), 4u);
    const std::string proto = Tcp() ? "tcp" : "udp";
    // rfind at position 0 tests for a prefix. The rest of the address is the client's port, which
    // differs from run to run.
    EXPECT_EQ(log[0].rfind("<- " + proto + " 127.0.0.1:", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("STX [poll 0 primary] cmd 0 bc 0"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("ACK [poll 0 primary] cmd 0 bc 14 rc 0"), std::string::npos) << log[1];
    // Byte count 6 is the two status bytes, 00 and 40, followed by the four bytes echoed.
    EXPECT_NE(log[3].find("ACK [26:3C:001234 primary] cmd 35 bc 6 rc 0 status 0x40 data 00 40 01 02 03 FF"),
              std::string::npos)
        << log[3];
}

TEST_P(HartIpServer, BusyIsRetriedSilenceTimesOut) {
    auto link = Open();
    ASSERT_TRUE(link);
    // The first attempt is told "busy" and the single retry is answered.
    device_.busyLeft = 1;
    auto r = link->Transact(kUnique, kBusyCommand);
    ASSERT_TRUE(r) << hart::ToString(r.error());
    EXPECT_EQ(r->data[0], 0);

    // Set again because the exchange above left the counter at -1. Five is more than the two
    // attempts the link makes.
    device_.busyLeft = 5;
    auto busy = link->Transact(kUnique, kBusyCommand);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, LinkError::Busy);
    EXPECT_EQ(busy.error().attempts, 2);

    const auto start = Clock::now();
    auto silent = link->Transact(kUnique, kSilentCommand);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().code, LinkError::Timeout);
    EXPECT_EQ(silent.error().attempts, 2);
    // Two attempts of 300 ms come to 600 ms; the limit leaves room for a slow machine.
    EXPECT_LT(Clock::now() - start, 2s);

    // Another device's address: nobody answers.
    EXPECT_EQ(link->Transact(Address::Polling(7), 0).error().code, LinkError::Timeout);
    // The session is still good.
    EXPECT_TRUE(link->Transact(kUnique, 1));
}

TEST_P(HartIpServer, SessionLimit) {
    auto a = Open(), b = Open(), c = Open();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(server_->SessionCount(), 3u);
    // Opened directly and not through the fixture's Open, which would record the expected refusal
    // as a failure.
    auto d = HartIpLink::Open(Options());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().code, LinkError::Refused);
    EXPECT_NE(d.error().detail.find("all sessions in use"), std::string::npos) << d.error().detail;

    b.reset();  // closes its session
    // The link is gone at once, but the server handles the close in its own time. Opening the next
    // link without waiting could still find the server full.
    ASSERT_TRUE(WaitFor([&] { return server_->SessionCount() == 2; }));
    auto e = Open();
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->Transact(kUnique, 1));
    EXPECT_TRUE(a->Transact(kUnique, 1));
}

TEST_P(HartIpServer, InactivityClosesTheSession) {
    HartIpOptions o = Options();
    o.inactivityMs = 100;
    o.keepAliveInterval = 60s;  // no keep-alive in time
    // With no retries, a success over UDP below also shows that renewing the session and sending
    // the request again does not count against the retry policy.
    o.retry.retries = 0;
    auto link = Open(o);
    ASSERT_TRUE(link);
    EXPECT_EQ(server_->SessionCount(), 1u);
    // Nothing is sent meanwhile, so the 100 ms run out and the server drops the session by itself.
    ASSERT_TRUE(WaitFor([&] { return server_->SessionCount() == 0; }));
    auto r = link->Transact(kUnique, 1);
    if (Tcp()) {
        // The connection is gone with the session.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, LinkError::Closed) << hart::ToString(r.error());
        return;
    }
    // UDP: the request went unanswered, the link initiated a new session and
    // sent it again.
    ASSERT_TRUE(r) << hart::ToString(r.error());
    EXPECT_EQ(r->command, 1);
    EXPECT_EQ(link->Renewed(), 1u);
    EXPECT_EQ(server_->SessionCount(), 1u);
}

// What a UDP session does when the device has forgotten it.
class HartIpUdpSession : public HartIpServer {
protected:
    // A session the device closes after 100 ms of silence: no keep-alive in time.
    HartIpOptions ShortLived() const {
        HartIpOptions o = Options();
        o.inactivityMs = 100;
        o.keepAliveInterval = 60s;
        o.retry.retries = 0;
        return o;
    }
};
// Only UDP, since over TCP the connection ends together with the session and there is nothing to
// renew. The tests of the base suite are not repeated here: they belong to HartIpServer's own
// instantiation.
INSTANTIATE_TEST_SUITE_P(Links, HartIpUdpSession, testing::Values(Transport::Udp), TransportName);

TEST_P(HartIpUdpSession, SilenceInAStandingSessionOpensNoOther) {
    auto link = Open();
    ASSERT_TRUE(link);
    const auto sent = Clock::now();
    auto silent = link->Transact(kUnique, kSilentCommand);
    const auto elapsed = Clock::now() - sent;
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().code, LinkError::Timeout);
    // The time waited, every attempt's timeout together, is in the line.
    EXPECT_GE(silent.error().waited, Options().replyTimeout * silent.error().attempts);
    // Together with the line above this brackets the reported time: at least 300 ms for each
    // attempt, and no more than the call took by the test's own clock.
    EXPECT_LE(silent.error().waited, elapsed);
    EXPECT_NE(hart::ToString(silent.error()).find(" s waited)"), std::string::npos) << hart::ToString(silent.error());
    // Silence alone must not lead to a new session. The command went unanswered, but the server
    // still knows the session, and the count of 1 below confirms that no second one was opened.
    EXPECT_EQ(link->Renewed(), 0u) << "the device said the session stands";
    EXPECT_EQ(server_->SessionCount(), 1u);
    EXPECT_TRUE(link->Transact(kUnique, 1));
}

TEST_P(HartIpUdpSession, RestartedDeviceGetsANewSession) {
    auto link = Open();
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->Transact(kUnique, 1));
    // Read before the server goes away: the replacement has to listen on the same port, because
    // the link keeps sending to the address it was opened with.
    const std::uint16_t port = server_->Port();
    server_->Stop();
    // Stop only asks the server to end; Wait returns when it has, so the port can be bound again.
    server_->Wait();
    ServerOptions o;
    o.port = port;
    // The same device behind a server that knows no sessions, which is what a restart looks like
    // to the link. It runs with the default options and without a frame hook.
    server_ = std::make_unique<Server>(device_.Handler(), o);
    ASSERT_FALSE(server_->ListenHartIp());
    server_->Start();
    const int before = device_.requests.load();
    auto r = link->Transact(kUnique, 17, Bytes(24, 0x41));
    ASSERT_TRUE(r) << hart::ToString(r.error());
    EXPECT_EQ(link->Renewed(), 1u);
    // The first sending arrived outside a session and was not passed to the device. Only the one
    // repeated in the new session counts, which matters for commands that must not be carried out
    // twice.
    EXPECT_EQ(device_.requests.load(), before + 1) << "the request reached the device once";
    EXPECT_EQ(server_->SessionCount(), 1u);
}

TEST_P(HartIpUdpSession, NewSessionRefusedEndsTheLink) {
    auto link = Open(ShortLived());
    ASSERT_TRUE(link);
    // The link's own session must be gone before the next three are opened, or one of them would
    // be refused for lack of room.
    ASSERT_TRUE(WaitFor([&] { return server_->SessionCount() == 0; }));
    auto a = Open(), b = Open(), c = Open();  // every session the device has
    ASSERT_TRUE(a && b && c);
    const int before = device_.requests.load();
    auto r = link->Transact(kUnique, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, LinkError::Refused) << hart::ToString(r.error());
    EXPECT_NE(r.error().detail.find("refused a new one: all sessions in use"), std::string::npos) << r.error().detail;
    // The message joins the lost session and the server's refusal, and still has to fit on one
    // line.
    EXPECT_EQ(hart::ToString(r.error()).find('\n'), std::string::npos);
    // A refused renewal closes the link for good, so later calls do not go on trying.
    EXPECT_FALSE(link->IsOpen());
    EXPECT_EQ(device_.requests.load(), before) << "nothing reached the device outside a session";
    EXPECT_TRUE(a->Transact(kUnique, 1));
}

TEST_P(HartIpUdpSession, GoneDeviceTimesOutAfterOneInitiate) {
    auto link = Open(ShortLived());
    ASSERT_TRUE(link);
    const std::uint16_t port = server_->Port();
    server_->Stop();
    server_->Wait();
    // The port bound again by something that never answers.
    int quiet = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(quiet, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Gives real silence. With nothing bound to the port the system would report it unreachable
    // and the link would return Refused, as StopEndsEverySession expects; here the datagrams
    // arrive and are left unread.
    ASSERT_EQ(::bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const auto start = Clock::now();
    auto r = link->Transact(kUnique, 1);
    ::close(quiet);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, LinkError::Timeout) << hart::ToString(r.error());
    // Counts sessions actually renewed. The initiate sent here got no answer, so it does not
    // count.
    EXPECT_EQ(link->Renewed(), 0u);
    EXPECT_LT(Clock::now() - start, 3s) << "one request and one initiate, each waited for once";
}

TEST_P(HartIpServer, KeepAliveHoldsTheSession) {
    HartIpOptions o = Options();
    o.inactivityMs = 150;  // keep-alive every 50 ms
    auto link = Open(o);
    ASSERT_TRUE(link);
    // More than three times the inactivity period, so the session stands only if keep-alives went
    // out while the link was otherwise idle.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server_->SessionCount(), 1u);
    EXPECT_TRUE(link->Transact(kUnique, 1));
    // The result converts to true on an error, so false means the server answered this keep-alive.
    EXPECT_FALSE(link->KeepAlive());
}

TEST_P(HartIpServer, ClosedSessionSendsNothing) {
    auto link = Open();
    ASSERT_TRUE(link);
    link->Close();
    EXPECT_FALSE(link->IsOpen());
    // Close has to reach the server as well, which would otherwise hold the session until its
    // inactivity time ran out.
    ASSERT_TRUE(WaitFor([&] { return server_->SessionCount() == 0; }));
    const int before = device_.requests.load();
    auto r = link->Transact(kUnique, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, LinkError::Closed);
    EXPECT_EQ(device_.requests.load(), before);
}

TEST_P(HartIpServer, StopEndsEverySession) {
    auto link = Open();
    ASSERT_TRUE(link);
    server_->Stop();
    server_->Wait();
    EXPECT_EQ(server_->SessionCount(), 0u);
    HartIpOptions o = Options();
    auto r = link->Transact(kUnique, 1);
    ASSERT_FALSE(r);
    // TCP: the connection was closed; UDP: nobody listens on the port any more.
    EXPECT_EQ(r.error().code, Tcp() ? LinkError::Closed : LinkError::Refused) << hart::ToString(r.error());
    // A new link fares no better than the old one: with the listener gone, opening is refused over
    // TCP and over UDP.
    auto again = HartIpLink::Open(o);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, LinkError::Refused);
}

TEST_P(HartIpServer, MisbehavingClientsDoNotStopOthers) {
    auto link = Open();
    ASSERT_TRUE(link);
    // Tells the noise thread to finish. It is set before the join below, which would otherwise
    // wait for ever.
    std::atomic<bool> done{false};
    std::thread noise([&] {
        const std::uint16_t port = server_->Port();
        // A stream that stops half-way through a header, one whose byte count
        // cannot be, one that never initiates a session, and datagrams of junk.
        RawClient stalled(Transport::Tcp, port), huge(Transport::Tcp, port), chatty(Transport::Tcp, port);
        RawClient junk(Transport::Udp, port);
        // Three of the eight header bytes, and nothing more follows.
        stalled.Send(Bytes{0x01, 0x00, 0x03});
        huge.Send(Bytes{0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xAA, 0xBB});
        // A fixed seed makes the junk the same sequence in each run, so a failure can be repeated.
        unsigned seed = 1;
        while (!done) {
            Bytes b(static_cast<std::size_t>(rand_r(&seed) % 40));
            for (auto& x : b) x = static_cast<std::uint8_t>(rand_r(&seed));
            // Gives some of the longer datagrams a valid version byte, so that they get past a
            // check of the first byte and reach the later ones.
            if (b.size() > 3 && seed % 2) b[0] = 0x01;
            junk.Send(b);
            // A perfectly good command 0 request, but from a client that has no session. It must
            // not lead to one, as the session count at the end shows.
            junk.Send(Bytes{0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x02, 0x80, 0x00, 0x00, 0x82});
            chatty.Send(ip::MakeRequest(ip::MessageId::KeepAlive, 9));
            std::this_thread::sleep_for(1ms);
        }
    });
    int ok = 0;
    for (int i = 0; i < 30; ++i) {
        auto r = link->Transact(kUnique, 1, Bytes{static_cast<std::uint8_t>(i)});
        // The payload carries the loop counter, so a reply counts only if it belongs to this very
        // request. Results are counted and not asserted, because leaving the test early with the
        // noise thread still joinable would terminate the program.
        if (r && hart::ReplyPayload(*r).size() == 1 && hart::ReplyPayload(*r)[0] == i) ++ok;
    }
    done = true;
    noise.join();
    EXPECT_EQ(ok, 30);
    EXPECT_EQ(server_->SessionCount(), 1u);  // nothing of the noise became a session
}

TEST_P(HartIpServer, NothingButSessionInitiateBeforeASession) {
    RawClient c(GetParam(), server_->Port());
    ASSERT_TRUE(c.Connected());
    c.Send(ip::MakePdu(c.NextSeq(), Request(Address::Polling(0), 0)));
    if (Tcp()) {
        // The transports differ here: on TCP the server closes a connection that starts with
        // anything but an initiate, while on UDP it ignores the datagram and sends no answer.
        EXPECT_TRUE(c.ClosedByServer());
    } else {
        EXPECT_FALSE(c.Receive(200ms));
        c.Send(ip::MakeRequest(ip::MessageId::KeepAlive, c.NextSeq()));
        EXPECT_FALSE(c.Receive(200ms));
    }
    // Whatever the transport did with the message, the frame inside it must not reach the device.
    EXPECT_EQ(device_.requests.load(), 0);
}

struct InitiateCase {
    std::string name;
    Bytes message;
    // The status expected in the answer's header. It does not decide by itself whether there is a
    // session: 8 and 14 come with one, 2 and 5 do not.
    std::uint8_t status;
    std::optional<std::uint32_t> timer;  // the timer in the answer's body
    // Whether the server holds a session afterwards. If so, the test goes on to initiate again and
    // then to close it.
    bool session;
};

TEST_P(HartIpServer, AnswersToSessionInitiate) {
    // Each message is version, type, id, status, two bytes of sequence and two of byte count, then
    // the body: master type and a four-byte timer in milliseconds. In "Accepted" the count 00 0D
    // is 13, eight header bytes and five of body, and the timer 00 00 03 E8 is 1000. BodyTooShort
    // and NoBody state their true length, so it is the body that is at fault and not the count.
    const std::vector<InitiateCase> cases = {
        {"Accepted", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x03, 0xE8}, 0, 1000, true},
        {"Secondary", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x03, 0xE8}, 0, 1000, true},
        {"TimerTooShort", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x00, 0x0A}, 8, 50, true},
        // Granted the server's cap (ten minutes here), however long the client asks.
        {"TimerTooLong", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, 8, 600'000,
         true},
        {"OtherVersion", {0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x03, 0xE8}, 14, 1000, true},
        {"BodyTooShort", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0B, 0x01, 0x00, 0x00}, 5, std::nullopt, false},
        {"NoBody", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08}, 5, std::nullopt, false},
        {"BadMasterType", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D, 0x07, 0x00, 0x00, 0x03, 0xE8}, 2,
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so the answer cannot come from a session opened by an
        // earlier one.
        RawClient client(GetParam(), server_->Port());
        client.Send(c.message);
        auto m = client.Receive();
        ASSERT_TRUE(m);
        // The server answers with its own version even when the client asked with version 2.
        EXPECT_EQ(m->header.version, ip::kVersion);
        EXPECT_EQ(m->header.type, ip::MessageType::Response);
        EXPECT_EQ(m->header.id, ip::MessageId::SessionInitiate);
        EXPECT_EQ(m->header.sequence, 1);
        EXPECT_EQ(m->header.status, c.status);
        if (c.timer) {
            auto body = ip::DecodeSessionInitiate(m->body);
            ASSERT_TRUE(body);
            EXPECT_EQ(body->inactivityMs, *c.timer);
            // Byte 8 of the message is the first of the body, the master type, which the answer
            // has to echo.
            EXPECT_EQ(static_cast<int>(body->master), c.message[8]);
        }
        EXPECT_TRUE(WaitFor([&] { return server_->SessionCount() == (c.session ? 1u : 0u); }));
        if (c.session) {
            // A second initiate in the session: it already exists.
            client.Send(ip::MakeSessionInitiate(2, {ip::MasterType::Primary, 2000}));
            auto again = client.Receive();
            ASSERT_TRUE(again);
            // The second initiate asks for 2000 ms but is turned down, and the session already
            // open stays.
            EXPECT_EQ(again->header.status, ip::status::kSessionAlreadyExists);
            client.Send(ip::MakeRequest(ip::MessageId::SessionClose, 3));
            auto closed = client.Receive();
            ASSERT_TRUE(closed);
            EXPECT_EQ(closed->header.id, ip::MessageId::SessionClose);
            EXPECT_EQ(closed->header.status, 0);
            // The next case counts sessions from zero, so this one must be gone before the loop
            // goes on.
            EXPECT_TRUE(WaitFor([&] { return server_->SessionCount() == 0; }));
        }
    }
}

TEST_P(HartIpServer, AnswersToBrokenMessagesInASession) {
    RawClient c(GetParam(), server_->Port());
    auto init = c.Initiate();
    ASSERT_TRUE(init);
    ASSERT_EQ(init->header.status, 0);

    // An id this version does not know.
    c.Send(Bytes{0x01, 0x00, 0x09, 0x00, 0x00, 0x20, 0x00, 0x08});
    auto unknown = c.Receive();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->header.type, ip::MessageType::Error);
    EXPECT_EQ(unknown->header.status, ip::status::kInvalidSelection);
    // The answer repeats the sequence number of the broken message, so that a client can tell
    // which request it concerns.
    EXPECT_EQ(unknown->header.sequence, 0x20);

    // A frame cut short.
    c.Send(Bytes{0x01, 0x00, 0x03, 0x00, 0x00, 0x21, 0x00, 0x0A, 0x02, 0x80});
    auto cut = c.Receive();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->header.type, ip::MessageType::Error);
    // Here the HART-IP message is whole, its count of 10 matching its ten bytes. What is cut short
    // is the frame inside, which ends after its address.
    EXPECT_EQ(cut->header.status, ip::status::kTooFewDataBytes);

    // A request with a wrong check byte: the device reports a check-byte error.
    c.Send(Bytes{0x01, 0x00, 0x03, 0x00, 0x00, 0x22, 0x00, 0x0D, 0x02, 0x80, 0x00, 0x00, 0x83});
    auto bad = c.Receive();
    ASSERT_TRUE(bad);
    // The check byte should be 82, the exclusive or of 02, 80, 00 and 00, and 83 was sent. The
    // fault lies in the HART frame, so it is reported in a frame from the device and not as a
    // HART-IP error.
    EXPECT_EQ(bad->header.type, ip::MessageType::Response);
    auto frame = ip::DecodePduFrame(*bad);
    ASSERT_TRUE(frame);
    // In the first byte the top bit marks a communication error and the 08 names the check byte.
    // The second is 00, as in other replies of this kind.
    EXPECT_EQ(hart::HexBytes(frame->data), "88 00");
    EXPECT_EQ(frame->address, Address::Polling(0));

    // A reply frame sent as a request.
    c.Send(ip::MakePdu(0x23, hart::MakeReply(Request(kUnique, 1), 0, 0)));
    auto ack = c.Receive();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.type, ip::MessageType::Error);

    if (!Tcp()) {
        // A datagram whose byte count disagrees with its length: dropped.
        c.Send(Bytes{0x01, 0x00, 0x02, 0x00, 0x00, 0x24, 0x00, 0x09});
        // The count says nine and the datagram has eight bytes. The client gets no error answer,
        // and the session goes on, as the keep-alive further down shows.
        EXPECT_FALSE(c.Receive(150ms));
    } else {
        // A message sent one byte at a time is still one message.
        const Bytes ka = ip::Encode(ip::MakeRequest(ip::MessageId::KeepAlive, 0x25));
        // The pauses make it likely that the server reads the message in several pieces and has to
        // keep a partial header between reads.
        for (auto b : ka) {
            c.Send(Bytes{b});
            std::this_thread::sleep_for(1ms);
        }
        auto answer = c.Receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.sequence, 0x25);
    }
    // Still in the session: a keep-alive is answered.
    c.Send(ip::MakeRequest(ip::MessageId::KeepAlive, 0x30));
    auto ka = c.Receive();
    ASSERT_TRUE(ka);
    EXPECT_EQ(ka->header.sequence, 0x30);
    EXPECT_EQ(ka->header.status, 0);
    EXPECT_EQ(server_->SessionCount(), 1u);

    if (Tcp()) {
        // A byte count that cannot be ends the connection.
        c.Send(Bytes{0x01, 0x00, 0x02, 0x00, 0x00, 0x31, 0x00, 0x02});
        // The count of 2 is less than the header itself. On a stream this leaves no way to tell
        // where the next message starts, so the connection ends and its session with it.
        EXPECT_TRUE(c.ClosedByServer());
        EXPECT_TRUE(WaitFor([&] { return server_->SessionCount() == 0; }));
    }
}

TEST_P(HartIpServer, StaleResponsesAreSkipped) {
    // A UDP link whose first attempt times out receives that attempt's late
    // response during the retry: it must take the retry's own.
    std::atomic<int> calls{0};
    ServerOptions so;
    so.port = 0;
    Server slow(
        [&](const Frame& r) -> std::optional<Frame> {
            // The first call takes 250 ms against a reply timeout of 150 ms, so the link has given
            // up on that attempt and sent another before the reply comes out.
            if (calls++ == 0) std::this_thread::sleep_for(250ms);
            // The payload is the number of calls so far, which tells the test which attempt a
            // reply belongs to: the late first one carries 1, the next one 2.
            return hart::MakeReply(r, 0, 0, Bytes{static_cast<std::uint8_t>(calls.load())});
        },
        so);
    ASSERT_FALSE(slow.ListenHartIp());
    slow.Start();
    HartIpOptions o = Options();
    o.port = slow.Port();
    o.replyTimeout = 150ms;
    // Room for a slow machine: later attempts may time out too, but each
    // reply taken must be the newest attempt's, never an earlier one's.
    o.retry.retries = 5;
    auto link = Open(o);
    ASSERT_TRUE(link);
    auto r = link->Transact(kUnique, 1);
    ASSERT_TRUE(r) << hart::ToString(r.error());
    const int first = hart::ReplyPayload(*r)[0];
    EXPECT_GE(first, 2);  // not the late reply to the first attempt
    auto next = link->Transact(kUnique, 1);
    ASSERT_TRUE(next) << hart::ToString(next.error());
    // The next command's reply is to a request sent after every earlier one.
    EXPECT_EQ(hart::ReplyPayload(*next)[0], calls.load());
    // Were a leftover response to the earlier command accepted here, the number would not have
    // grown.
    EXPECT_GT(hart::ReplyPayload(*next)[0], first);
}

// ---------------------------------------------------------------------------
// The server on a pseudo-terminal

TEST(SerialServer, ServesAHostOnAPseudoTerminal) {
    EchoDevice device;
    Server server(device.Handler(), {});
    std::mutex mu;
    std::vector<std::string> log;
    server.SetFrameHook([&](const hart::FrameEvent& e) {
        std::lock_guard l(mu);
        log.push_back(hart::ToString(e));
    });
    // The server makes the terminal pair itself and returns the path of the end a host opens. This
    // comes before Start, like listening for HART-IP.
    auto path = server.CreatePseudoTerminal();
    ASSERT_TRUE(path) << path.error();
    server.Start();

    SerialOptions o;
    o.path = *path;
    o.replyTimeout = 1000ms;  // generous: a loaded machine must not fail the test
    o.retry.retries = 1;
    auto link = SerialLink::Open(o);
    ASSERT_TRUE(link) << hart::ToString(link.error());
    auto r = (*link)->Transact(Address::Polling(0), 0);
    ASSERT_TRUE(r) << hart::ToString(r.error());
    auto id = hart::IdentityFromCommand0(*r);
    ASSERT_TRUE(id);
    const Bytes data(40, 0xFF);  // data of preamble bytes is data
    auto echo = (*link)->Transact(id->UniqueAddress(), 17, data);
    ASSERT_TRUE(echo) << hart::ToString(echo.error());
    EXPECT_EQ(Bytes(hart::ReplyPayload(*echo).begin(), hart::ReplyPayload(*echo).end()), data);
    EXPECT_EQ((*link)->Name(), "serial:" + *path);

    std::lock_guard l(mu);
    ASSERT_EQ(log.size(), 4u);
    // The path is known, so the whole line can be compared, unlike over IP, where the client's
    // port varies.
    EXPECT_EQ(log[0], "<- serial " + *path + " STX [poll 0 primary] cmd 0 bc 0");
    EXPECT_EQ(log[1].rfind("-> serial " + *path + " ACK [poll 0 primary] cmd 0 bc 14 rc 0", 0), 0u) << log[1];
}

// The server on a terminal it is given: the far end of a pseudo-terminal
// stands in for the host and writes raw bytes.
TEST(SerialServer, ServesAGivenTerminalAndSkipsNoise) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Access has to be granted and the pair unlocked before the other end can be opened by name.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);

    EchoDevice device;
    ServerOptions so;
    so.preambles = 7;
    Server server(device.Handler(), so);
    auto err = server.ServeSerial(name);
    ASSERT_FALSE(err) << *err;
    server.Start();

    Bytes damaged = hart::Encode(Request(kUnique, 1), 5);
    // Flips one bit of the last byte, the check byte, so the frame looks right up to its end.
    damaged.back() ^= 0x10;
    // The final FF looks like a preamble byte, so the noise runs straight into the damaged frame's
    // own preambles.
    Bytes out = {0x00, 0x55, 0xFF};
    out.insert(out.end(), damaged.begin(), damaged.end());
    const Bytes good = hart::Encode(Request(Address::Polling(0), 0), 5);
    out.insert(out.end(), good.begin(), good.end());
    // Noise, damaged request and good request go out in one write: the receiver has to find the
    // good one without a pause on the line to help it.
    ASSERT_EQ(::write(master, out.data(), out.size()), static_cast<ssize_t>(out.size()));

    hart::FrameReceiver rx(7);  // the reply carries the preambles asked for
    std::optional<Frame> reply;
    const auto end = Clock::now() + 2s;
    while (!reply && Clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        // Waits in short slices so that the deadline is checked again even if nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        std::uint8_t buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) rx.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
        // Yields a frame only once it is complete; until then the loop keeps reading.
        reply = rx.Next();
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, FrameType::Ack);
    EXPECT_EQ(reply->command, 0);
    EXPECT_EQ(device.requests.load(), 1);  // the damaged request never reached the device
    server.Stop();
    server.Wait();
    ::close(master);
}

// Run() in the calling thread; Stop() from a signal handler ends it.
Server* gSignalled = nullptr;
// A signal handler takes no context, so the server is reached through the global. Stop() must
// therefore keep to what is allowed inside a signal handler: no locks and no allocation.
extern "C" void StopOnSignal(int) { gSignalled->Stop(); }

TEST(ServerStop, FromASignalHandler) {
    EchoDevice device;
    ServerOptions so;
    so.port = 0;
    Server server(device.Handler(), so);
    ASSERT_FALSE(server.ListenHartIp());
    // Set before the handler is installed, which would otherwise follow a null pointer.
    gSignalled = &server;
    struct sigaction sa {};
    sa.sa_handler = StopOnSignal;
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    // The signal is aimed at the thread that will be inside Run(), not at whichever thread the
    // system picks.
    const pthread_t self = ::pthread_self();
    std::thread signaller([&] {
        // Gives the test's thread time to get into Run() before the signal arrives.
        std::this_thread::sleep_for(100ms);
        ::pthread_kill(self, SIGUSR1);
    });
    const auto start = Clock::now();
    // Blocks until Stop() is called. If the signal did not end it, the test would hang here and
    // not reach the check below.
    server.Run();
    EXPECT_LT(Clock::now() - start, 2s);
    signaller.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    gSignalled = nullptr;
}

TEST(SerialServer, RefusesWhatIsNoTerminal) {
    // No handler is needed, since the server is not started and sees no frame.
    Server server(nullptr, {});
    // A true result is an error. The first path opens but is no terminal, the second does not
    // exist, and both have to be refused.
    EXPECT_TRUE(server.ServeSerial("/dev/null"));
    EXPECT_TRUE(server.ServeSerial("/nonexistent/tty"));
    SerialOptions o;
    o.path = "/dev/null";
    auto l = SerialLink::Open(o);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().code, LinkError::Refused);
}

// ---------------------------------------------------------------------------
// SerialLink against a scripted line

// The far end of a pseudo-terminal: reads what the link sends, answers each
// request with what the script returns (raw bytes: garbage, damaged frames,
// anything).
class ScriptedLine : public testing::Test {
protected:
    using Script = std::function<Bytes(const Frame& request, int n)>;

    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        char name[128];
        // The name of the far end, which is the port that Open gives to the SerialLink.
        ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
        path_ = name;
    }
    void TearDown() override {
        // The thread must have ended before the descriptor is closed, as it polls and reads it.
        // PortThatGoesAway has done both already by then: the thread is no longer joinable and
        // master_ is -1.
        stop_ = true;
        if (peer_.joinable()) peer_.join();
        if (master_ >= 0) ::close(master_);
    }

    // Starts the far end on a thread of its own, where the script runs too. Call it once per test.
    // The number n passed to the script counts requests from 0 and includes retries, so a script
    // can answer the third attempt differently from the first.
    void Run(Script script) {
        peer_ = std::thread([this, script = std::move(script)] {
            hart::FrameReceiver rx;
            int n = 0;
            std::uint8_t buf[512];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                // The short timeout lets the loop notice stop_ even when the line is quiet.
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t got = ::read(master_, buf, sizeof buf);
                // On Linux, reading the master fails while nobody has the other end open. That is
                // no reason to stop: the link may yet be opened.
                if (got <= 0) continue;
                {
                    std::lock_guard l(mu_);
                    raw_.insert(raw_.end(), buf, buf + got);
                }
                rx.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)));
                while (auto f = rx.Next()) {
                    // Counted before the answer is written, so once the link has its reply the
                    // test can read the count without waiting.
                    ++requests_;
                    const Bytes out = script(*f, n++);
                    // An empty result from the script means silence: nothing is written and the
                    // link has to time out.
                    if (!out.empty()) (void)::write(master_, out.data(), out.size());
                }
            }
        });
    }

    // Three attempts of 150 ms each, so a test of pure silence takes about half a second.
    std::unique_ptr<SerialLink> Open(std::size_t preambles = 5) {
        SerialOptions o;
        o.path = path_;
        o.preambles = preambles;
        o.replyTimeout = 150ms;
        o.retry.retries = 2;
        o.retry.busyDelay = 1ms;
        auto l = SerialLink::Open(o);
        EXPECT_TRUE(l) << hart::ToString(l.error());
        return l ? std::move(*l) : nullptr;
    }
    Bytes Raw() {
        std::lock_guard l(mu_);
        return raw_;
    }

    int master_ = -1;
    std::string path_;
    std::thread peer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    // Guards raw_, which the peer thread extends while a test may be reading it through Raw().
    std::mutex mu_;
    Bytes raw_;
};

Bytes Wire(const Frame& f, std::size_t preambles = 5) { return hart::Encode(f, preambles); }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ScriptedLine, SkipsGarbageEchoAndOtherTrafficBeforeTheReply) {
    Run([](const Frame& req, int) {
        // A burst message from the very device that was asked, with the right command. Only its
        // frame type tells it from the reply.
        Frame burst = hart::MakeReply(req, 0, 0, Bytes{1, 2});
        burst.type = FrameType::Back;
        // A valid reply to the same command, but from polling address 4.
        Frame otherDevice = hart::MakeReply(Request(Address::Polling(4), req.command), 0, 0);
        Bytes damaged = Wire(hart::MakeReply(req, 0, 0, Bytes{9}));
        damaged.back() ^= 0x55;
        Bytes out = {0x00, 0x13, 0xFF, 0x42};
        out = Cat(out, Wire(req));  // the line echoes the request
        out = Cat(out, Wire(burst));
        out = Cat(out, Wire(otherDevice));
        out = Cat(out, damaged);
        // The real reply comes last, behind everything the link must skip. The payloads differ, so
        // the 5A found below can have come from this frame alone.
        return Cat(out, Wire(hart::MakeReply(req, 0, 0, Bytes{0x5A})));
    });
    auto link = Open();
    ASSERT_TRUE(link);
    auto r = link->Transact(Address::Polling(0), 0);
    ASSERT_TRUE(r) << hart::ToString(r.error());
    EXPECT_EQ(hart::HexBytes(hart::ReplyPayload(*r)), "5A");
    // The link found the reply within the first attempt: nothing before it caused the request to
    // be sent again.
    EXPECT_EQ(requests_.load(), 1);
    EXPECT_GT(link->SkippedBytes(), 0u);
    // Just the damaged reply. The echo, the burst and the other device's frame are intact and do
    // not count as broken.
    EXPECT_EQ(link->BrokenFrames(), 1u);
}

TEST_F(ScriptedLine, SendsTheConfiguredPreambles) {
    Run([](const Frame& req, int) { return Wire(hart::MakeReply(req, 0, 0)); });
    auto link = Open(9);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->Transact(Address::Polling(0), 0));
    // Nine preambles, then the frame: delimiter 02, address 80 (primary master, polling address
    // 0), command 00, byte count 00, and the check byte 82, which is 02 xor 80.
    EXPECT_EQ(hart::HexBytes(Raw()), "FF FF FF FF FF FF FF FF FF 02 80 00 00 82");
}

TEST_F(ScriptedLine, SilenceTimesOutAfterTheRetries) {
    Run([](const Frame&, int) { return Bytes{}; });
    auto link = Open();
    ASSERT_TRUE(link);
    const auto start = Clock::now();
    auto r = link->Transact(kUnique, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, LinkError::Timeout);
    EXPECT_EQ(r.error().attempts, 3);
    // The peer thread counts on its own schedule, so the last request may be registered a little
    // after the link has given up.
    EXPECT_TRUE(WaitFor([&] { return requests_.load() == 3; }, 500ms));
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(ScriptedLine, BusyThenAnswer) {
    Run([](const Frame& req, int n) {
        // Requests 0 and 1 are told "busy" and request 2 is answered, which is the last of the
        // three attempts.
        return Wire(n < 2 ? hart::MakeReply(req, hart::response_code::kBusy, 0) : hart::MakeReply(req, 0, 0, Bytes{7}));
    });
    auto link = Open();
    ASSERT_TRUE(link);
    auto r = link->Transact(kUnique, 1);
    ASSERT_TRUE(r) << hart::ToString(r.error());
    EXPECT_EQ(hart::HexBytes(hart::ReplyPayload(*r)), "07");
    EXPECT_EQ(requests_.load(), 3);
}

TEST_F(ScriptedLine, DamagedRepliesOnly) {
    Run([](const Frame& req, int) {
        Bytes b = Wire(hart::MakeReply(req, 0, 0, Bytes{1, 2, 3}));
        b.back() ^= 0x01;
        return b;
    });
    auto link = Open();
    ASSERT_TRUE(link);
    auto r = link->Transact(kUnique, 1);
    ASSERT_FALSE(r);
    // Something did arrive, so the error names the damage and not a timeout, although no usable
    // reply came in any attempt.
    EXPECT_EQ(r.error().code, LinkError::BadCheckByte);
    EXPECT_EQ(r.error().attempts, 3);
}

TEST_F(ScriptedLine, CommunicationErrorReported) {
    Run([](const Frame& req, int) { return Wire(hart::MakeCommErrorReply(req, hart::comm_error::kCheckByte, 0)); });
    auto link = Open();
    ASSERT_TRUE(link);
    auto r = link->Transact(kUnique, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, LinkError::CommunicationError);
    EXPECT_EQ(r.error().commErrorFlags, hart::comm_error::kCheckByte);
    // A reported communication error is worth another try, so the link used up its three attempts
    // before returning it.
    EXPECT_EQ(requests_.load(), 3);
}

TEST_F(ScriptedLine, PortThatGoesAway) {
    Run([](const Frame& req, int) { return Wire(hart::MakeReply(req, 0, 0)); });
    auto link = Open();
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->Transact(kUnique, 1));
    // The peer thread is ended before its descriptor is closed. With the master closed, the link's
    // end of the terminal behaves like an adapter that was pulled out.
    stop_ = true;
    peer_.join();
    ::close(master_);
    // Tells TearDown that there is nothing left to close; the number could by then belong to
    // another file.
    master_ = -1;
    auto r = link->Transact(kUnique, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, LinkError::PortVanished) << hart::ToString(r.error());
    // Two retries are configured, but a port that is gone will not answer a repeat, so the link
    // stops at once.
    EXPECT_EQ(r.error().attempts, 1);
}

TEST(SerialLinkOpen, MissingPortIsRefused) {
    SerialOptions o;
    o.path = "/nonexistent/ttyHART";
    auto l = SerialLink::Open(o);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().code, LinkError::Refused);
    // The address itself is valid and parses; only opening the port fails. OpenLink must hand on
    // the same error as SerialLink::Open.
    auto viaAddress = hart::OpenLink(*hart::ParseDeviceAddress("serial:/nonexistent/ttyHART"));
    ASSERT_FALSE(viaAddress);
    EXPECT_EQ(viaAddress.error().code, LinkError::Refused);
}

}  // namespace
