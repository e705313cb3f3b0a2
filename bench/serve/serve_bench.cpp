// Commands per second of `kvx serve` over loopback HART-IP, UDP and TCP:
// one process serving, N client sessions (threads, one HartIpLink each)
// sending for a fixed time, each waiting for its reply before the next
// request (as a master does). Prints one line per transport and client
// count.
//
//   serve_bench [--seconds S] [--clients 1,4,16] [--kvx PATH] [--command N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
#include "hart/hartip_link.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace hart = kvx::hart;

struct Served {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Starts kvx serve on a free loopback port; the port from its ready line.
std::optional<Served> Start(const std::string& kvx) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(out[0]);
        ::execl(kvx.c_str(), kvx.c_str(), "serve", "--hartip", "127.0.0.1:0", "--max-sessions", "64",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char b[256];
        const ssize_t n = ::read(out[0], b, sizeof b);
        if (n <= 0) break;
        text.append(b, static_cast<std::size_t>(n));
        const auto at = text.find("hartip://127.0.0.1:");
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

struct Result {
    std::uint64_t commands = 0;
    std::uint64_t failures = 0;
    double seconds = 0;
};

Result Run(std::uint16_t port, hart::Transport transport, int clients, double seconds, std::uint8_t command) {
    std::atomic<std::uint64_t> commands{0}, failures{0};
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            hart::HartIpOptions o;
            o.port = port;
            o.transport = transport;
            o.inactivityMs = 60'000;
            o.replyTimeout = 2000ms;
            auto link = hart::HartIpLink::Open(o);
            std::optional<hart::Address> me;
            if (link) {
                auto r = (*link)->Transact(hart::Address::Polling(0), 0);
                if (r) {
                    if (auto id = hart::IdentityFromCommand0(*r)) me = id->UniqueAddress();
                }
            }
            ++ready;
            while (!go.load()) std::this_thread::yield();
            if (!me) {
                ++failures;
                return;
            }
            std::uint64_t n = 0, bad = 0;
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
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.commands = commands.load();
    r.failures = failures.load();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kvx = KVX_TOOL_PATH;
    double seconds = 3;
    std::vector<int> clients{1, 4, 16};
    int command = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--seconds") {
            seconds = std::stod(v);
        } else if (a == "--kvx") {
            kvx = v;
        } else if (a == "--command") {
            command = std::stoi(v);
        } else if (a == "--clients") {
            clients.clear();
            std::stringstream s(v);
            for (std::string part; std::getline(s, part, ',');) clients.push_back(std::stoi(part));
        } else {
            std::cerr << "usage: serve_bench [--seconds S] [--clients 1,4,16] [--kvx PATH] [--command N]\n";
            return 2;
        }
    }
    auto served = Start(kvx);
    if (!served) {
        std::cerr << "serve_bench: kvx serve did not start (" << kvx << ")\n";
        return 1;
    }
    std::printf("kvx serve on 127.0.0.1:%u, command %d, %.1f s per row, each client waits for its reply\n",
                served->port, command, seconds);
    std::printf("%-9s %8s %12s %14s %9s\n", "transport", "clients", "commands", "commands/s", "failures");
    int status = 0;
    for (auto transport : {hart::Transport::Udp, hart::Transport::Tcp}) {
        for (int c : clients) {
            const Result r = Run(served->port, transport, c, seconds, static_cast<std::uint8_t>(command));
            std::printf("%-9s %8d %12llu %14.0f %9llu\n", transport == hart::Transport::Udp ? "udp" : "tcp", c,
                        static_cast<unsigned long long>(r.commands), static_cast<double>(r.commands) / r.seconds,
                        static_cast<unsigned long long>(r.failures));
            std::fflush(stdout);
            if (r.failures != 0) status = 1;
        }
    }
    ::kill(served->pid, SIGTERM);
    int ws = 0;
    ::waitpid(served->pid, &ws, 0);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
        std::fprintf(stderr, "serve_bench: kvx serve did not exit cleanly\n");
        status = 1;
    }
    return status;
}
