// `kvx serve` over loopback HART-IP, in five parts:
//  - commands per second, UDP and TCP: N client sessions (threads, one
//    HartIpLink each) sending for a fixed time, each waiting for its reply
//    before the next request (as a master does); one line per transport and
//    client count;
//  - sessions held at once: session initiates from one client host until the
//    server refuses one (--max-sessions and --max-sessions-per-client set to
//    --hold);
//  - reads a second with 200 sessions (UDP), every reply checked;
//  - resident size of the server idle and after a hostile flood of
//    1,000,000 datagrams (--flood): garbage, headers that lie about their
//    length, session initiates from many ports, and, in the two sessions a
//    client host may hold, requests for every index value of command 136,
//    writes of refused values and frames with bad check bytes. The goal is
//    within 2x of the idle size;
//  - secured sessions: --secured-sessions sessions held at once reading, in
//    version 1 (UDP, TCP) and secured by pre-shared key (DTLS, TLS).
//
//   serve_bench [--seconds S] [--clients 1,4,16] [--kvx PATH] [--command N]
//               [--hold N] [--flood N] [--secured-sessions N]
//               [--part rate|hold|sessions200|flood|secured|all]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hart/frame.hpp"
#include "hart/hartip.hpp"
#include "hart/hartip_link.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace hart = kvx::hart;

// A started server process and the loopback port it answers on. Start hands one out only after the
// port is known. Whoever holds it must pass it to Stop, or signal and reap the pid as the rate
// part does, because nothing ends the process when the value goes out of scope.
struct Served {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Starts kvx serve on a free loopback port; the port from its ready line.
std::optional<Served> Start(const std::string& kvx, const std::vector<std::string>& extra = {}) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        // The server's diagnostics are dropped, so a failed start shows only as a ready line that
        // never comes.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(out[0]);
        // Port 0 lets the system choose a free port, which is why the real one has to be read back
        // from the server's output.
        std::vector<std::string> args = {kvx, "serve", "--hartip", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        // execv takes a null-terminated array of writable strings. The pointers lead into args, so
        // args must not change once they are collected. execv does not search PATH, so kvx has to
        // be a path.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(kvx.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
        // Waiting at most a second per poll lets the loop look at its 60 s deadline even when the
        // server prints nothing.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char b[256];
        const ssize_t n = ::read(out[0], b, sizeof b);
        // End of output means the child is gone or closed its side. The parent closed its own copy
        // of the write end above; with that still open, this end would never be seen.
        if (n <= 0) break;
        text.append(b, static_cast<std::size_t>(n));
        const auto at = text.find("hartip://127.0.0.1:");
        // A read may cut the line anywhere, so the text is collected and the port is taken only
        // once its newline is there. If "...:50" came first and "94" and the newline later,
        // parsing at once would give port 50 instead of 5094.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            ::close(out[0]);
            return Served{pid, static_cast<std::uint16_t>(std::stoi(text.substr(at + 19)))};
        }
    }
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// Asks the server to end and waits for it without a time limit. The pid is reaped here, so a
// second Stop on the same value could signal an unrelated process. The exit status is not looked
// at.
void Stop(const Served& s) {
    ::kill(s.pid, SIGTERM);
    int ws = 0;
    ::waitpid(s.pid, &ws, 0);
}

// VmRSS of a process, in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // A line such as "VmRSS:    5120 kB" gives 5120: stol skips the blanks after the label and
        // stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    // No such process, or no such line in its status.
    return -1;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// A connected UDP socket to the server.
int UdpTo(std::uint16_t port) {
    // Each socket gets its own local port, so the server sees each as a separate peer. Connecting
    // it lets send and recv work without an address and keeps out datagrams from anyone but the
    // server. The caller closes it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = Loopback(port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return fd;
}

// Sends and waits for one answer (up to `ms`); its status, or -1.
int Ask(int fd, const hart::Bytes& m, int ms = 2000) {
    if (::send(fd, m.data(), m.size(), 0) < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return -1;
    // Only the header is looked at, so it does not matter that a longer datagram is cut to this
    // size.
    std::uint8_t b[600];
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    // A HART-IP header is 8 bytes with the status in the fourth; anything shorter counts as no
    // answer. Status 0 means success.
    if (n < 8) return -1;
    return b[3];
}

// timerMs is the inactivity time the session asks for. It has to be longer than the session will
// stay silent, or the server may end it in the middle of a measurement.
hart::Bytes Initiate(std::uint32_t timerMs) {
    return hart::ip::Encode(hart::ip::MakeSessionInitiate(1, {hart::ip::MasterType::Primary, timerMs}));
}

// Sessions opened one after another until the server refuses one.
void HoldSessions(const std::string& kvx, int hold) {
    // All sessions come from one host, so the limit per client has to be raised along with the
    // total; otherwise the lower one would end the count first.
    auto served = Start(kvx, {"--max-sessions", std::to_string(hold), "--max-sessions-per-client", std::to_string(hold)});
    if (!served) return;
    std::vector<int> fds;
    int held = 0;
    const auto start = Clock::now();
    // Makes one attempt more than the limit: with hold at 1000, i runs from 0 to 1000 and the
    // 1001st initiate is the one to be refused. A missing answer ends the loop just as a refusal
    // does.
    for (int i = 0; i <= hold; ++i) {
        const int fd = UdpTo(served->port);
        fds.push_back(fd);
        if (Ask(fd, Initiate(600'000)) != 0) break;
        ++held;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Every session held answers a keep-alive.
    int alive = 0;
    const hart::Bytes keep = hart::ip::Encode(hart::ip::MakeRequest(hart::ip::MessageId::KeepAlive, 2));
    // The loop above stops at its first failure, so the accepted sockets are exactly the first
    // `held` entries; the refused one, if there is one, comes after them.
    for (int i = 0; i < held; ++i) alive += Ask(fds[static_cast<std::size_t>(i)], keep) == 0 ? 1 : 0;
    std::printf("sessions held at once: %d of --max-sessions %d (the next refused), opened in %.2f s, %d answer a "
                "keep-alive; resident size %ld KiB\n",
                held, hold, seconds, alive, ResidentKiB(served->pid));
    for (int fd : fds) ::close(fd);
    Stop(*served);
}

// The request frame for the device at `me`, in a token-passing PDU.
hart::Bytes Pdu(const hart::Address& me, std::uint8_t command, hart::Bytes data, std::uint16_t seq, bool breakCheck = false) {
    hart::Bytes frame = hart::Encode(hart::Frame{hart::FrameType::Stx, me, command, std::move(data)}, 0);
    // The check byte is the last of the frame. An exclusive or with a nonzero constant is certain
    // to change it, so the frame is well formed except for its check.
    if (breakCheck) frame.back() ^= 0x5A;
    return hart::ip::Encode(hart::ip::MakeRequest(hart::ip::MessageId::TokenPassingPdu, seq, std::move(frame)));
}

// Compares the server's resident size before and after a mix of datagrams, then checks that it
// still serves. The idle size is taken after some ordinary reads, so that memory first needed for
// normal service is not charged to the flood.
void Flood(const std::string& kvx, long datagrams) {
    auto served = Start(kvx);
    if (!served) return;
    // Idle: started, one session identified the device and read a little.
    std::optional<hart::Address> me;
    {
        hart::HartIpOptions o;
        o.port = served->port;
        auto link = hart::HartIpLink::Open(o);
        if (link) {
            // Command 0 at polling address 0 identifies the device; the unique address from its
            // reply is what the later commands are sent to.
            if (auto r = (*link)->Transact(hart::Address::Polling(0), 0)) {
                if (auto id = hart::IdentityFromCommand0(*r)) me = id->UniqueAddress();
            }
            // Cycles through commands 1, 2 and 3; the replies do not matter here.
            for (int i = 0; me && i < 20; ++i) (void)(*link)->Transact(*me, static_cast<std::uint8_t>(i % 3 + 1));
        }
    }
    if (!me) {
        std::fprintf(stderr, "serve_bench: no device to flood\n");
        Stop(*served);
        return;
    }
    std::this_thread::sleep_for(200ms);
    const long idle = ResidentKiB(served->pid);

    // The fixed seed gives the same series of random choices in each run, so that sizes from
    // different runs can be compared.
    std::mt19937 rng(540);
    const int garbage = UdpTo(served->port);
    std::vector<int> spare;  // sockets whose initiates the server refuses
    for (int i = 0; i < 64; ++i) spare.push_back(UdpTo(served->port));
    // The two sessions a client host may hold.
    int in[2] = {UdpTo(served->port), UdpTo(served->port)};
    // An hour of allowed silence keeps these two sessions from lapsing during the flood.
    for (int fd : in) Ask(fd, Initiate(3'600'000));
    long sent = 0, answered = 0;
    // Shared by both sessions. It is 16 bits wide and goes back to 0 after 65535, so numbers
    // repeat in a long flood.
    std::uint16_t seq = 1;
    const auto start = Clock::now();
    while (sent < datagrams) {
        // Out of eight values, 0 to 2 give garbage, 3 an initiate with a wrong length, 4 an
        // initiate from a spare port and 5 to 7 a request inside a session.
        const unsigned kind = rng() % 8;
        hart::Bytes m;
        int fd = garbage;
        if (kind < 3) {
            // 1 to 120 bytes, so some datagrams are shorter than the 8-byte header.
            m.resize(1 + rng() % 120);
            for (auto& b : m) b = static_cast<std::uint8_t>(rng());
        } else if (kind == 3) {
            m = Initiate(rng());
            // Bytes 6 and 7 of the header hold the message length.
            m[6] = static_cast<std::uint8_t>(rng()), m[7] = static_cast<std::uint8_t>(rng());  // a length that lies
        } else if (kind == 4) {
            m = Initiate(3'600'000);
            fd = spare[rng() % spare.size()];
        } else {
            fd = in[rng() % 2];
            const unsigned what = rng() % 4;
            if (what == 0) {
                // The index follows the count of datagrams instead of being drawn, and wraps at
                // 65536: at 70000 sent it is 4464, which goes out high byte first as 0x11, 0x70.
                const std::uint16_t index = static_cast<std::uint16_t>(sent);
                m = Pdu(*me, 136, {static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)}, seq++);
            } else if (what == 1) {
                m = Pdu(*me, 6, {static_cast<std::uint8_t>(16 + rng() % 240)}, seq++);  // a refused polling address
            } else if (what == 2) {
                m = Pdu(*me, 130, {static_cast<std::uint8_t>(rng())}, seq++);
            } else {
                m = Pdu(*me, static_cast<std::uint8_t>(rng()), {}, seq++, true);
            }
        }
        (void)::send(fd, m.data(), m.size(), MSG_DONTWAIT);
        // Counted whether or not send took the datagram; with MSG_DONTWAIT a full buffer refuses
        // it instead of holding up the loop.
        ++sent;
        // Every 64th datagram waits for the server to catch up, so that the
        // flood reaches it instead of overflowing the socket's buffer.
        if (sent % 64 == 0) {
            // Takes turns between the sessions: 64 sent gives in[1], 128 gives in[0].
            const int s = in[sent / 64 % 2];
            if (Ask(s, hart::ip::Encode(hart::ip::MakeRequest(hart::ip::MessageId::KeepAlive, seq++)), 2000) == 0) ++answered;
            // Drain whatever else came back.
            for (int d : {in[0], in[1], garbage}) {
                std::uint8_t b[600];
                while (::recv(d, b, sizeof b, MSG_DONTWAIT) > 0) {
                }
            }
            for (int d : spare) {
                // The content is not used, and recv drops what does not fit of a datagram, so a
                // small buffer is enough.
                std::uint8_t b[64];
                while (::recv(d, b, sizeof b, MSG_DONTWAIT) > 0) {
                }
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(200ms);
    // Read while the two sessions are still open, so whatever the server keeps for them is part of
    // this size.
    const long after = ResidentKiB(served->pid);
    // The flood's sessions closed, a fresh session still reads correctly.
    for (int fd : in) {
        // The new link below comes from the same host, so these sessions must give up their places
        // first. Ask waits for the reply before the socket is closed.
        Ask(fd, hart::ip::Encode(hart::ip::MakeRequest(hart::ip::MessageId::SessionClose, seq++)));
        ::close(fd);
    }
    bool serving = false;
    {
        hart::HartIpOptions o;
        o.port = served->port;
        auto link = hart::HartIpLink::Open(o);
        if (link) {
            auto r = (*link)->Transact(*me, 13);
            // The first data byte of a reply is the response code, and 0 means success. A failed
            // transaction or empty data counts as not serving.
            serving = r && !r->data.empty() && r->data[0] == 0;
        }
    }
    std::printf("hostile flood: %ld datagrams in %.1f s (%ld keep-alives answered in between)\n", sent, seconds, answered);
    std::printf("resident size: idle %ld KiB, after the flood %ld KiB (%.2fx; goal within 2x)\n", idle, after,
                idle > 0 ? static_cast<double>(after) / static_cast<double>(idle) : 0.0);
    std::printf("serving after the flood: %s\n", serving ? "yes, a new session reads correctly" : "NO");
    ::close(garbage);
    for (int fd : spare) ::close(fd);
    Stop(*served);
}

// The totals of one Run. A command counts when its reply carries response code 0, and any other
// outcome is a failure. seconds is the measured time, not the time asked for, and is what rates
// must be divided by.
struct Result {
    std::uint64_t commands = 0;
    std::uint64_t failures = 0;
    double seconds = 0;
};

// Each client thread opens its link and identifies the device, then waits at a common gate, so
// that the timed part holds nothing but reads. The server must allow as many sessions from one
// host as there are clients.
Result Run(std::uint16_t port, hart::Transport transport, int clients, double seconds, std::uint8_t command,
           const hart::ClientSecurity& security = {}) {
    std::atomic<std::uint64_t> commands{0}, failures{0};
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            hart::HartIpOptions o;
            o.port = port;
            o.transport = transport;
            // A session opened early stays silent until the last client is ready, so this time has
            // to outlast the opening of all the others.
            o.inactivityMs = 60'000;
            o.replyTimeout = 2000ms;
            o.security = security;
            auto link = hart::HartIpLink::Open(o);
            std::optional<hart::Address> me;
            if (link) {
                auto r = (*link)->Transact(hart::Address::Polling(0), 0);
                if (r) {
                    if (auto id = hart::IdentityFromCommand0(*r)) me = id->UniqueAddress();
                }
            }
            // Counted for a client that failed too; otherwise the main thread would wait for it
            // forever.
            ++ready;
            while (!go.load()) std::this_thread::yield();
            if (!me) {
                // A client without a link or an identity adds a single failure, however long the
                // run is.
                ++failures;
                return;
            }
            // Counted locally and added once at the end, so that the threads do not contend for
            // the shared counters while being timed.
            std::uint64_t n = 0, bad = 0;
            // Relaxed order is enough because the flag carries no other data. It is looked at
            // between requests, so one already under way is still finished and counted.
            while (!stop.load(std::memory_order_relaxed)) {
                auto r = (*link)->Transact(*me, command);
                if (r && !r->data.empty() && r->data[0] == 0) {
                    ++n;
                } else {
                    ++bad;
                }
            }
            commands += n;
            failures += bad;
        });
    }
    while (ready.load() < clients) std::this_thread::sleep_for(1ms);
    // Every client is ready by now, so the cost of opening sessions stays out of the rate.
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    Result r;
    // Taken after the joins, because commands finished after the stop are counted as well: if 3 s
    // were asked for and the last reply comes 0.5 s late, the rate is over 3.5 s.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.commands = commands.load();
    r.failures = failures.load();
    return r;
}

// The same sessions plain (version 1) and secured (TLS, DTLS by pre-shared
// key): every session held at once reads command 13 for the time; one line
// each.
int Secured(const std::string& kvx, int sessions, double seconds) {
    // mkdtemp writes the chosen name into this array, so it cannot be a constant string; dir then
    // points into it.
    char dirTemplate[] = "/tmp/serve_bench_XXXXXX";
    const char* dir = ::mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string table = std::string(dir) + "/keys.psk", key = std::string(dir) + "/bench.key";
    // The server's table pairs the identity with the key, while the client's file holds the key
    // alone. Both keys and the identity given to psk below must agree. Each unnamed stream closes
    // at the end of its statement, so the content is on file before the server starts.
    std::ofstream(table) << "bench:00112233445566778899aabbccddeeff\n";
    std::ofstream(key) << "00112233445566778899aabbccddeeff\n";
    ::chmod(table.c_str(), 0600);
    ::chmod(key.c_str(), 0600);
    int status = 0;
    hart::ClientSecurity psk;
    psk.pskIdentity = "bench";
    psk.pskFile = key;
    struct Row {
        const char* name;
        hart::Transport transport;
        bool secured;
    };
    // The transport does not name the protection: with a key, Udp becomes DTLS and Tcp becomes
    // TLS.
    for (const Row& row : {Row{"udp", hart::Transport::Udp, false}, Row{"tcp", hart::Transport::Tcp, false},
                           Row{"dtls", hart::Transport::Udp, true}, Row{"tls", hart::Transport::Tcp, true}}) {
        std::vector<std::string> extra = {"--max-sessions", std::to_string(sessions), "--max-sessions-per-client",
                                          std::to_string(sessions)};
        if (row.secured) {
            extra.push_back("--psk");
            extra.push_back(table);
        }
        // Each row gets a fresh server, so that its resident size holds nothing left over from the
        // row before.
        auto served = Start(kvx, extra);
        if (!served) {
            status = 1;
            // Goes on with the next row instead of returning, so that the key files and their
            // directory are still removed at the end.
            continue;
        }
        const Result r = Run(served->port, row.transport, sessions, seconds, 13, row.secured ? psk : hart::ClientSecurity{});
        std::printf("%d sessions held (%s%s), command 13 read: %.0f reads/s, %llu failures; server resident %ld KiB\n",
                    sessions, row.name, row.secured ? ", pre-shared key" : ", version 1",
                    static_cast<double>(r.commands) / r.seconds, static_cast<unsigned long long>(r.failures),
                    ResidentKiB(served->pid));
        std::fflush(stdout);
        if (r.failures != 0) status = 1;
        Stop(*served);
    }
    ::unlink(table.c_str());
    ::unlink(key.c_str());
    ::rmdir(dir);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kvx = KVX_TOOL_PATH;
    double seconds = 3;
    std::vector<int> clients{1, 4, 16};
    int command = 1;
    int hold = 1000;
    int securedSessions = 50;
    long flood = 1'000'000;
    std::string part = "all";
    // Options come as pairs of name and value, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--seconds") {
            seconds = std::stod(v);
        } else if (a == "--kvx") {
            kvx = v;
        } else if (a == "--command") {
            command = std::stoi(v);
        } else if (a == "--hold") {
            hold = std::stoi(v);
        } else if (a == "--flood") {
            flood = std::stol(v);
        } else if (a == "--secured-sessions") {
            securedSessions = std::stoi(v);
        } else if (a == "--part") {
            part = v;
        } else if (a == "--clients") {
            // A given list replaces the default one instead of adding to it.
            clients.clear();
            std::stringstream s(v);
            for (std::string p; std::getline(s, p, ',');) clients.push_back(std::stoi(p));
        } else {
            std::cerr << "usage: serve_bench [--seconds S] [--clients 1,4,16] [--kvx PATH] [--command N] [--hold N] "
                         "[--flood N] [--secured-sessions N] [--part rate|hold|sessions200|flood|secured|all]\n";
            return 2;
        }
    }
    int status = 0;
    if (part == "all" || part == "rate") {
        // One server serves all rows of both transports, so its limits come from the largest
        // client count: 16 for 1,4,16. Starting at 1 keeps the limit above zero whatever the list
        // holds.
        int most = 1;
        for (int c : clients) most = std::max(most, c);
        auto served = Start(kvx, {"--max-sessions", std::to_string(most), "--max-sessions-per-client", std::to_string(most)});
        if (!served) {
            std::cerr << "serve_bench: kvx serve did not start (" << kvx << ")\n";
            return 1;
        }
        std::printf("kvx serve on 127.0.0.1:%u, command %d, %.1f s per row, each client waits for its reply\n",
                    served->port, command, seconds);
        std::printf("%-9s %8s %12s %14s %9s\n", "transport", "clients", "commands", "commands/s", "failures");
        for (auto transport : {hart::Transport::Udp, hart::Transport::Tcp}) {
            for (int c : clients) {
                const Result r = Run(served->port, transport, c, seconds, static_cast<std::uint8_t>(command));
                std::printf("%-9s %8d %12llu %14.0f %9llu\n", transport == hart::Transport::Udp ? "udp" : "tcp", c,
                            static_cast<unsigned long long>(r.commands), static_cast<double>(r.commands) / r.seconds,
                            static_cast<unsigned long long>(r.failures));
                // Shows each row as soon as it is measured, also when the output goes to a file or
                // a pipe.
                std::fflush(stdout);
                if (r.failures != 0) status = 1;
            }
        }
        ::kill(served->pid, SIGTERM);
        // Stop is not used here because the exit status matters: death by a signal or a nonzero
        // code makes the benchmark fail.
        int ws = 0;
        ::waitpid(served->pid, &ws, 0);
        if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
            std::fprintf(stderr, "serve_bench: kvx serve did not exit cleanly\n");
            status = 1;
        }
    }
    // This part and the flood only print their findings; they do not change the exit status.
    if (part == "all" || part == "hold") HoldSessions(kvx, hold);
    if (part == "all" || part == "sessions200") {
        auto served = Start(kvx, {"--max-sessions", "200", "--max-sessions-per-client", "200"});
        if (served) {
            const Result r = Run(served->port, hart::Transport::Udp, 200, seconds, 13);
            std::printf("200 sessions (UDP), command 13 read: %llu reads in %.1f s, %.0f reads/s, %llu failures\n",
                        static_cast<unsigned long long>(r.commands), r.seconds, static_cast<double>(r.commands) / r.seconds,
                        static_cast<unsigned long long>(r.failures));
            std::fflush(stdout);
            if (r.failures != 0) status = 1;
            Stop(*served);
        }
    }
    if (part == "all" || part == "flood") Flood(kvx, flood);
    // The or keeps a failure noted by an earlier part.
    if (part == "all" || part == "secured") status |= Secured(kvx, securedSessions, seconds);
    return status;
}
