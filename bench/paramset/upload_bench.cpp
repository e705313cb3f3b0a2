// What `kvx upload` costs against served instruments:
//
//   upload_bench commands        commands sent against the least number
//   upload_bench modem           the time of an upload over a 1200 bit/s
//                                modem line (a relay between two
//                                pseudo-terminals holds every byte 11 bit
//                                times, both ways) against the time its
//                                bytes need on the wire
//   upload_bench fleet [N]       N served instruments (default 50) uploaded
//                                with -j N and with -j 2, against the time
//                                of one
//   upload_bench fleet-modem [N] the same with every instrument behind its
//                                own 1200 bit/s modem line
//
// Options: --kvx PATH (default: the kvx of this build). Every server is a
// `kvx serve` on loopback (HART-IP on a free port, or a pseudo-terminal),
// started here and stopped at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string gKvx = KVX_TOOL_PATH;
fs::path gDir;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// kvx serve in the background, its first lines in a log; stopped when done.
class Served {
public:
    Served(const std::string& name, const std::vector<std::string>& args, const std::string& tag, int deviceId) {
        const fs::path state = gDir / (name + ".state.json");
        std::ofstream(state) << "{\"format\":\"kvx-instrument-store\",\"version\":1,\"values\":[{\"variable\":\"tag\",\"type\":"
                                "\"text\",\"value\":\"" << tag << "\"},{\"variable\":\"device_id\",\"type\":\"i4\",\"value\":"
                             << deviceId << "}]}";
        log_ = gDir / (name + ".log");
        std::vector<std::string> all{"kvx", "serve", "--state", state.string()};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            if (std::freopen(log_.c_str(), "w", stdout) == nullptr) ::_exit(126);
            ::dup2(::fileno(stdout), 2);
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(gKvx.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~Served() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // The first match of `pattern` (its group 1) in the log, waiting up to a minute.
    std::string Wait(const std::string& pattern) const {
        const std::regex re(pattern);
        for (int i = 0; i < 1200; ++i) {
            std::smatch m;
            const std::string text = Slurp(log_);
            if (std::regex_search(text, m, re)) return m[1];
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("kvx serve did not start: " + Slurp(log_));
    }

private:
    pid_t pid_ = -1;
    fs::path log_;
};

struct Run {
    int status = -1;
    double seconds = 0;
    std::string out, err;
};

Run Kvx(const std::string& args) {
    const fs::path out = gDir / "out", err = gDir / "err";
    const std::string command = "cd '" + gDir.string() + "' && KVX_REGISTRY=registry NO_COLOR=1 '" + gKvx + "' " + args + " > out 2> err < /dev/null";
    const auto start = Clock::now();
    const int raw = std::system(command.c_str());
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    if (r.status != 0 && r.status != 1) throw std::runtime_error("kvx " + args + " exited with " + std::to_string(r.status) + ": " + r.err);
    return r;
}

std::string Address(const Served& s) { return s.Wait("on (hartip://127\\.0\\.0\\.1:[0-9]+)"); }

int Commands() {
    Served served("one", {"--hartip", "127.0.0.1:0"}, "LT-101", 1);
    const auto r = Kvx("--json --device " + Address(served) + " upload -o set.json");
    const auto j = nlohmann::json::parse(r.out);
    std::printf("upload: %d values; value commands sent %d, least possible %d (ratio %.3f); identity commands %d\n",
                j["values"].get<int>(), j["commands"].get<int>(), j["leastCommands"].get<int>(),
                j["commands"].get<double>() / j["leastCommands"].get<double>(), j["identityCommands"].get<int>());
    return 0;
}

// ---------------------------------------------------------------------------
// A 1200 bit/s modem line between two pseudo-terminals

void Raw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

// Copies bytes both ways, each byte arriving one character time (11 bits at
// 1200 bit/s) after the previous one on its side has arrived, or after it
// was sent, whichever is later: a line that carries one character at a time
// at the modem's rate.
class ModemLine {
public:
    static constexpr auto kCharacter = std::chrono::nanoseconds(11'000'000'000LL / 1200);

    explicit ModemLine(const std::string& devicePath) {
        device_ = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (device_ < 0) throw std::runtime_error("cannot open " + devicePath);
        Raw(device_);
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
        path_ = ::ptsname(master_);
        // Held open so that the master does not see a hang-up between runs.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        Raw(slave_);
        thread_ = std::thread([this] { Loop(); });
    }
    ~ModemLine() {
        stop_ = true;
        thread_.join();
        ::close(slave_);
        ::close(master_);
        ::close(device_);
    }
    const std::string& HostPath() const { return path_; }
    std::size_t HostBytes() const { return sides_[0].carried; }
    std::size_t DeviceBytes() const { return sides_[1].carried; }
    void Reset() { sides_[0].carried = sides_[1].carried = 0; }

private:
    struct Side {
        std::deque<std::pair<std::uint8_t, Clock::time_point>> queue;  // byte, when it has arrived
        Clock::time_point free{};
        std::atomic<std::size_t> carried{0};
    };

    void Loop() {
        int from[2] = {master_, device_}, to[2] = {device_, master_};
        while (!stop_) {
            auto now = Clock::now();
            auto next = now + 20ms;
            for (int i = 0; i < 2; ++i) {
                auto& q = sides_[i].queue;
                while (!q.empty() && q.front().second <= now) {
                    const std::uint8_t b = q.front().first;
                    if (::write(to[i], &b, 1) == 1) {
                        ++sides_[i].carried;
                        q.pop_front();
                    } else {
                        break;
                    }
                }
                if (!q.empty()) next = std::min(next, q.front().second);
            }
            pollfd p[2] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}};
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now());
            if (wait.count() > 0) {
                timespec ts{static_cast<time_t>(wait.count() / 1'000'000), static_cast<long>(wait.count() % 1'000'000) * 1000};
                ::ppoll(p, 2, &ts, nullptr);
            } else {
                ::poll(p, 2, 0);
            }
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                std::uint8_t buf[256];
                const ssize_t n = ::read(from[i], buf, sizeof buf);
                const auto at = Clock::now();
                for (ssize_t k = 0; k < n; ++k) {
                    auto& s = sides_[i];
                    s.free = std::max(s.free, at) + kCharacter;
                    s.queue.emplace_back(buf[k], s.free);
                }
            }
        }
    }

    int device_ = -1, master_ = -1, slave_ = -1;
    std::string path_;
    Side sides_[2];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Seconds from the start of `kvx args` (its answers at an end, so that a
// method aborts at its first question) to the first --json event of `kind`
// on its output, and to its exit.
std::pair<double, double> UntilEvent(const std::string& args, const std::string& kind) {
    const std::string command = "cd '" + gDir.string() + "' && KVX_REGISTRY=registry NO_COLOR=1 '" + gKvx + "' " + args + " < /dev/null 2> err";
    const auto start = Clock::now();
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot start kvx " + args);
    double first = -1;
    char line[8192];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        if (first < 0 && std::strstr(line, ("\"event\":\"" + kind + "\"").c_str()) != nullptr) {
            first = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    ::pclose(p);
    const double all = std::chrono::duration<double>(Clock::now() - start).count();
    if (first < 0) throw std::runtime_error("kvx " + args + " showed no " + kind + ": " + Slurp(gDir / "err"));
    return {first, all};
}

int Modem() {
    Served served("modem", {"--pty"}, "LT-101", 1);
    ModemLine line(served.Wait("serial: (/dev/pts/[0-9]+)"));
    const std::string device = "--device serial:" + line.HostPath();
    // Command 0 alone first: the line works, and what a connection costs.
    line.Reset();
    const auto id = Kvx(device + " identify");
    const double idWire = static_cast<double>(line.HostBytes() + line.DeviceBytes()) * 11 / 1200;
    // One value written: the write and what it needs besides, on the wire.
    line.Reset();
    const auto w = Kvx("--json " + device + " write tag=LT-102");
    const auto wj = nlohmann::json::parse(w.out);
    const double writeWire = static_cast<double>(line.HostBytes() + line.DeviceBytes()) * 11 / 1200;
    // A method: from the start to its first question (answers at an end, so
    // it aborts there).
    line.Reset();
    const auto [question, method] = UntilEvent("--json " + device + " run edit_table_1", "prompt");
    const double methodWire = static_cast<double>(line.HostBytes() + line.DeviceBytes()) * 11 / 1200;
    line.Reset();
    const auto r = Kvx("--json " + device + " upload -o set.json");
    const auto j = nlohmann::json::parse(r.out);
    const std::size_t up = line.HostBytes(), down = line.DeviceBytes();
    const double wire = static_cast<double>(up + down) * 11 / 1200;
    std::printf("modem line 1200 bit/s, 11 bits a character (%.3f ms a byte), both ways\n",
                std::chrono::duration<double, std::milli>(ModemLine::kCharacter).count());
    std::printf("identify:  %.2f s for %.2f s on the wire (%.3fx)\n", id.seconds, idWire, id.seconds / idWire);
    std::printf("write tag: %.2f s for %.2f s on the wire (%.3fx); %d commands sent, least %d\n", w.seconds, writeWire,
                w.seconds / writeWire, wj["sent"].get<int>(), wj["least"].get<int>());
    std::printf("run edit_table_1: first question after %.2f s; aborted there, ended after %.2f s (%.2f s on the wire)\n", question,
                method, methodWire);
    std::printf("upload:    %d commands (%d of them identity), %zu bytes to the instrument + %zu bytes back (preambles included)\n",
                j["commands"].get<int>() + j["identityCommands"].get<int>(), j["identityCommands"].get<int>(), up, down);
    std::printf("upload:    %.2f s; on the wire %.2f s; ratio %.3f\n", r.seconds, wire, r.seconds / wire);
    return 0;
}

// ---------------------------------------------------------------------------
// Many instruments at once

// The largest resident size of any kvx run so far (children waited for).
long LargestChildKb() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

int Fleet(int n) {
    std::vector<std::unique_ptr<Served>> served;
    for (int i = 0; i < n; ++i) {
        served.push_back(std::make_unique<Served>("fleet" + std::to_string(i), std::vector<std::string>{"--hartip", "127.0.0.1:0"},
                                                  "LT-" + std::to_string(100 + i), i + 1));
    }
    std::string all;
    for (const auto& s : served) all += " --device " + Address(*s);
    const std::string first = " --device " + Address(*served.front());
    // Warm: the module and the tool in the page cache.
    Kvx(first + " upload -o warm.json");
    double one = 1e9;
    for (int i = 0; i < 3; ++i) one = std::min(one, Kvx(first + " upload -o one.json").seconds);
    const long oneKb = LargestChildKb();
    std::printf("%u cores; one instrument: %.2f s (best of 3), %ld KiB resident\n", std::thread::hardware_concurrency(), one, oneKb);
    bool all_ok = true;
    for (int jobs : {n, 2}) {
        const auto r = Kvx("--json" + all + " upload -j " + std::to_string(jobs) + " -o fleet" + std::to_string(jobs));
        const auto j = nlohmann::json::parse(r.out);
        int ok = 0;
        for (const auto& row : j["instruments"]) ok += row["ok"].get<bool>();
        all_ok = all_ok && ok == n;
        std::printf("%d instruments with -j %d: %.2f s (%d uploaded); ratio %.2f; %.3f s an instrument", n, jobs, r.seconds, ok,
                    r.seconds / one, r.seconds / n);
        if (jobs == n) std::printf("; %ld KiB resident", LargestChildKb());
        std::printf("\n");
    }
    return all_ok ? 0 : 1;
}

// The same over modem lines: N instruments each behind its own 1200 bit/s
// line, uploaded with -j N, against one of them alone.
int FleetOnModemLines(int n) {
    std::vector<std::unique_ptr<Served>> served;
    std::vector<std::unique_ptr<ModemLine>> lines;
    for (int i = 0; i < n; ++i) {
        served.push_back(std::make_unique<Served>("line" + std::to_string(i), std::vector<std::string>{"--pty"},
                                                  "LT-" + std::to_string(100 + i), i + 1));
    }
    std::string all;
    for (const auto& s : served) {
        lines.push_back(std::make_unique<ModemLine>(s->Wait("serial: (/dev/pts/[0-9]+)")));
        all += " --device serial:" + lines.back()->HostPath();
    }
    const auto one = Kvx("--device serial:" + lines.front()->HostPath() + " upload -o one.json");
    const auto r = Kvx("--json" + all + " upload -j " + std::to_string(n) + " -o fleet");
    const auto j = nlohmann::json::parse(r.out);
    int ok = 0;
    for (const auto& row : j["instruments"]) ok += row["ok"].get<bool>();
    std::printf("%u cores; one instrument on a 1200 bit/s line: %.2f s\n", std::thread::hardware_concurrency(), one.seconds);
    std::printf("%d instruments, each on its own line, with -j %d: %.2f s (%d uploaded); ratio %.3f\n", n, n, r.seconds, ok,
                r.seconds / one.seconds);
    return ok == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--kvx") {
            gKvx = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    }
    if (args.empty()) {
        std::cerr << "usage: upload_bench commands | modem | fleet [N] | fleet-modem [N] [--kvx PATH]\n";
        return 2;
    }
    gDir = fs::temp_directory_path() / ("upload_bench_" + std::to_string(::getpid()));
    fs::create_directories(gDir);
    int status = 1;
    try {
        if (args[0] == "commands") status = Commands();
        else if (args[0] == "modem") status = Modem();
        else if (args[0] == "fleet") status = Fleet(args.size() > 1 ? std::stoi(args[1]) : 50);
        else if (args[0] == "fleet-modem") status = FleetOnModemLines(args.size() > 1 ? std::stoi(args[1]) : 50);
        else std::cerr << "unknown mode " << args[0] << "\n";
    } catch (const std::exception& e) {
        std::cerr << "upload_bench: " << e.what() << "\n";
    }
    std::error_code ec;
    fs::remove_all(gDir, ec);
    return status;
}
