/*
 * Runs the simulated instrument as a HART device until a signal stops it. AddServeCommand
 * registers the options, and its action hands them to Serve, which checks them, builds the device,
 * wraps the server around the device's handler, attaches the hooks, opens the chosen lines and
 * port, and blocks in Run. A request thus goes from the server through the handler, delayed if
 * asked, to the device. The signal handlers reach the server only through g_server, which is set
 * before they are installed and cleared after Run returns.
 */
#include "serve.hpp"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <chrono>
#include <string>
#include <thread>

#include "hart/server.hpp"
#include "instrument/served_device.hpp"
#include "module.hpp"

namespace kvx::tool {
namespace {

// Addresses and durations stay as text until Serve parses them. The optionals tell an option not
// given from one given, which decides whether the default HART-IP address applies.
struct ServeArgs {
    std::optional<std::string> hartip;
    std::optional<std::string> serial;
    bool pty = false;
    std::size_t maxSessions = 4;
    std::size_t maxSessionsPerClient = 2;
    std::string maxInactivity = "10m";
    std::string replyDelay;  // empty: at once
    bool readOnly = false;
    std::string state;
    bool verbose = false;
    // Version 2 (secured sessions).
    std::string psk;   // IDENTITY:HEXKEY lines
    std::string cert, key, ca;
    bool allowV1 = false;
    std::string audit;  // FILE: one line per session, appended
    std::string keyLog;  // FILE: diagnostics, the secured sessions' secrets
};

struct Endpoint {
    std::string address = "127.0.0.1";
    std::uint16_t port = 5094;
};

// [ADDR:]PORT; an IPv6 address in brackets: [::1]:5094.
Endpoint ParseEndpoint(const std::string& text) {
    // Builds the exception without throwing it, so the throw stays visible at each place where
    // parsing ends.
    const auto bad = [&](const std::string& why) {
        return UsageError("bad --hartip '" + text + "': " + why + " (use [ADDR:]PORT, e.g. 5094, 127.0.0.1:5094 or [::1]:5094)");
    };
    Endpoint e;
    // Without a colon the whole text is the port: 5094 alone keeps the default address.
    std::string port = text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The length is tested before the index is used, so [::1] with nothing behind it is
        // refused. In [::1]:5094 the bracket closes at 4, the colon is at 5 and the port starts at
        // 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw bad("an address in brackets is followed by :PORT");
        e.address = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.find(':'); colon != std::string::npos) {
        // Without brackets the port could not be told from the last group of an IPv6 address, so
        // ::1:5094 is refused.
        if (text.find(':', colon + 1) != std::string::npos) throw bad("an IPv6 address goes in brackets");
        e.address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // Catches :5094 and []:5094, which both leave the address empty.
    if (e.address.empty()) throw bad("no address before the port");
    unsigned long n = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    // from_chars stops at the first character that is no digit, so ptr must have reached the end:
    // 5094x, +5094 and -1 all fail. The limit comes before the cast to 16 bits, where 65536 would
    // turn into 0, meaning any free port.
    if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || n > 65535)
        throw bad("the port is a number from 0 to 65535 (0: any free port)");
    e.port = static_cast<std::uint16_t>(n);
    in_addr v4{};
    in6_addr v6{};
    // Only numeric addresses pass; a name such as localhost is refused. Serve relies on this when
    // it takes a colon in the address as the sign of IPv6.
    if (::inet_pton(AF_INET, e.address.c_str(), &v4) != 1 && ::inet_pton(AF_INET6, e.address.c_str(), &v6) != 1)
        throw bad("'" + e.address + "' is no IPv4 or IPv6 address");
    return e;
}

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A duration: a whole number with ms, s, m or h after it (seconds without).
// The inactivity timer of HART-IP is in milliseconds, from 1 s to 49 days.
std::uint64_t ParseDurationMs(const std::string& option, const std::string& text, std::uint64_t least, std::uint64_t most,
                              const char* range) {
    const auto bad = [&] {
        return UsageError("bad " + option + " '" + text + "' (use a whole number with ms, s, m or h, " + range + ")");
    };
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Capping n before any multiplication rules out overflow: 86,400,000 hours is about 3.1e14 ms,
    // far inside 64 bits.
    if (ec != std::errc() || ptr == text.data() || n > 86'400'000) throw bad();
    // Whatever follows the digits must be exactly a unit: 10m gives 10 and "m", so 600,000 ms,
    // while 1.5h leaves ".5h" and is refused.
    const std::string unit(ptr, text.data() + text.size());
    std::uint64_t ms = 0;
    if (unit == "ms") ms = n;
    else if (unit == "s" || unit.empty()) ms = n * 1000;
    else if (unit == "m") ms = n * 60'000;
    else if (unit == "h") ms = n * 3'600'000;
    else throw bad();
    if (ms < least || ms > most) throw bad();
    return ms;
}

// The upper limit fits 32 bits, so the cast loses nothing. 600 without a unit means the same as
// 10m.
std::uint32_t ParseMaxInactivity(const std::string& text) {
    return static_cast<std::uint32_t>(ParseDurationMs("--max-inactivity", text, 1000, 86'400'000, "from 1s to 24h; e.g. 10m"));
}

// Pads with zeros but never cuts: Hex(0x1A2B, 6) gives 001A2B, and Hex(0x123, 2) gives 123.
std::string Hex(std::uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

// The server the signal handlers stop (Stop is async-signal-safe).
std::atomic<hart::Server*> g_server{nullptr};

// Runs in signal context, so it only loads the pointer and asks for the stop. While the pointer is
// null the signal has no effect.
void OnStopSignal(int) {
    if (hart::Server* s = g_server.load()) s->Stop();
}

void OnReloadSignal(int) {
    if (hart::Server* s = g_server.load()) s->Reload();
}

// SIGHUP reads keys and certificates again when there are any; without them
// it stops the server, as it always did.
void CatchStopSignals(bool secured) {
    // This action sets no SA_RESTART, so a blocking system call it interrupts can return EINTR
    // instead of resuming. The reload action below sets the flag, as serving goes on after it.
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    if (secured) {
        struct sigaction hup {};
        hup.sa_handler = OnReloadSignal;
        sigemptyset(&hup.sa_mask);
        hup.sa_flags = SA_RESTART;
        sigaction(SIGHUP, &hup, nullptr);
    } else {
        sigaction(SIGHUP, &sa, nullptr);
    }
    // A write to a peer that has gone then fails with EPIPE; the default action would end the
    // whole process.
    signal(SIGPIPE, SIG_IGN);
}

// gmtime_r fills the local tm instead of shared static storage, so calls from several threads do
// not disturb each other.
std::string UtcNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return b;
}

// Declaration order matters here: device comes before server and is therefore destroyed after it,
// and the server's hooks hold plain pointers to the device.
int Serve(const Options& o, ServeArgs a) {
    instrument::ServedDeviceOptions dopt;
    dopt.readOnly = a.readOnly;
    for (const auto& r : o.responds) dopt.forced.push_back(ParseRespond(r));
    if (!a.state.empty()) {
        dopt.stateFile = a.state;
        // A bare file name has an empty parent path, which is_directory would reject, so it stands
        // for the current directory. Only the directory is checked, because the file need not
        // exist yet.
        const std::filesystem::path dir =
            dopt.stateFile.has_parent_path() ? dopt.stateFile.parent_path() : std::filesystem::path(".");
        if (!std::filesystem::is_directory(dir)) throw UsageError("--state " + a.state + ": no directory " + dir.string());
        if (::access(dir.c_str(), W_OK) != 0)
            throw UsageError("--state " + a.state + ": the directory " + dir.string() + " is not writable");
    }
    // With --serial or --pty alone no network port is opened, unless --hartip is given too.
    if (!a.hartip && !a.serial && !a.pty) a.hartip = "127.0.0.1:5094";
    std::optional<Endpoint> endpoint;
    if (a.hartip) endpoint = ParseEndpoint(*a.hartip);
    const std::uint32_t maxInactivityMs = ParseMaxInactivity(a.maxInactivity);

    auto device = std::make_unique<instrument::ServedDevice>(LoadDataModel(), dopt);
    for (const auto& f : device->RemovedLeftovers())
        std::cerr << "kvx serve: removed " << f << ", left by a run killed while saving\n";
    device->SetNoticeHook([](std::string_view s) { std::cerr << "kvx serve: " << s << "\n"; });
    hart::ServerOptions sopt;
    if (endpoint) {
        sopt.bindAddress = endpoint->address;
        sopt.port = endpoint->port;
    }
    sopt.maxSessions = a.maxSessions;
    sopt.maxSessionsPerClient = a.maxSessionsPerClient;
    sopt.maxInactivityMs = maxInactivityMs;
    // Keeps the minimum from exceeding the maximum: with --max-inactivity 1s it comes down to 1000
    // ms if it was higher.
    sopt.minInactivityMs = std::min(sopt.minInactivityMs, maxInactivityMs);
    sopt.security.pskFile = a.psk;
    sopt.security.certFile = a.cert;
    sopt.security.keyFile = a.key;
    sopt.security.caFile = a.ca;
    sopt.security.keyLogFile = a.keyLog;
    sopt.allowVersion1 = a.allowV1;
    const bool secured = sopt.security.Configured();
    // Without this, someone who gave --ca alone would get a plain server while expecting clients
    // to be checked by certificate.
    if (!secured && (!a.ca.empty() || !a.key.empty()))
        throw UsageError("--ca and --key go with --cert (a certificate of the instrument)");
    if (!secured && a.allowV1) throw UsageError("--allow-v1 goes with --psk or --cert: without them version 1 is all there is");
    if (secured && !endpoint) throw UsageError("--psk and --cert are for HART-IP (--hartip)");
    if (!secured && !a.keyLog.empty()) throw UsageError("--keylog goes with --psk or --cert: plain sessions have no secrets");
    if (!a.keyLog.empty())
        std::cerr << "kvx serve: warning: writing the secured sessions' secrets to " << a.keyLog
                  << " (--keylog): whoever holds it and a capture reads every session; for diagnostics only\n";
    // A slow instrument (or a gateway in front of a slow loop) on purpose:
    // every answer this much later, for trying a host's timeouts and its
    // way out of long work.
    hart::DeviceHandler handler = device->Handler();
    if (!a.replyDelay.empty()) {
        // A bare number is seconds here too: 2 waits 2000 ms, while 1m is 60,000 ms and exceeds
        // the limit of 10,000.
        const std::chrono::milliseconds delay(ParseDurationMs("--reply-delay", a.replyDelay, 0, 10'000, "from 0 to 10s; e.g. 50ms"));
        // The device's handler moves into the wrapper, which then takes its place. The sleep
        // blocks the calling thread, so anything else that thread has to do waits as well.
        handler = [inner = std::move(handler), delay](const hart::Frame& request) {
            std::this_thread::sleep_for(delay);
            return inner(request);
        };
    }
    hart::Server server(std::move(handler), sopt);
    std::shared_ptr<std::ofstream> auditFile;
    if (!a.audit.empty()) {
        // Appending keeps the lines of earlier runs. The hook shares ownership because a stream
        // cannot be copied, and the file stays open as long as the hook exists.
        auditFile = std::make_shared<std::ofstream>(a.audit, std::ios::app);
        if (!*auditFile) throw UsageError("--audit " + a.audit + ": cannot be written");
    }
    if (auditFile || a.verbose) {
        const bool toStderr = a.verbose;
        server.SetAuditHook([auditFile, toStderr](std::string_view line) {
            const std::string text = UtcNow() + " " + std::string(line);
            // endl flushes each line, so the lines already written survive if the process is
            // killed.
            if (auditFile) *auditFile << text << std::endl;
            if (toStderr) std::cerr << "kvx serve: audit: " << text << "\n";
        });
    }
    {
        instrument::ServedDevice* d = device.get();
        server.SetPreambleSource([d] { return d->ResponsePreambles(); });
    }
    server.SetNoticeHook([](std::string_view s) { std::cerr << "kvx serve: " << s << "\n"; });
    if (a.verbose) {
        instrument::ServedDevice* d = device.get();
        server.SetFrameHook([d](const hart::FrameEvent& e) {
            const std::string name = d->CommandName(e.frame.command);
            std::cerr << hart::ToString(e) << (name.empty() ? "" : "  (" + name + ")") << "\n";
        });
    }

    std::vector<std::string> where;
    if (a.pty) {
        auto path = server.CreatePseudoTerminal();
        if (!path) throw std::runtime_error("cannot create a pseudo-terminal: " + path.error());
        // Flushed at once, so a program reading this output through a pipe can open the terminal
        // without waiting for more.
        std::cout << "serial: " << *path << std::endl;
        where.push_back("serial:" + *path);
    }
    if (a.serial) {
        if (auto err = server.ServeSerial(*a.serial)) throw std::runtime_error("cannot serve " + *err);
        where.push_back("serial:" + *a.serial);
    }
    if (endpoint) {
        // Port() is read only after listening has succeeded, because with port 0 the system
        // chooses the number then.
        if (auto err = server.ListenHartIp()) throw std::runtime_error("cannot listen for HART-IP: " + *err);
        // Loopback is exempt, and so is a secured server, unless --allow-v1 lets unprotected
        // sessions in beside the secured ones.
        if (!IsLoopbackAddress(endpoint->address) && (!secured || a.allowV1)) {
            std::cerr << "kvx serve: warning: HART-IP version 1 has no authentication and no encryption: anyone who "
                         "reaches "
                      << endpoint->address << " port " << server.Port()
                      << " can read and write this instrument\n";
        }
        // In a URL the colons of an IPv6 address would run into the port without brackets. The
        // entry goes to the front, so HART-IP is named first although the serial lines were opened
        // earlier.
        const bool v6 = endpoint->address.find(':') != std::string::npos;
        where.insert(where.begin(), "hartip://" + (v6 ? "[" + endpoint->address + "]" : endpoint->address) + ":" +
                                        std::to_string(server.Port()));
    }

    // Set before the handlers are installed: the other way round, a Ctrl-C in between would find
    // null and be lost.
    g_server.store(&server);
    CatchStopSignals(secured);
    const hart::Identity id = device->Identity();
    std::string places;
    for (std::size_t i = 0; i < where.size(); ++i) places += (i == 0 ? "" : " and ") + where[i];
    // Printed only when everything is open, so a script may connect once it sees this line. The
    // first byte of a HART long address has six bits for the manufacturer, hence the mask: 0xE7
    // shows as 27.
    std::cout << "serving KLT 540 (device id " << Hex(id.deviceId, 6) << ", unique address "
              << Hex(id.manufacturer & 0x3F, 2) << ":" << Hex(id.deviceType, 2) << ":" << Hex(id.deviceId, 6)
              << ", polling address " << static_cast<int>(device->PollingAddress()) << ") on " << places << std::endl;

    server.Run();
    // Cleared while the server still exists, so a later signal finds null and not a destroyed
    // object.
    g_server.store(nullptr);
    // Failed saves are reported here but leave the exit status at kOk.
    if (const auto failures = device->SaveFailures()) {
        std::cerr << "kvx serve: " << failures << " write(s) undone: the store could not be saved (" << device->LastSaveError()
                  << ")\n";
    }
    std::cerr << "kvx serve: stopped\n";
    return exit_status::kOk;
}

}  // namespace

// Both lambdas run after this function has returned, so they share ownership of args. The Options
// are held by reference and must outlive them.
void AddServeCommand(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras) {
    auto args = std::make_shared<ServeArgs>();
    auto* serve = app.add_subcommand("serve", "serve the simulated instrument as a HART device (HART-IP, serial line)");
    OptionsWhenGiven(serve, [&o, args, serve] {
        serve->add_option("--hartip", args->hartip,
                          "[ADDR:]PORT: HART-IP over UDP and TCP on this port (default 127.0.0.1:5094; port 0: any free port)");
        serve->add_option("--serial", args->serial, "PATH: serve a modem line on this serial port or terminal");
        serve->add_flag("--pty", args->pty, "create a pseudo-terminal, serve it, print its path first (serial: PATH)");
        serve->add_option("--max-sessions", args->maxSessions, "HART-IP sessions at once (default 4)")
            ->check(CLI::Range(std::size_t{1}, std::size_t{1000}));
        serve->add_option("--max-sessions-per-client", args->maxSessionsPerClient,
                          "HART-IP sessions one client address may hold at once, UDP and TCP (default 2)")
            ->check(CLI::Range(std::size_t{1}, std::size_t{1000}));
        serve->add_option("--max-inactivity", args->maxInactivity,
                          "DURATION: the longest inactivity timer a session is granted, whatever it asks (default 10m; "
                          "ms, s, m or h, 1s to 24h)");
        serve->add_option("--reply-delay", args->replyDelay,
                          "DURATION: answer every command this much later, as a slow instrument would (ms or s, up to 10s)");
        serve->add_flag("--read-only", args->readOnly,
                        "answer every command that changes the instrument with response code 7 (write-protected)");
        // Stored in the common Options and not in args; Serve turns each entry into a forced
        // response.
        serve->add_option("--respond", o.responds, "CMD=CODE or CMD=CODE@N: answer command CMD with CODE (every time, or its N-th time)");
        serve->add_option("--state", args->state,
                          "FILE: the instrument's store, loaded at start when it exists and saved after every write");
        serve->add_flag("-v,--verbose", args->verbose, "log every frame in and out, and every session, on stderr");
        serve->add_option("--psk", args->psk,
                          "FILE: secured sessions (HART-IP version 2) by pre-shared key; one IDENTITY:HEXKEY a line, the "
                          "file readable by its owner alone; read again on SIGHUP");
        serve->add_option("--cert", args->cert, "FILE: secured sessions by certificate: the instrument's certificate (PEM)");
        serve->add_option("--key", args->key, "FILE: the private key of --cert (PEM, readable by its owner alone)");
        serve->add_option("--ca", args->ca, "FILE: clients must show a certificate this authority signed (PEM)");
        serve->add_flag("--allow-v1", args->allowV1,
                        "with --psk or --cert: take version-1 sessions too (no authentication, no encryption)");
        serve->add_option("--keylog", args->keyLog,
                          "FILE: diagnostics only: append the secured sessions' secrets (NSS key log, as tshark's "
                          "tls.keylog_file reads) to FILE, created readable by its owner alone; secret material");
        serve->add_option("--audit", args->audit, "FILE: append one line per session opened, closed or refused");
    });
    extras.push_back({serve, [&o, args] { return Serve(o, *args); }});
}

}  // namespace kvx::tool
