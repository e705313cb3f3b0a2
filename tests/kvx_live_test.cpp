// kvx against kvx serve: a value written in one run is read in the next,
// over HART-IP on UDP and TCP and over a serial line (a pseudo-terminal the
// server creates); the faults a technician meets each give one line and
// their exit status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>

#include "process_support.hpp"
#include "hart/frame.hpp"
#include "hart/server.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

using testing_support::Result;
using testing_support::Slurp;

// The test's files, removed when the test program ends.
struct TestDir {
    fs::path path = fs::temp_directory_path() / ("kvx_live_test_" + std::to_string(::getpid()));
    TestDir() { fs::create_directories(path); }
    ~TestDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& Dir() {
    static const TestDir dir;
    return dir.path;
}

Result Kvx(const std::string& args) {
    static int n = 0;
    const auto out = Dir() / ("out" + std::to_string(++n)), err = Dir() / ("err" + std::to_string(n));
    const std::string command = "KVX_REGISTRY=" + (Dir() / "registry").string() + " NO_COLOR=1 timeout 60 " + KVX_TOOL_PATH + " " + args +
                                " < /dev/null > " + out.string() + " 2> " + err.string();
    return testing_support::RunShell(command, out, err);
}

// kvx serve in the background; the address comes from its first lines.
class Server {
public:
    explicit Server(const std::string& args) {
        log_ = Dir() / ("serve" + std::to_string(++count_));
        pid_ = ::fork();
        if (pid_ == 0) {
            std::FILE* f = std::freopen(log_.c_str(), "w", stdout);
            if (f == nullptr) ::_exit(126);
            ::dup2(::fileno(stdout), 2);  // the frame log goes to stderr
            ::setenv("KVX_REGISTRY", (Dir() / "registry").c_str(), 1);
            ::execl(KVX_TOOL_PATH, "kvx", "serve", "-v", "--hartip", "127.0.0.1:0", args.empty() ? nullptr : args.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 1200 && address_.empty(); ++i) {  // up to a minute on a busy machine
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::smatch m;
            const std::string text = Slurp(log_);
            static const std::regex port("on hartip://127\\.0\\.0\\.1:([0-9]+)");
            static const std::regex pty("serial: (/dev/pts/[0-9]+)");
            if (std::regex_search(text, m, pty)) serial_ = m[1];
            if (std::regex_search(text, m, port)) address_ = "127.0.0.1:" + m[1].str();
        }
    }
    ~Server() { Stop(); }
    int Stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        pid_ = -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_;
    }
    const std::string& Address() const { return address_; }
    const std::string& Serial() const { return serial_; }
    std::string Log() const { return Slurp(log_); }

private:
    static inline int count_ = 0;
    pid_t pid_ = -1;
    int status_ = -1;
    fs::path log_;
    std::string address_, serial_;
};

struct TransportCase {
    const char* name;
    const char* query;
};
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

class OverHartIp : public ::testing::TestWithParam<TransportCase> {};

TEST_P(OverHartIp, WrittenInOneRunReadInTheNext) {
    Server server("");
    ASSERT_FALSE(server.Address().empty()) << server.Log();
    const std::string device = "--device 'hartip://" + server.Address() + GetParam().query + "'";
    auto write = Kvx(device + " write tag=LT-200");
    ASSERT_EQ(write.status, 0) << write.out << write.err;
    auto read = Kvx(device + " read tag");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("\"LT-200\""), std::string::npos) << read.out;
    auto bad = Kvx(device + " write select_distance_unit=99");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("99 is not one of"), std::string::npos) << bad.err;
    EXPECT_EQ(server.Stop(), 0) << "SIGTERM ends the server cleanly";
    EXPECT_NE(server.Log().find("cmd 18"), std::string::npos) << "-v logs the frames";
}

INSTANTIATE_TEST_SUITE_P(Live, OverHartIp,
                         ::testing::Values(TransportCase{"Udp", ""}, TransportCase{"Tcp", "?transport=tcp"}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

TEST(OverSerial, PseudoTerminalLine) {
    Server server("--pty");
    ASSERT_FALSE(server.Serial().empty()) << server.Log();
    const std::string device = "--device serial:" + server.Serial();
    auto write = Kvx(device + " write tag=LT-300");
    ASSERT_EQ(write.status, 0) << write.out << write.err;
    auto read = Kvx(device + " read tag");
    EXPECT_NE(read.out.find("\"LT-300\""), std::string::npos) << read.out << read.err;
}

TEST(Faults, ReadOnlyInstrumentRefusesTheWrite) {
    Server server("--read-only");
    ASSERT_FALSE(server.Address().empty()) << server.Log();
    auto write = Kvx("--device hartip://" + server.Address() + " write tag=LT-400");
    EXPECT_EQ(write.status, 5) << write.out << write.err;
    EXPECT_NE(write.err.find("write-protected"), std::string::npos) << write.err;
    EXPECT_NE(write.out.find("not written: tag"), std::string::npos) << write.out;
}

// --set changes only the host's copy: against an instrument it would get
// round the checks a write makes (a method valid only in another mode), so
// it is refused before anything is sent, pointing to write.
TEST(Faults, SetIsRefusedWithAnInstrument) {
    Server server("");
    ASSERT_FALSE(server.Address().empty()) << server.Log();
    for (const char* args : {"run sim_level --set operating_mode=7 --answer 1.5", "show sim_level --set-raw operating_mode=i4:7"}) {
        SCOPED_TRACE(args);
        auto r = Kvx("--device hartip://" + server.Address() + " " + args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("write NAME=VALUE"), std::string::npos) << r.err;
    }
    EXPECT_EQ(server.Log().find("cmd "), std::string::npos) << "nothing was sent: " << server.Log();
}

TEST(Faults, NobodyListensAndNobodyAnswers) {
    // A UDP port that is bound but never answers: the request times out after the retries.
    int quiet = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(quiet, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len);
    auto silent = Kvx("--device hartip://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " read tag");
    ::close(quiet);
    EXPECT_EQ(silent.status, 7) << silent.err;
    EXPECT_EQ(std::count(silent.err.begin(), silent.err.end(), '\n'), 1) << silent.err;

    auto badAddress = Kvx("--device hartip:/nowhere read tag");
    EXPECT_EQ(badAddress.status, 2) << badAddress.err;
}


// A served instrument slower than the default timeout of HART-IP: the line
// says how long was waited; a timeout given in the address long enough for
// it succeeds.
TEST(Timeout, SlowInstrumentOverHartIp) {
    const long long defaultMs = 4000;  // the HART-IP default, as the README gives it
    Server server("--reply-delay=" + std::to_string(defaultMs + 1500) + "ms");
    ASSERT_FALSE(server.Address().empty()) << server.Log();
    const std::string device = "--device 'hartip://" + server.Address();

    // Long enough first: the served instrument answers one request at a time.
    // identify: command 0 alone, so one slow answer.
    auto patient = Kvx(device + "?timeout=" + std::to_string(defaultMs + 4000) + "&retries=0' identify");
    EXPECT_EQ(patient.status, 0) << patient.err;
    EXPECT_NE(patient.out.find("this description fits the instrument"), std::string::npos) << patient.out;

    auto impatient = Kvx(device + "?retries=0' identify");
    EXPECT_EQ(impatient.status, 7) << impatient.out << impatient.err;
    EXPECT_EQ(std::count(impatient.err.begin(), impatient.err.end(), '\n'), 1) << impatient.err;
    std::smatch waited;
    ASSERT_TRUE(std::regex_search(impatient.err, waited, std::regex("no reply.*\\(([0-9]+\\.[0-9]) s waited\\)"))) << impatient.err;
    EXPECT_GE(std::stod(waited[1].str()), defaultMs / 1000.0) << impatient.err;

    struct Bad {
        const char* query;
        const char* says;
    };
    const Bad bad[] = {{"timeout=0", "timeout '0'"}, {"timeout=2s", "timeout '2s'"}, {"retries=99", "retries '99'"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.query);
        auto r = Kvx(device + "?" + b.query + "' identify");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// ---------------------------------------------------------------------------
// --generic: any HART instrument through the universal commands alone.

// Six-bit packed text, four characters in three bytes.
hart::Bytes Packed(const std::string& text) {
    hart::Bytes out;
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) word = (word << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        out.push_back(static_cast<std::uint8_t>(word >> 16));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
        out.push_back(static_cast<std::uint8_t>(word));
    }
    return out;
}

// An instrument of another maker and type: identity, the primary variable,
// tag, descriptor and date (kept when written); anything else is a command
// it does not implement.
class ForeignInstrument {
public:
    // The payload of its command-0 reply (after the status bytes).
    static inline const hart::Bytes kIdentity = {0xFE, 0x26, 0x3C, 0x05, 0x05, 0x01, 0x02, 0x08, 0x00, 0x00, 0x12, 0x34};

    // `cut`: bytes left off the end of its command-1 reply (a faulty device).
    explicit ForeignInstrument(hart::Bytes identity = kIdentity, std::size_t cut = 0) : identity_(std::move(identity)), cut_(cut) {
        tagDescriptorDate_ = Packed("FOREIGN1");
        auto descriptor = Packed("OTHER MAKER     ");
        tagDescriptorDate_.insert(tagDescriptorDate_.end(), descriptor.begin(), descriptor.end());
        tagDescriptorDate_.insert(tagDescriptorDate_.end(), {1, 1, 120});
        hart::ServerOptions o;
        o.port = 0;
        server_ = std::make_unique<hart::Server>([this](const hart::Frame& f) { return Answer(f); }, o);
        error_ = server_->ListenHartIp().value_or("");
        if (error_.empty()) server_->Start();
    }
    ~ForeignInstrument() { server_->Stop(); }
    std::string Device() const { return "hartip://127.0.0.1:" + std::to_string(server_->Port()); }
    const std::string& Error() const { return error_; }
    std::vector<int> Commands() {
        std::lock_guard l(mu_);
        return commands_;
    }
    void Forget() {
        std::lock_guard l(mu_);
        commands_.clear();
    }
    // What command 1 answers: the primary variable's unit code and value.
    void SetPrimary(std::uint8_t unit, float value) {
        std::lock_guard l(mu_);
        pvUnit_ = unit;
        pvValue_ = value;
    }

private:
    std::optional<hart::Frame> Answer(const hart::Frame& req) {
        std::lock_guard l(mu_);
        commands_.push_back(req.command);
        switch (req.command) {
            case 0: return hart::MakeReply(req, 0, 0, identity_);
            case 1: {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &pvValue_, sizeof bits);
                hart::Bytes pv{pvUnit_, static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                               static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
                pv.resize(pv.size() - std::min(cut_, pv.size()));
                return hart::MakeReply(req, 0, 0, pv);
            }
            case 13: return hart::MakeReply(req, 0, 0, tagDescriptorDate_);
            case 18:
                if (req.data.size() < tagDescriptorDate_.size()) return hart::MakeReply(req, hart::response_code::kTooFewDataBytes, 0);
                tagDescriptorDate_.assign(req.data.begin(), req.data.begin() + static_cast<std::ptrdiff_t>(tagDescriptorDate_.size()));
                return hart::MakeReply(req, 0, 0, tagDescriptorDate_);
            default: return hart::MakeReply(req, hart::response_code::kCommandNotImplemented, 0);
        }
    }

    hart::Bytes identity_;
    std::size_t cut_ = 0;
    std::uint8_t pvUnit_ = 45;  // metres
    float pvValue_ = 7.0f;
    std::mutex mu_;
    std::vector<int> commands_;
    hart::Bytes tagDescriptorDate_;
    std::unique_ptr<hart::Server> server_;
    std::string error_;
};

TEST(Generic, ForeignInstrumentThroughTheUniversalCommands) {
    ForeignInstrument foreign;
    ASSERT_EQ(foreign.Error(), "");
    const std::string device = " --device " + foreign.Device() + " ";

    // Without --generic it is refused after its identity, as before.
    auto refused = Kvx(device + "read tag");
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_NE(refused.err.find("manufacturer 38"), std::string::npos) << refused.err;
    EXPECT_EQ(foreign.Commands(), std::vector<int>{0});

    struct Case {
        const char* args;
        int status;
        const char* out;  // in stdout, or in stderr when the status is not 0
    };
    const Case cases[] = {
        {"identify", 0, "manufacturer 38"},
        {"read tag descriptor", 0, "\"FOREIGN1\""},
        {"read measured_parameter_1", 0, "Primary variable (measured_parameter_1): 7 m"},
        {"write tag=LT-77", 0, "written: Tag (tag) = \"LT-77\""},
        {"read tag", 0, "\"LT-77\""},
        {"read application_1", 2, "'application_1' is device-specific"},
        {"write relay_function_1=1", 2, "'relay_function_1' is device-specific"},
        {"run edit_table_1", 2, "leave out --generic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        foreign.Forget();
        auto r = Kvx("--generic" + device + c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string& where = c.status == 0 ? r.out : r.err;
        EXPECT_NE(where.find(c.out), std::string::npos) << r.out << r.err;
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1 + (r.err.find("(--generic: universal") != std::string::npos))
                << r.err;
            // Nothing but the identity went to the instrument.
            for (int command : foreign.Commands()) EXPECT_EQ(command, 0);
        }
        for (int command : foreign.Commands()) EXPECT_LE(command, 30) << "only universal commands";
    }
}

// With --generic the universal commands' items are what the protocol calls
// them: its names, its unit table, the value as the instrument sent it; never
// an entry of this description's own lists, its display format or the
// validity its rules give.
TEST(Generic, TheProtocolsMeaningsNotThisDescriptions) {
    ForeignInstrument foreign;
    ASSERT_EQ(foreign.Error(), "");
    const std::string device = "--generic --device " + foreign.Device() + " ";
    struct Case {
        const char* name;
        std::uint8_t unit;
        float value;
        const char* args;
        std::vector<const char*> out;     // each in stdout
        std::vector<const char*> absent;  // none in stdout
    };
    const Case cases[] = {
        {"a listed unit, the value unrounded", 45, 7.123456789f, "read measured_parameter_1",
         {"Primary variable (measured_parameter_1): 7.123457 m\n"}, {"MEASURED VALUE", "7.123 m"}},
        // 240 is a unit of this description's own list ("dm"), not of the protocol's table.
        {"a unit code the table does not list", 240, 7.5f, "read measured_parameter_1",
         {"Primary variable (measured_parameter_1): 7.5 [unit code 240, not in the unit table]\n"}, {"dm"}},
        {"the unit item itself", 240, 7.5f, "read all_units",
         {"Primary variable units (all_units): 240 (not in the common table)\n"}, {"dm", "ALL UNITS"}},
        {"the unit item, listed", 45, 7.5f, "read all_units", {"Primary variable units (all_units): m\n"}, {}},
        {"JSON of an unlisted unit", 240, 7.5f, "--json read measured_parameter_1",
         {"\"label\": \"Primary variable\"", "\"display\": \"7.5\"", "\"unlistedUnitCode\": 240",
          "\"unit\": \"[unit code 240, not in the unit table]\""},
         {"\"valid\"", "dm"}},
        {"JSON of a listed unit", 45, 0.1f, "--json read measured_parameter_1",
         {"\"label\": \"Primary variable\"", "\"display\": \"0.1\"", "\"unit\": \"m\""},
         {"\"valid\"", "unlistedUnitCode"}},
        {"texts", 45, 7.0f, "read tag descriptor",
         {"Tag (tag): \"FOREIGN1\"\n", "Descriptor (descriptor): \"OTHER MAKER\"\n"}, {"TAG NUMBER"}},
        {"a write", 45, 7.0f, "write tag=LT-78", {"written: Tag (tag) = \"LT-78\""}, {"TAG NUMBER"}},
        // This instrument answers no command 3, which the menu's reads take for the primary variable.
        {"the menu", 240, 7.5f, "menu",
         {"    Descriptor: \"OTHER MAKER\"\n", "    Device identification number: 4660\n", "    Lower range value: "},
         {"not valid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        foreign.SetPrimary(c.unit, c.value);
        auto r = Kvx(device + c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const char* text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const char* text : c.absent) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }

    // Without --generic it stays this description's view (of its own instrument).
    Server server("");
    ASSERT_FALSE(server.Address().empty()) << server.Log();
    auto own = Kvx("--device hartip://" + server.Address() + " read tag");
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.out.find("TAG NUMBER 1 (tag)"), std::string::npos) << own.out;
}

// Command 0 read by the universal revision it states: before 7, manufacturer
// and device type in bytes 1 and 2; from 7 on, the expanded device type in
// 1-2 and the manufacturer in 17-18. The description declares manufacturer 93
// (0x5D) and device type 5.
TEST(Identity, DecodedByTheRevisionTheReplyStates) {
    // Revision 7 with bytes 17-22: expanded type, then the tail.
    auto rev7 = [](std::uint8_t typeHigh, std::uint8_t typeLow, std::uint16_t maker) {
        return hart::Bytes{0xFE, typeHigh, typeLow, 0x05, 0x07, 0x01, 0x02, 0x08, 0x00, 0x00, 0x12, 0x34,
                           0x05, 0x04, 0x00, 0x03, 0x00, static_cast<std::uint8_t>(maker >> 8), static_cast<std::uint8_t>(maker),
                           0x00, 0x26, 0x01};
    };
    hart::Bytes truncated = rev7(0x00, 0x05, 0x005D);
    truncated.resize(19);
    struct Case {
        const char* name;
        hart::Bytes identity;
        int status;
        std::vector<const char*> out;  // in stdout (--json), or stderr when it is a one-line failure
        bool json;
    };
    const Case cases[] = {
        {"revision 5, another maker", ForeignInstrument::kIdentity, 4,
         {"\"manufacturer\": 38", "\"deviceType\": 60", "\"expandedDeviceType\": \"263C\"", "\"distributor\": null",
          "\"universalRevision\": 5", "\"fits\": false"}, true},
        // Shown as text too, decoded, before the status says it does not fit.
        {"revision 5, another maker shown", ForeignInstrument::kIdentity, 4,
         {"manufacturer code 38, expanded device type 0x263C", "universal revision 5", "this description does not fit the instrument"}, false},
        // Read the old way it would be manufacturer 0, device type 5.
        {"revision 7 of this description", rev7(0x00, 0x05, 0x005D), 0,
         {"\"manufacturer\": 93", "\"deviceType\": 5", "\"expandedDeviceType\": \"0005\"", "\"distributor\": 38",
          "\"universalRevision\": 7", "\"fits\": true"}, true},
        // Read the old way it would be manufacturer 93, device type 5: it fits only by mistake.
        {"revision 7 of another maker", rev7(0x5D, 0x05, 0x6062), 4,
         {"\"manufacturer\": 24674", "\"deviceType\": 23813", "\"expandedDeviceType\": \"5D05\"", "\"fits\": false"}, true},
        {"revision 7 shown", rev7(0x00, 0x05, 0x005D), 0,
         {"expanded device type 5", "manufacturer code 93, expanded device type 0x0005, distributor code 38",
          "this description fits"}, false},
        {"revision 7 too short", truncated, 7, {"bytes 17-20", "19 data bytes"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForeignInstrument instrument(c.identity);
        ASSERT_EQ(instrument.Error(), "");
        auto r = Kvx(std::string(c.json ? "--json " : "") + "--device " + instrument.Device() + " identify");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string& where = c.status == 7 ? r.err : r.out;
        for (const char* text : c.out) EXPECT_NE(where.find(text), std::string::npos) << text << "\n" << r.out << r.err;
        if (c.status != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        if (c.status == 4) {
            EXPECT_NE(r.err.find("this description is for manufacturer 93"), std::string::npos) << r.err;
        }
        for (int command : instrument.Commands()) EXPECT_EQ(command, 0) << "nothing but the identity";
    }
}

// A reply shorter than its command declares is one line and exit 7, never a
// value shown as missing with success.
TEST(Generic, ShortReplyIsAFailure) {
    for (std::size_t cut : {1u, 3u, 5u}) {
        SCOPED_TRACE(cut);
        ForeignInstrument foreign(ForeignInstrument::kIdentity, cut);
        ASSERT_EQ(foreign.Error(), "");
        for (const char* json : {"", "--json "}) {
            auto r = Kvx(std::string(json) + "--generic --device " + foreign.Device() + " read measured_parameter_1");
            EXPECT_EQ(r.status, 7) << r.out << r.err;
            EXPECT_EQ(r.out.find("no value"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find("command 1 to "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("shorter than the 7 the command declares"), std::string::npos) << r.err;
            // The foreign identity's note, then the failure.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        }
    }
}

TEST(Generic, AgainstTheServedInstrumentOnlyUniversalItems) {
    Server server("");
    ASSERT_FALSE(server.Address().empty()) << server.Log();
    const std::string device = "--generic --device hartip://" + server.Address() + " ";
    auto read = Kvx(device + "read tag measured_parameter_1");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find("\"LT-101\""), std::string::npos) << read.out;
    EXPECT_EQ(read.err, "") << "this description fits: no note";

    const std::size_t before = server.Log().size();
    auto refused = Kvx(device + "read select_temp_sensor");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("'select_temp_sensor' is device-specific"), std::string::npos) << refused.err;
    const std::string log = server.Log().substr(before);
    EXPECT_EQ(log.find("cmd 1"), std::string::npos) << "nothing but command 0: " << log;

    auto menu = Kvx(device + "menu --json");
    ASSERT_EQ(menu.status, 0) << menu.err;
    EXPECT_NE(menu.out.find("\"variable\": \"tag\""), std::string::npos);
    EXPECT_EQ(menu.out.find("\"variable\": \"application_1\""), std::string::npos) << "a device-specific variable";
    EXPECT_EQ(menu.out.find("\"method\""), std::string::npos) << "methods use device-specific commands";
    const std::string all = server.Log();
    static const std::regex sent("<- \\S+ \\S+ STX \\[[^\\]]*\\] cmd ([0-9]+)");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), sent); it != std::sregex_iterator(); ++it) {
        EXPECT_LE(std::stoi((*it)[1].str()), 30) << "only universal commands";
    }
}

}  // namespace
}  // namespace kvx
