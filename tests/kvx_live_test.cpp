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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace kvx {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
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

}  // namespace
}  // namespace kvx
