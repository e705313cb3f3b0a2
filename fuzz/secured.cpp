// Fuzz target: HART-IP bytes inside a secured (TLS) session. One TLS session
// by pre-shared key stands for the whole process between two channels of
// hart/secure.hpp over a pair of connected sockets, as a client's and a
// server's. Each input is written by the client channel in pieces (the
// first byte chooses their size) while the server channel reads; what it
// decrypts goes, in the pieces it came in, to the TCP stream splitter the
// server uses.
//
// Checks, for any bytes (besides the sanitizers'):
//   - the server channel reads back exactly the bytes written, in order,
//     however they were cut;
//   - the splitter fed the decrypted pieces yields the messages SplitStream
//     finds in the whole, and each decodes or is refused without throwing.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/targets.hpp"
#include "hart/channel.hpp"
#include "hart/hartip.hpp"
#include "hart/secure.hpp"

namespace kvx::fuzz {

namespace {

namespace hart = kvx::hart;
using Span = std::span<const std::uint8_t>;

[[noreturn]] void Broken(const std::string& what, Span bytes) {
    std::fprintf(stderr, "kvx fuzz: %s\n  bytes: %s\n", what.c_str(), hart::HexBytes(bytes).c_str());
    std::abort();
}

[[noreturn]] void SetupFailed(const std::string& what) {
    std::fprintf(stderr, "kvx fuzz: the secured session could not be set up: %s\n", what.c_str());
    std::abort();
}

struct Session {
    std::shared_ptr<hart::SecureContext> serverContext, clientContext;
    int fds[2] = {-1, -1};
    std::unique_ptr<hart::Channel> client, server;
};

// The key files go to a private temporary directory and are removed once
// the contexts hold the keys.
Session& TheSession() {
    static Session* session = [] {
        auto* s = new Session();
        char dirTemplate[] = "/tmp/kvx_fuzz_secured_XXXXXX";
        const char* dir = ::mkdtemp(dirTemplate);
        if (!dir) SetupFailed("no temporary directory");
        const std::string table = std::string(dir) + "/keys.psk", key = std::string(dir) + "/fuzz.key";
        std::ofstream(table) << "fuzz:000102030405060708090a0b0c0d0e0f\n";
        std::ofstream(key) << "000102030405060708090a0b0c0d0e0f\n";
        ::chmod(table.c_str(), 0600);
        ::chmod(key.c_str(), 0600);
        hart::ServerSecurity ss;
        ss.pskFile = table;
        auto sc = hart::SecureContext::ForServer(ss, false);
        hart::ClientSecurity cs;
        cs.pskIdentity = "fuzz";
        cs.pskFile = key;
        auto cc = hart::SecureContext::ForClient(cs, false);
        std::filesystem::remove_all(dir);
        if (!sc) SetupFailed(sc.error());
        if (!cc) SetupFailed(cc.error());
        s->serverContext = *sc;
        s->clientContext = *cc;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, s->fds) != 0) SetupFailed("no socket pair");
        s->client = s->clientContext->Wrap(s->fds[0], false);
        s->server = s->serverContext->Wrap(s->fds[1], true);
        if (!s->client || !s->server) SetupFailed("no TLS session objects");
        bool clientDone = false, serverDone = false;
        for (int turn = 0; turn < 1000 && !(clientDone && serverDone); ++turn) {
            if (!clientDone) {
                const auto r = s->client->Handshake();
                if (r.status == hart::IoStatus::Done) clientDone = true;
                else if (r.status != hart::IoStatus::WantRead && r.status != hart::IoStatus::WantWrite) SetupFailed(r.error);
            }
            if (!serverDone) {
                const auto r = s->server->Handshake();
                if (r.status == hart::IoStatus::Done) serverDone = true;
                else if (r.status != hart::IoStatus::WantRead && r.status != hart::IoStatus::WantWrite) SetupFailed(r.error);
            }
        }
        if (!clientDone || !serverDone) SetupFailed("the handshake did not complete");
        return s;
    }();
    return *session;
}

}  // namespace

int FuzzSecuredStream(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Session& s = TheSession();
    const std::size_t piece = 1 + data[0] % 97;
    const Span bytes(data + 1, size - 1);

    std::size_t written = 0;
    hart::Bytes received;
    std::vector<hart::Bytes> pieces;  // as the server channel decrypted them
    for (int turn = 0; turn < 1'000'000 && received.size() < bytes.size(); ++turn) {
        if (written < bytes.size()) {
            const std::size_t n = std::min(piece, bytes.size() - written);
            const auto w = s.client->Write(bytes.data() + written, n);
            if (w.status == hart::IoStatus::Done) written += w.bytes;
            else if (w.status != hart::IoStatus::WantRead && w.status != hart::IoStatus::WantWrite)
                Broken("the client channel failed to write: " + w.error, bytes);
        }
        std::uint8_t buf[4096];
        const auto r = s.server->Read(buf, sizeof buf);
        if (r.status == hart::IoStatus::Done) {
            received.insert(received.end(), buf, buf + r.bytes);
            pieces.emplace_back(buf, buf + r.bytes);
        } else if (r.status != hart::IoStatus::WantRead && r.status != hart::IoStatus::WantWrite) {
            Broken("the server channel failed to read: " + r.error, bytes);
        }
    }
    if (received.size() != bytes.size() || !std::equal(received.begin(), received.end(), bytes.begin()))
        Broken("the server channel read other bytes than the client wrote", bytes);

    const auto whole = hart::ip::SplitStream(bytes);
    hart::ip::StreamSplitter splitter;
    std::vector<hart::Bytes> messages;
    for (const auto& p : pieces) {
        // The messages complete before a header that fails count as the
        // whole stream's do: taken before the failure ends the feeding.
        const bool fed = splitter.Feed(p);
        for (auto& m : splitter.Take()) messages.push_back(std::move(m));
        if (!fed) break;
    }
    if (messages.size() != whole.messages.size())
        Broken("the splitter over the decrypted pieces yields " + std::to_string(messages.size()) +
                   " messages, SplitStream " + std::to_string(whole.messages.size()),
               bytes);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!std::equal(messages[i].begin(), messages[i].end(), whole.messages[i].begin(), whole.messages[i].end()))
            Broken("message " + std::to_string(i) + " differs between the decrypted pieces and the whole", bytes);
        try {
            (void)hart::ip::DecodeMessage(messages[i]);
        } catch (const std::exception& e) {
            Broken(std::string("DecodeMessage threw: ") + e.what(), bytes);
        }
    }
    if (splitter.Failed() != whole.failed) Broken("the splitter and SplitStream disagree on a bad byte count", bytes);
    return 0;
}

}  // namespace kvx::fuzz
