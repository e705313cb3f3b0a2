// Our HART-IP client and server as an independent dissector sees them.
// Sessions over UDP and TCP (initiate, commands, a busy answer, keep-alive,
// close) are read back by tshark, which must decode HART-IP and report no
// malformed packets and no warnings or errors in its expert information.
//
// A secured session (version 2 over TCP: the plain-text initiate, then TLS
// on the same connection) is recorded the same way; tshark, given the key
// log our client wrote, decrypts it and must find the HART-IP messages
// inside, with nothing malformed.
//
// Two ways to get the packets: a relay between client and server records the
// bytes each side sent and writes them as a capture file of IPv4 packets
// (works wherever tshark is installed); and a live capture on the loopback
// interface (skipped where the system delivers no packets to a capture).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "process_support.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hart/hartip_link.hpp"
#include "hart/secure.hpp"
#include "hart/server.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace hart = kvx::hart;
namespace fs = std::filesystem;

using kvx::testing_support::Slurp;

// Runs a command through the shell and returns its standard output.
std::string Output(const std::string& command) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) return out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    ::pclose(f);
    return out;
}

class Capture {
public:
    Capture(const fs::path& dir, std::uint16_t port, std::uint16_t probePort)
        : file_(dir / "hartip.pcapng"), log_(dir / "tshark.log") {
        const std::string filter = "udp port " + std::to_string(port) + " or tcp port " + std::to_string(port) +
                                   " or udp port " + std::to_string(probePort);
        const std::string cmd = "exec tshark -i lo -f '" + filter + "' -w '" + file_.string() + "' 2>'" +
                                log_.string() + "' >/dev/null";
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    }
    ~Capture() { Stop(); }

    // True once tshark says it captures; false when it ended or never said so.
    bool WaitStarted() {
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (Slurp(log_).find("Capturing on") != std::string::npos) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(25ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    const fs::path& File() const { return file_; }
    std::string Log() const { return Slurp(log_); }

private:
    fs::path file_;
    fs::path log_;
    pid_t pid_ = -1;
};

// Marker datagrams on a port of their own, sent to a socket of ours on
// loopback. tshark says "Capturing on" before its filter sees traffic, and
// writes its file in bursts: a marker found in the file proves that every
// packet sent before it is there too.
class Probe {
public:
    Probe() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        to_ = a;
    }
    ~Probe() { ::close(fd_); }
    std::uint16_t Port() const { return ntohs(to_.sin_port); }

    // Sends marker `n` every 50 ms until the capture file holds it; false
    // after about 20 s without it.
    bool Mark(const fs::path& file, int n) {
        const std::string payload = "marker-" + std::to_string(n);
        const std::string query = "tshark -r '" + file.string() + "' -Y 'udp.port==" + std::to_string(Port()) +
                                  "' -T fields -e data.data 2>/dev/null";
        std::string hex;
        for (char c : payload) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
            hex += b;
        }
        for (int i = 0; i < 400; ++i) {
            ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
            char sink[64];
            while (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            if (i % 4 == 3 && Output(query).find(hex) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// A small device: identity, an echo, and one "busy".
std::optional<hart::Frame> Device(const hart::Frame& req, std::atomic<int>& busy) {
    static const hart::Bytes kId = {0xFE, 0x26, 0x3C, 0x05, 0x05, 0x01, 0x02, 0x08, 0x00, 0x00, 0x12, 0x34};
    if (req.command == 0) return hart::MakeReply(req, 0, 0, kId);
    if (req.command == 48 && busy-- > 0) return hart::MakeReply(req, hart::response_code::kBusy, 0);
    return hart::MakeReply(req, 0, 0, req.data);
}

// One session of each transport against the port: initiate, command 0,
// a long-frame command, a busy answer and its repetition, keep-alive, close.
void RunSessions(std::uint16_t udpPort, std::uint16_t tcpPort, std::atomic<int>& busy) {
    for (auto transport : {hart::Transport::Udp, hart::Transport::Tcp}) {
        SCOPED_TRACE(transport == hart::Transport::Udp ? "udp" : "tcp");
        hart::HartIpOptions o;
        o.port = transport == hart::Transport::Udp ? udpPort : tcpPort;
        o.transport = transport;
        o.inactivityMs = 10'000;
        o.replyTimeout = 1000ms;
        o.retry.busyDelay = 5ms;
        auto link = hart::HartIpLink::Open(o);
        ASSERT_TRUE(link) << hart::ToString(link.error());
        auto id = (*link)->Transact(hart::Address::Polling(0), 0);
        ASSERT_TRUE(id);
        const auto unique = hart::IdentityFromCommand0(*id)->UniqueAddress();
        ASSERT_TRUE((*link)->Transact(unique, 17, hart::Bytes(24, 0x41)));
        busy = 1;
        ASSERT_TRUE((*link)->Transact(unique, 48));
        ASSERT_FALSE((*link)->KeepAlive());
        (*link)->Close();
    }
}

// Packets tshark finds malformed or marks with a warning or an error.
std::string Complaints(const fs::path& capture, const std::string& decodeAs) {
    return Output("tshark -r '" + capture.string() + "'" + decodeAs +
                  " -Y '_ws.malformed || _ws.expert.severity >= \"Warning\"' 2>/dev/null");
}

// What tshark says about a capture file: HART-IP packets decoded, and any
// malformed packet or expert entry of warning level or above.
void CheckWithTshark(const fs::path& capture, const std::string& decodeAs) {
    const std::string file = "'" + capture.string() + "'";
    const std::string hartIp = Output("tshark -r " + file + decodeAs + " -Y hart_ip 2>/dev/null");
    // 2 sessions x (initiate, 3 PDUs with one repeated for busy, keep-alive, close) x request and response.
    std::size_t lines = 0;
    for (char c : hartIp) lines += c == '\n';
    EXPECT_GE(lines, 28u) << hartIp;
    EXPECT_NE(hartIp.find("HART_IP"), std::string::npos) << hartIp;

    const std::string bad = Complaints(capture, decodeAs);
    EXPECT_EQ(bad, "") << bad;
    const std::string expert = Output("tshark -r " + file + decodeAs + " -z expert -q 2>/dev/null");
    EXPECT_EQ(expert.find("Errors ("), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Warns ("), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Malformed"), std::string::npos) << expert;
}

struct TempDir {
    fs::path path;
    TempDir() : path(fs::temp_directory_path() / ("kvx_hart_capture_" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~TempDir() {
        if (std::getenv("KVX_KEEP_CAPTURE")) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// ---------------------------------------------------------------------------
// Recorded bytes as a capture file

// A relay between the link and the server, on loopback: one UDP port and
// one TCP port, forwarding each way and recording what each side sent.
class Relay {
public:
    struct Record {
        bool udp;
        bool fromClient;
        int connection;  // TCP: which connection; -1 opens, -2 closes (fromClient says who closed)
        hart::Bytes bytes;
    };

    explicit Relay(std::uint16_t serverPort) : serverPort_(serverPort) {
        udp_ = Bound(SOCK_DGRAM, udpPort_);
        listen_ = Bound(SOCK_STREAM, tcpPort_);
        ::listen(listen_, 4);
        thread_ = std::thread([this] { Loop(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        for (int fd : {udp_, upstreamUdp_, listen_, client_, upstream_})
            if (fd >= 0) ::close(fd);
    }
    std::uint16_t UdpPort() const { return udpPort_; }
    std::uint16_t TcpPort() const { return tcpPort_; }
    std::vector<Record> Records() {
        std::lock_guard l(mu_);
        return records_;
    }
    // The records once the TCP close has reached the relay (at most a second).
    std::vector<Record> RecordsAfterClose() {
        std::vector<Record> records;
        for (int i = 0; i < 100; ++i) {
            records = Records();
            if (!records.empty() && records.back().connection == -2) break;
            std::this_thread::sleep_for(10ms);
        }
        return records;
    }

private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static int Bound(int type, std::uint16_t& port) {
        int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        return fd;
    }
    void Add(Record r) {
        std::lock_guard l(mu_);
        records_.push_back(std::move(r));
    }
    void Loop() {
        std::uint8_t buf[4096];
        sockaddr_in clientAddr{};
        socklen_t clientLen = sizeof clientAddr;
        while (!stop_) {
            std::vector<pollfd> fds = {{udp_, POLLIN, 0}, {listen_, POLLIN, 0}};
            if (upstreamUdp_ >= 0) fds.push_back({upstreamUdp_, POLLIN, 0});
            if (client_ >= 0) fds.push_back({client_, POLLIN, 0});
            if (upstream_ >= 0) fds.push_back({upstream_, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (const auto& p : fds) {
                if (!p.revents) continue;
                if (p.fd == udp_) {
                    clientLen = sizeof clientAddr;
                    const ssize_t n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&clientAddr), &clientLen);
                    if (n <= 0) continue;
                    if (upstreamUdp_ < 0) {
                        upstreamUdp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                        sockaddr_in s = Loopback(serverPort_);
                        ::connect(upstreamUdp_, reinterpret_cast<sockaddr*>(&s), sizeof s);
                    }
                    Add({true, true, 0, hart::Bytes(buf, buf + n)});
                    (void)::send(upstreamUdp_, buf, static_cast<std::size_t>(n), 0);
                } else if (p.fd == upstreamUdp_) {
                    const ssize_t n = ::recv(upstreamUdp_, buf, sizeof buf, 0);
                    if (n <= 0) continue;
                    Add({true, false, 0, hart::Bytes(buf, buf + n)});
                    (void)::sendto(udp_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&clientAddr), clientLen);
                } else if (p.fd == listen_) {
                    client_ = ::accept(listen_, nullptr, nullptr);
                    upstream_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in s = Loopback(serverPort_);
                    ::connect(upstream_, reinterpret_cast<sockaddr*>(&s), sizeof s);
                    Add({false, true, -1, {}});
                } else if (p.fd == client_ || p.fd == upstream_) {
                    const bool fromClient = p.fd == client_;
                    const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
                    if (n <= 0) {
                        Add({false, fromClient, -2, {}});
                        ::close(client_);
                        ::close(upstream_);
                        client_ = upstream_ = -1;
                        break;
                    }
                    Add({false, fromClient, 0, hart::Bytes(buf, buf + n)});
                    (void)::send(fromClient ? upstream_ : client_, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
    }

    std::uint16_t serverPort_;
    std::uint16_t udpPort_ = 0, tcpPort_ = 0;
    int udp_ = -1, upstreamUdp_ = -1, listen_ = -1, client_ = -1, upstream_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<Record> records_;
};

// A classic capture file of raw IPv4 packets: the relay's records between
// 127.0.0.1:40000 (the client) and 127.0.0.2:5094 (the server), with a TCP
// connection's handshake, sequence numbers and close around its bytes.
class PcapWriter {
public:
    explicit PcapWriter(const fs::path& p) : out_(p, std::ios::binary) {
        Put32(0xA1B2C3D4);
        Put16(2);
        Put16(4);
        Put32(0);
        Put32(0);
        Put32(65535);
        Put32(101);  // raw IP
    }
    void Write(const std::vector<Relay::Record>& records) {
        std::uint32_t cseq = 1000, sseq = 50000;
        for (const auto& r : records) {
            if (r.udp) {
                Udp(r.fromClient, r.bytes);
            } else if (r.connection == -1) {
                cseq = 1000;
                sseq = 50000;
                Tcp(true, kSyn, cseq++, 0, {});
                Tcp(false, kSyn | kAck, sseq++, cseq, {});
                Tcp(true, kAck, cseq, sseq, {});
            } else if (r.connection == -2) {
                auto& mine = r.fromClient ? cseq : sseq;
                auto& theirs = r.fromClient ? sseq : cseq;
                Tcp(r.fromClient, kFin | kAck, mine++, theirs, {});
                Tcp(!r.fromClient, kFin | kAck, theirs++, mine, {});
                Tcp(r.fromClient, kAck, mine, theirs, {});
            } else {
                auto& mine = r.fromClient ? cseq : sseq;
                auto& theirs = r.fromClient ? sseq : cseq;
                Tcp(r.fromClient, kPsh | kAck, mine, theirs, r.bytes);
                mine += static_cast<std::uint32_t>(r.bytes.size());
                Tcp(!r.fromClient, kAck, theirs, mine, {});
            }
        }
    }

private:
    static constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10;
    static constexpr std::uint16_t kClientPort = 40000, kServerPort = 5094;

    void Put16(std::uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
    void Put32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
    static void Be16(hart::Bytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    static void Be32(hart::Bytes& b, std::uint32_t v) {
        Be16(b, static_cast<std::uint16_t>(v >> 16));
        Be16(b, static_cast<std::uint16_t>(v));
    }
    static std::uint16_t Checksum(const hart::Bytes& b, std::uint32_t sum = 0) {
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) sum += static_cast<std::uint32_t>(b[i] << 8 | b[i + 1]);
        if (b.size() % 2) sum += static_cast<std::uint32_t>(b.back() << 8);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum);
    }
    static std::uint32_t Address(bool client) { return client ? 0x7F000001 : 0x7F000002; }
    // The transport checksum over the pseudo-header and the segment.
    static std::uint16_t TransportChecksum(bool fromClient, std::uint8_t proto, const hart::Bytes& seg) {
        hart::Bytes pseudo;
        Be32(pseudo, Address(fromClient));
        Be32(pseudo, Address(!fromClient));
        Be16(pseudo, proto);
        Be16(pseudo, static_cast<std::uint16_t>(seg.size()));
        pseudo.insert(pseudo.end(), seg.begin(), seg.end());
        return Checksum(pseudo);
    }
    void Packet(bool fromClient, std::uint8_t proto, const hart::Bytes& seg) {
        hart::Bytes ip;
        ip.push_back(0x45);
        ip.push_back(0);
        Be16(ip, static_cast<std::uint16_t>(20 + seg.size()));
        Be16(ip, id_++);
        Be16(ip, 0x4000);
        ip.push_back(64);
        ip.push_back(proto);
        Be16(ip, 0);
        Be32(ip, Address(fromClient));
        Be32(ip, Address(!fromClient));
        const std::uint16_t sum = Checksum(ip);
        ip[10] = static_cast<std::uint8_t>(sum >> 8);
        ip[11] = static_cast<std::uint8_t>(sum);
        ip.insert(ip.end(), seg.begin(), seg.end());
        ++usec_;
        Put32(1'700'000'000);
        Put32(usec_ * 1000);
        Put32(static_cast<std::uint32_t>(ip.size()));
        Put32(static_cast<std::uint32_t>(ip.size()));
        out_.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
    }
    void Udp(bool fromClient, const hart::Bytes& payload) {
        hart::Bytes seg;
        Be16(seg, fromClient ? kClientPort : kServerPort);
        Be16(seg, fromClient ? kServerPort : kClientPort);
        Be16(seg, static_cast<std::uint16_t>(8 + payload.size()));
        Be16(seg, 0);
        seg.insert(seg.end(), payload.begin(), payload.end());
        const std::uint16_t sum = TransportChecksum(fromClient, 17, seg);
        seg[6] = static_cast<std::uint8_t>(sum >> 8);
        seg[7] = static_cast<std::uint8_t>(sum);
        Packet(fromClient, 17, seg);
    }
    void Tcp(bool fromClient, std::uint8_t flags, std::uint32_t seq, std::uint32_t ack, const hart::Bytes& payload) {
        hart::Bytes seg;
        Be16(seg, fromClient ? kClientPort + 1 : kServerPort);
        Be16(seg, fromClient ? kServerPort : kClientPort + 1);
        Be32(seg, seq);
        Be32(seg, (flags & kAck) ? ack : 0);
        seg.push_back(0x50);
        seg.push_back(flags);
        Be16(seg, 65535);
        Be16(seg, 0);
        Be16(seg, 0);
        seg.insert(seg.end(), payload.begin(), payload.end());
        const std::uint16_t sum = TransportChecksum(fromClient, 6, seg);
        seg[16] = static_cast<std::uint8_t>(sum >> 8);
        seg[17] = static_cast<std::uint8_t>(sum);
        Packet(fromClient, 6, seg);
    }

    std::ofstream out_;
    std::uint16_t id_ = 1;
    std::uint32_t usec_ = 0;
};

TEST(HartIpDissector, OurClientAndServerBytesDecodeCleanly) {
    if (Output("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
    TempDir dir;
    std::atomic<int> busy{1};
    hart::ServerOptions so;
    so.port = 0;
    hart::Server server([&](const hart::Frame& f) { return Device(f, busy); }, so);
    ASSERT_FALSE(server.ListenHartIp());
    server.Start();
    std::vector<Relay::Record> records;
    {
        Relay relay(server.Port());
        RunSessions(relay.UdpPort(), relay.TcpPort(), busy);
        records = relay.RecordsAfterClose();
    }
    server.Stop();
    server.Wait();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().connection, -2);
    {
        PcapWriter pcap(dir.path / "relay.pcap");
        pcap.Write(records);
    }
    CheckWithTshark(dir.path / "relay.pcap", "");

    // The same check sees a message cut short: one request loses its last
    // two bytes, so its byte count exceeds what it carries.
    auto cut = records;
    auto pdu = std::find_if(cut.begin(), cut.end(), [](const Relay::Record& r) {
        return r.udp && r.fromClient && r.bytes.size() > 10 && r.bytes[2] == 3;
    });
    ASSERT_NE(pdu, cut.end());
    pdu->bytes.resize(pdu->bytes.size() - 2);
    {
        PcapWriter pcap(dir.path / "cut.pcap");
        pcap.Write(cut);
    }
    EXPECT_NE(Complaints(dir.path / "cut.pcap", ""), "");
}

// ---------------------------------------------------------------------------
// A secured session, decrypted with the key log

// The fields tshark shows of each decoded HART-IP message, one line each:
// version, message type, message id, sequence number.
std::vector<std::string> HartIpMessages(const fs::path& capture, const std::string& options) {
    const std::string text =
        Output("tshark -r '" + capture.string() + "'" + options +
               " -Y hart_ip -T fields -E occurrence=a -E separator=/s -e hart_ip.version -e hart_ip.message_type"
               " -e hart_ip.message_id -e hart_ip.transaction_id 2>/dev/null");
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// What tshark decrypts of the first TCP connection of a capture, as the
// application data each side sent ("follow,tls,raw": lines of hexadecimal,
// the client's indented), one record per line.
std::vector<Relay::Record> DecryptedStream(const fs::path& capture, const std::string& options) {
    const std::string text =
        Output("tshark -r '" + capture.string() + "'" + options + " -q -z follow,tls,raw,0 2>/dev/null");
    std::vector<Relay::Record> out;
    std::istringstream in(text);
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (line.rfind("Node 1:", 0) == 0) {
            body = true;
            continue;
        }
        if (!body || line.empty() || line[0] == '=') continue;
        const bool fromClient = line[0] == '\t';
        const std::string hex = line.substr(fromClient ? 1 : 0);
        hart::Bytes bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back({false, fromClient, 0, std::move(bytes)});
    }
    return out;
}

TEST(HartIpDissector, SecuredSessionDecryptsWithTheKeyLog) {
    if (Output("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
    TempDir dir;
    const fs::path table = dir.path / "psk.txt", key = dir.path / "meter.key", keyLog = dir.path / "keys.log";
    for (const auto& [file, text] : {std::pair{table, std::string("meter:00112233445566778899aabbccddeeff\n")},
                                     std::pair{key, std::string("00112233445566778899aabbccddeeff\n")}}) {
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::atomic<int> busy{0};
    hart::ServerOptions so;
    so.port = 0;
    so.security.pskFile = table.string();
    hart::Server server([&](const hart::Frame& f) { return Device(f, busy); }, so);
    ASSERT_FALSE(server.ListenHartIp());
    server.Start();
    std::vector<Relay::Record> records;
    {
        Relay relay(server.Port());
        hart::HartIpOptions o;
        o.port = relay.TcpPort();
        o.transport = hart::Transport::Tcp;
        o.inactivityMs = 10'000;
        o.replyTimeout = 2000ms;
        o.security.pskIdentity = "meter";
        o.security.pskFile = key.string();
        o.security.keyLogFile = keyLog.string();
        auto link = hart::HartIpLink::Open(o);
        ASSERT_TRUE(link) << hart::ToString(link.error());
        auto id = (*link)->Transact(hart::Address::Polling(0), 0);
        ASSERT_TRUE(id);
        const auto unique = hart::IdentityFromCommand0(*id)->UniqueAddress();
        ASSERT_TRUE((*link)->Transact(unique, 17, hart::Bytes(24, 0x41)));
        ASSERT_FALSE((*link)->KeepAlive());
        (*link)->Close();
        records = relay.RecordsAfterClose();
    }
    server.Stop();
    server.Wait();
    ASSERT_FALSE(records.empty());
    {
        PcapWriter pcap(dir.path / "secured.pcap");
        pcap.Write(records);
    }
    // The key log is the client's own: private, and holding this session's secrets.
    ASSERT_TRUE(fs::exists(keyLog));
    EXPECT_EQ(fs::status(keyLog).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_NE(Slurp(keyLog).find("TRAFFIC_SECRET"), std::string::npos) << Slurp(keyLog);

    const fs::path capture = dir.path / "secured.pcap";
    // After the plain initiate and its answer the connection is TLS: tshark
    // reads it as such and decrypts it with the key log. Nothing is malformed
    // and nothing warrants a warning (the plain initiate before the handshake
    // is data before the first record).
    const std::string asTls = " -d tcp.port==5094,tls";
    const std::string withKeys = asTls + " -o tls.keylog_file:'" + keyLog.string() + "'";
    EXPECT_EQ(Complaints(capture, withKeys), "");
    const std::string expert = Output("tshark -r '" + capture.string() + "'" + withKeys + " -z expert -q 2>/dev/null");
    EXPECT_EQ(expert.find("Errors ("), std::string::npos) << expert;
    EXPECT_EQ(expert.find("Warns ("), std::string::npos) << expert;
    const auto inside = DecryptedStream(capture, withKeys);
    // Command 0, command 17, keep-alive and close, each asked and answered.
    EXPECT_EQ(inside.size(), 8u);
    // Without the key log tshark sees the records and nothing inside them.
    EXPECT_TRUE(DecryptedStream(capture, asTls).empty());

    // What tshark decrypted is HART-IP: the plain initiate and its answer, then
    // the decrypted bytes in the order they travelled, as one TCP connection,
    // dissected by tshark's HART-IP dissector (which it does not offer on a TLS
    // port itself).
    std::vector<Relay::Record> plain;
    for (const auto& r : records) {
        plain.push_back(r);
        if (!r.fromClient && r.connection == 0) break;  // the initiate's answer; the handshake follows
    }
    for (auto& r : inside) plain.push_back(std::move(r));
    plain.push_back({false, true, -2, {}});
    {
        PcapWriter pcap(dir.path / "inside.pcap");
        pcap.Write(plain);
    }
    const auto messages = HartIpMessages(dir.path / "inside.pcap", "");
    ASSERT_EQ(messages.size(), 10u) << testing::PrintToString(messages);
    // version, type, id, sequence: a request and its answer each time, all version 2.
    const std::vector<std::string> expected = {"2 0 0 1", "2 1 0 1", "2 0 3 2", "2 1 3 2", "2 0 3 3",
                                               "2 1 3 3", "2 0 2 4", "2 1 2 4", "2 0 1 5", "2 1 1 5"};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(Complaints(dir.path / "inside.pcap", ""), "");
    const std::string insideExpert = Output("tshark -r '" + (dir.path / "inside.pcap").string() + "' -z expert -q 2>/dev/null");
    EXPECT_EQ(insideExpert.find("Errors ("), std::string::npos) << insideExpert;
    EXPECT_EQ(insideExpert.find("Warns ("), std::string::npos) << insideExpert;
    EXPECT_EQ(insideExpert.find("Malformed"), std::string::npos) << insideExpert;
}

// ---------------------------------------------------------------------------
// Live capture

TEST(HartIpCapture, LoopbackCaptureDecodesCleanly) {
    if (Output("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
    TempDir dir;
    std::atomic<int> busy{1};
    hart::ServerOptions so;
    so.port = 0;
    hart::Server server([&](const hart::Frame& f) { return Device(f, busy); }, so);
    ASSERT_FALSE(server.ListenHartIp());
    const std::uint16_t port = server.Port();
    server.Start();

    Probe probe;
    Capture capture(dir.path, port, probe.Port());
    if (!capture.WaitStarted()) GTEST_SKIP() << "tshark cannot capture on the loopback interface: " << capture.Log();
    if (!probe.Mark(capture.File(), 1))
        GTEST_SKIP() << "the capture on the loopback interface received no packets here: " << capture.Log();
    RunSessions(port, port, busy);
    // Everything up to the second marker is in the file before tshark stops.
    EXPECT_TRUE(probe.Mark(capture.File(), 2)) << capture.Log();
    capture.Stop();
    server.Stop();
    server.Wait();

    CheckWithTshark(capture.File(), " -d udp.port==" + std::to_string(port) + ",hart_ip -d tcp.port==" +
                                        std::to_string(port) + ",hart_ip");
}

}  // namespace
