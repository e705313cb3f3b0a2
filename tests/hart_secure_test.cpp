// Secured HART-IP (version 2) on loopback: our client against our server by
// pre-shared key and by certificate, over TLS and DTLS; what each side
// refuses and says (wrong key, unknown identity, certificates that cannot be
// verified, version 1 on a secured server, a server that speaks only
// version 1); handshakes that never complete; a peer that goes away; keys
// read again; the key files; the openssl command's client and server as
// foreign peers over TLS and DTLS. Certificates and keys are made here, in a
// temporary directory, by the OpenSSL library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hart/hartip.hpp"
#include "hart/hartip_link.hpp"
#include "hart/link.hpp"
#include "hart/secure.hpp"
#include "hart/server.hpp"
#include "process_support.hpp"

namespace kvx::hart {
// GoogleTest finds this by argument-dependent lookup, which is why it sits in the namespace of
// Transport and not in the anonymous one below. Without it a failing parameterised test would
// print the bare enum value.
void PrintTo(Transport t, std::ostream* os) { *os << (t == Transport::Tcp ? "tcp" : "udp"); }
}  // namespace kvx::hart

namespace {

namespace fs = std::filesystem;
namespace hart = kvx::hart;
namespace ip = kvx::hart::ip;
using hart::Address;
using hart::Bytes;
using hart::Frame;
using hart::HartIpLink;
using hart::HartIpOptions;
using hart::LinkError;
using hart::Server;
using hart::ServerOptions;
using hart::Transport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both sides of the tests share these bytes: Echo returns them from our server, and the openssl
// tests queue them as the foreign server's answer or search for them in the foreign client's
// output. ExpectServes passes the reply to IdentityFromCommand0, so a change here must still parse
// as an identity.
const Bytes kCommand0Payload = {0xFE, 0x26, 0x3C, 0x05, 0x05, 0x01, 0x02, 0x08, 0x00, 0x00, 0x12, 0x34};

// Command 0 gives an identity; any other command echoes its data.
std::optional<Frame> Echo(const Frame& req) {
    // The identity is answered whatever address the request carried, because Echo looks at the
    // command number alone. MakeReply takes the request so that the reply can be matched to it.
    if (req.command == 0) return hart::MakeReply(req, 0, 0, kCommand0Payload);
    return hart::MakeReply(req, 0, 0, req.data);
}

// Polls until the predicate holds or the limit passes, sleeping 5 ms between tries. The predicate
// runs many times, so it must be cheap and free of side effects.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and a limit of zero still tests the predicate once.
    return pred();
}

void WriteFile(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    // The stream is a temporary, destroyed at the semicolon, so the text is flushed and the file
    // closed before its mode is changed and before a caller lets anyone read it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    // fs::permissions replaces the mode by default, so the result is exactly `mode` whatever the
    // umask is. The key-file cases depend on that: owner read and write plus others_read gives
    // 0604.
    fs::permissions(p, mode);
}

// ---------------------------------------------------------------------------
// Keys and certificates made for the test

struct KeyDeleter {
    // OpenSSL counts references to keys. X509_set_pubkey takes its own, so a Key may be destroyed
    // before or after the certificate made from it.
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// A fresh P-256 key on each call, so the authority and each leaf have different keys and a
// certificate cannot be matched with another's key file.
Key NewKey() { return Key(EVP_EC_gen("P-256")); }

// A certificate for `key`, signed by `issuer` (itself when null), valid from
// `from` to `to` seconds from now.
Cert NewCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, long from, long to, bool ca) {
    Cert c(X509_new());
    // X.509 numbers its versions from zero, so 2 means version 3, the version that may carry the
    // extensions added below.
    X509_set_version(c.get(), 2);
    // Static, so the serials go on rising across all the Materials of one process. An issuer and a
    // serial together identify a certificate, and one authority signs several here.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial++);
    // The offsets count in seconds from the present and may be negative: -7200 and -3600 make a
    // certificate that began two hours ago and ended one hour ago.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), to);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    // The first -1 lets OpenSSL measure the string, the second appends the entry at the end of the
    // name, and 0 puts it in a component of its own.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // The subject must be filled in before this line: a self-signed certificate copies its own
    // subject as its issuer, and would otherwise get an empty issuer name.
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    // Tells the extension code which certificates are issuer and subject. The extension values
    // here are plain strings with no configuration file behind them, hence the call without a
    // database just before.
    X509V3_set_ctx(&v3, issuer ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension made here is still ours and is freed in each
    // case; X509_EXTENSION_free accepts null, which covers a value OpenSSL could not parse.
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        if (e) X509_add_ext(c.get(), e, -1);
        X509_EXTENSION_free(e);
    };
    // An authority needs CA:TRUE and keyCertSign, or OpenSSL will not accept it as the issuer of a
    // leaf. A leaf instead names the loopback address and localhost as alternative names, the
    // place where a check of the peer's name looks.
    if (ca) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add(NID_basic_constraints, "CA:FALSE");
        add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers all the fields set above; a change after it
    // would make the certificate fail verification. With no issuer key the certificate is signed
    // by its own.
    X509_sign(c.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return c;
}

// Written as PEM with the mode the umask gives, since a certificate holds nothing secret. SaveKey,
// in contrast, narrows its file to the owner.
void SaveCert(X509* c, const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "w");
    PEM_write_X509(f, c);
    std::fclose(f);
}
void SaveKey(EVP_PKEY* k, const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "w");
    // The null cipher and null passphrase store the private key unencrypted, so neither our code
    // nor a test is ever asked for a password.
    PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

// A temporary directory of keys and certificates:
//   ca.pem               an authority; server.pem/server.key signed by it
//   expired.pem/.key     signed by it, expired an hour ago
//   stranger.pem/.key    a server certificate no one here trusts (self-signed)
//   client.pem/.key      a client certificate signed by the authority
//   psk.txt              the server's table: "meter" and "panel"
//   meter.key            meter's key; wrong.key: a key no one has
class Material {
public:
    Material() {
        // The process id keeps test processes running side by side apart, and the counter does the
        // same for several Materials within one process. Without both, one fixture's destructor
        // could delete the files of another.
        dir_ = fs::temp_directory_path() / ("kvx-secure-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(dir_);
        Key caKey = NewKey();
        Cert ca = NewCert(caKey.get(), "test authority", nullptr, nullptr, -60, 3600, true);
        SaveCert(ca.get(), Path("ca.pem"));
        // The name serves as both the common name and the file name: "client" becomes /CN=client
        // in client.pem and client.key, and the server's audit line is later searched for that
        // subject. With `trusted` false the issuer is null, so the leaf signs itself and has no
        // chain to ca.pem.
        auto leaf = [&](const std::string& name, long from, long to, bool trusted) {
            Key k = NewKey();
            Cert c = trusted ? NewCert(k.get(), name, ca.get(), caKey.get(), from, to, false)
                             : NewCert(k.get(), name, nullptr, nullptr, from, to, false);
            SaveCert(c.get(), Path(name + ".pem"));
            SaveKey(k.get(), Path(name + ".key"));
        };
        leaf("server", -60, 3600, true);
        // Signed by the same authority as the good server certificate, so its dates are the one
        // thing wrong with it and the refusal must be about expiry.
        leaf("expired", -7200, -3600, true);
        leaf("stranger", -60, 3600, false);
        leaf("client", -60, 3600, true);
        // The blanks around panel's key and the comment line are deliberate: the handshake cases
        // that use this table also show that ReadPskTable tolerates them.
        WriteFile(Path("psk.txt"),
                  "# identity:key\n"
                  "meter:00112233445566778899aabbccddeeff\n"
                  "panel: 0f0e0d0c0b0a09080706050403020100 \n");
        // The same key as meter's entry in psk.txt but in upper case, and panel.key below has a
        // space in its middle. Sessions with these files succeed only if both spellings decode to
        // the same bytes as the table.
        WriteFile(Path("meter.key"), "00112233445566778899AABBCCDDEEFF\n");
        WriteFile(Path("panel.key"), "0f0e0d0c0b0a0908 0706050403020100\n");
        // No identity has this key at first. KeysAreReadAgainOnReload later writes the same digits
        // into psk.txt as meter's new key, which turns the wrong key into the right one.
        WriteFile(Path("wrong.key"), "ffeeddccbbaa99887766554433221100\n");
    }
    ~Material() {
        // The overload with an error code does not throw, which matters in a destructor: a file
        // that cannot be removed must not end the test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // An empty name would give the directory itself, which is why the code that fills in options
    // tests for empty names before calling this.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
    static inline int counter_ = 0;
    fs::path dir_;
};

// ---------------------------------------------------------------------------

struct Side {
    // Filled by position throughout the tests, in the order psk, cert, key, ca, so reordering
    // these members would silently swap files. `keylog` has its own initialiser and can be left
    // off the end of a list.
    std::string psk, cert, key, ca;  // file names in Material, empty: none
    std::string keylog = {};         // where this side logs the sessions' secrets; empty: nowhere
};

// A server of ours on loopback, started by the constructor and stopped by the destructor, with its
// audit lines collected for the tests. A failure to listen does not throw: it is kept in Error(),
// which a test checks before using the port. Declare the Material first, so that it is destroyed
// last and its files are still there for a reload.
class SecureServer {
public:
    SecureServer(const Material& m, const Side& side, bool allowV1 = false,
                 std::chrono::milliseconds handshake = 1500ms) {
        ServerOptions o;
        // Port 0 asks the system for a free port, so tests can run in parallel. Port() tells which
        // one it was, and means something only once listening has succeeded.
        o.port = 0;
        o.maxSessions = 4;
        o.minInactivityMs = 50;
        o.maxInactivityMs = 600'000;
        // Most tests keep the default of 1500 ms. The test of a handshake that never comes
        // shortens it to 400 ms so that the expiry can be watched without a long wait.
        o.handshakeTimeout = handshake;
        if (!side.psk.empty()) o.security.pskFile = m.Path(side.psk);
        if (!side.cert.empty()) o.security.certFile = m.Path(side.cert);
        if (!side.key.empty()) o.security.keyFile = m.Path(side.key);
        if (!side.ca.empty()) o.security.caFile = m.Path(side.ca);
        if (!side.keylog.empty()) o.security.keyLogFile = m.Path(side.keylog);
        o.allowVersion1 = allowV1;
        server_ = std::make_unique<Server>(Echo, o);
        // Set before listening and starting, so that no line is missed. The view is copied into a
        // string because its text need not outlive the call, and the lock is there because lines
        // may arrive from the server's thread while a test reads them.
        server_->SetAuditHook([this](std::string_view line) {
            std::lock_guard l(mu_);
            audit_.emplace_back(line);
        });
        error_ = server_->ListenHartIp();
        if (!error_) server_->Start();
    }
    ~SecureServer() {
        // Both calls must finish before any member goes. Members are destroyed in reverse order,
        // so `audit_` and `mu_` go before `server_`, and a server still running would call the
        // hook on a dead mutex and vector.
        server_->Stop();
        server_->Wait();
    }
    const std::optional<std::string>& Error() const { return error_; }
    std::uint16_t Port() const { return server_->Port(); }
    Server& server() { return *server_; }
    // Returns a copy made under the lock, so a caller can loop over it or print it while the
    // server goes on adding lines.
    std::vector<std::string> Audit() {
        std::lock_guard l(mu_);
        return audit_;
    }
    // Waits up to the 3 s of WaitFor, because the client may learn its result before the server
    // has written the line. Lines stay collected, so one written before the call is found as well.
    bool Audited(const std::string& part) {
        return WaitFor([&] {
            for (const auto& a : Audit())
                if (a.find(part) != std::string::npos) return true;
            return false;
        });
    }

private:
    std::unique_ptr<Server> server_;
    std::optional<std::string> error_;
    std::mutex mu_;
    std::vector<std::string> audit_;
};

// With an empty identity and an empty Side none of the security options is set; the tests use that
// for a plain version-1 client.
HartIpOptions ClientOptions(const Material& m, std::uint16_t port, Transport t, const std::string& identity,
                            const Side& side) {
    HartIpOptions o;
    o.port = port;
    o.transport = t;
    o.inactivityMs = 5000;
    // One retry makes two attempts, so a silent server costs about a second with these values.
    // Tests that expect silence shorten the reply time.
    o.replyTimeout = 500ms;
    o.retry.retries = 1;
    o.security.pskIdentity = identity;
    if (!side.psk.empty()) o.security.pskFile = m.Path(side.psk);
    if (!side.cert.empty()) o.security.certFile = m.Path(side.cert);
    if (!side.key.empty()) o.security.keyFile = m.Path(side.key);
    if (!side.ca.empty()) o.security.caFile = m.Path(side.ca);
    if (!side.keylog.empty()) o.security.keyLogFile = m.Path(side.keylog);
    return o;
}

// Identify and echo through a link: the session carries frames both ways.
void ExpectServes(HartIpLink& link) {
    // Command 0 goes to polling address 0, since the unique address is not known until its reply
    // is read. The second request then uses the address taken from that reply, so the identity
    // must come through intact.
    auto id = link.Transact(Address::Polling(0), 0);
    ASSERT_TRUE(id) << hart::ToString(id.error());
    auto identity = hart::IdentityFromCommand0(*id);
    ASSERT_TRUE(identity);
    const Bytes data = {0x10, 0x20, 0x30};
    // Echo returns the data of any command but 0 unchanged, so comparing the payload with `data`
    // checks the bytes in both directions.
    auto echo = link.Transact(identity->UniqueAddress(), 35, data);
    ASSERT_TRUE(echo) << hart::ToString(echo.error());
    auto payload = hart::ReplyPayload(*echo);
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), data);
    // KeepAlive returns an error or nothing, so false means that it was answered. The ASSERTs
    // above leave only this function, and a calling test goes on after them.
    EXPECT_FALSE(link.KeepAlive());
}

// ---------------------------------------------------------------------------
// Our client against our server

struct HandshakeCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    std::string name;
    Transport transport;
    Side server;
    std::string identity;  // the client's
    Side client;
    std::string fails;     // empty: the session serves; else a part of the client's one line
    std::string audited;   // a part of the server's audit line
};
// Prints the name alone, so that a failure shows "TlsWrongKey" and not a dump of the structure's
// bytes.
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class SecureHandshake : public testing::TestWithParam<HandshakeCase> {};

// One body for both outcomes. If `fails` is empty, the session must open, carry frames and close;
// otherwise Open itself must fail with a Security error whose text contains `fails`. In both cases
// the server must end with no session, so a refused handshake may not keep its place.
TEST_P(SecureHandshake, ServesOrSaysWhy) {
    const HandshakeCase& c = GetParam();
    Material m;
    SecureServer server(m, c.server);
    ASSERT_FALSE(server.Error()) << *server.Error();
    auto link = HartIpLink::Open(ClientOptions(m, server.Port(), c.transport, c.identity, c.client));
    if (c.fails.empty()) {
        ASSERT_TRUE(link) << hart::ToString(link.error());
        EXPECT_EQ(server.server().SessionCount(), 1u);
        // The link's name shows which protocol was really used, so a session that had quietly
        // opened without security would fail here.
        EXPECT_NE((*link)->Name().find(c.transport == Transport::Tcp ? "(tls)" : "(dtls)"), std::string::npos);
        ExpectServes(**link);
        link->reset();  // the session close travels inside the secured channel
        // The client asked for 5000 ms of inactivity and this waits 3000 ms at most, so it is the
        // close message that must end the session, not the inactivity time.
        EXPECT_TRUE(WaitFor([&] { return server.server().SessionCount() == 0; }));
        EXPECT_TRUE(server.Audited("closed ")) << testing::PrintToString(server.Audit());
    } else {
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error().code, LinkError::Security) << hart::ToString(link.error());
        EXPECT_NE(link.error().detail.find(c.fails), std::string::npos)
            << link.error().detail << "\n" << testing::PrintToString(server.Audit());
        // The detail is meant for one line of output, so a line break carried over from a
        // library's error text would fail the test.
        EXPECT_EQ(link.error().detail.find('\n'), std::string::npos) << "one line";
        EXPECT_TRUE(WaitFor([&] { return server.server().SessionCount() == 0; }));
    }
    if (!c.audited.empty()) {
        EXPECT_TRUE(server.Audited(c.audited)) << testing::PrintToString(server.Audit());
    }
}

const Side kPskServer{"psk.txt", "", "", ""};
const Side kMeterKey{"meter.key", "", "", ""};
const Side kPanelKey{"panel.key", "", "", ""};
const Side kWrongKey{"wrong.key", "", "", ""};
const Side kCertServer{"", "server.pem", "server.key", ""};
const Side kTrustingClient{"", "", "", "ca.pem"};

// Nine cases for each transport, 18 in all, with the transport's prefix keeping their names
// distinct. Each failing case changes one thing from a working one, so that the message can be
// tied to its cause.
std::vector<HandshakeCase> HandshakeCases() {
    std::vector<HandshakeCase> cases;
    for (Transport t : {Transport::Tcp, Transport::Udp}) {
        const std::string p = t == Transport::Tcp ? "Tls" : "Dtls";
        cases.push_back({p + "Psk", t, kPskServer, "meter", kMeterKey, "", "opened"});
        cases.push_back({p + "PskSecondIdentity", t, kPskServer, "panel", kPanelKey, "", "identity panel"});
        cases.push_back({p + "WrongKey", t, kPskServer, "meter", kWrongKey, "wrong key", "refused"});
        // Meter's key is valid here but is offered under a name the table lacks, so the server
        // must look the key up by identity and not accept any key it happens to know.
        cases.push_back({p + "UnknownIdentity", t, kPskServer, "nobody", kMeterKey, "refused", "refused"});
        cases.push_back({p + "Certificate", t, kCertServer, "", kTrustingClient, "", "opened"});
        cases.push_back({p + "ExpiredCertificate", t, {"", "expired.pem", "expired.key", ""}, "", kTrustingClient,
                         "certificate has expired", "refused"});
        // The opposite of the expired case: the dates are good, but the certificate is self-signed
        // and leads to no authority in the client's ca.pem.
        cases.push_back({p + "UntrustedCertificate", t, {"", "stranger.pem", "stranger.key", ""}, "", kTrustingClient,
                         "cannot be verified", "refused"});
        cases.push_back({p + "ClientCertificateRequiredAndShown", t, {"", "server.pem", "server.key", "ca.pem"}, "",
                         {"", "client.pem", "client.key", "ca.pem"}, "", "certificate /CN=client"});
        // The client has only a pre-shared key and the server only a certificate, so they share no
        // way to authenticate. The audit text is left empty and is not checked for this case.
        cases.push_back({p + "PskClientAgainstCertificateServer", t, kCertServer, "meter", kMeterKey, "refused", ""});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SecureHandshake, testing::ValuesIn(HandshakeCases()),
                         [](const testing::TestParamInfo<HandshakeCase>& i) { return i.param.name; });


// A raw socket to the server, for what our client never sends.
class Raw {
public:
    Raw(Transport t, std::uint16_t port) : tcp_(t == Transport::Tcp) {
        // SOCK_CLOEXEC, here and in the helpers below, keeps the sockets out of child processes.
        // An inherited copy would hold a connection open after the test had closed its own.
        fd_ = ::socket(AF_INET, (tcp_ ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Raw() { ::close(fd_); }
    void Send(const ip::Message& m) { SendBytes(ip::Encode(m)); }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program.
    void SendBytes(const Bytes& b) { (void)::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    // The bytes of one read within the time; nullopt on silence, empty when
    // the server closed the connection.
    std::optional<Bytes> Read(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        // Silence and a closed connection must stay distinct, since tests assert one or the other:
        // a poll that times out gives nullopt, while a recv of 0 bytes gives an engaged but empty
        // value.
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        std::uint8_t buf[2048];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return Bytes(buf, buf + n);
    }

private:
    bool tcp_;
    int fd_ = -1;
};

ip::Message Initiate(std::uint8_t version) {
    // The sequence number is 1 and the inactivity time 5000 ms. The version is then overwritten in
    // the header, so one function makes both the version-1 and the version-2 initiate.
    ip::Message m = ip::MakeSessionInitiate(1, {ip::MasterType::Primary, 5000});
    m.header.version = version;
    return m;
}

class SecureServerTransport : public testing::TestWithParam<Transport> {};
INSTANTIATE_TEST_SUITE_P(Transports, SecureServerTransport, testing::Values(Transport::Tcp, Transport::Udp),
                         [](const testing::TestParamInfo<Transport>& i) {
                             return std::string(i.param == Transport::Tcp ? "Tcp" : "Udp");
                         });

// A provisioned server answers no version-1 initiate; our version-1 client
// says the instrument may want a secured session. Allowed explicitly, version
// 1 is served beside version 2.
TEST_P(SecureServerTransport, VersionOneGetsSilenceUnlessAllowed) {
    Material m;
    {
        SecureServer server(m, kPskServer);
        ASSERT_FALSE(server.Error()) << *server.Error();
        Raw raw(GetParam(), server.Port());
        raw.Send(Initiate(1));
        // An engaged optional fails this check even if it is empty, so over TCP the server may
        // neither answer nor close the connection within the 300 ms.
        EXPECT_FALSE(raw.Read(300ms)) << "no answer at all";
        // With no identity and no files this is our version-1 client. It cannot tell a refusal
        // from a dead server, so the code must be Timeout and the hint about version 2 is in the
        // text.
        HartIpOptions plain = ClientOptions(m, server.Port(), GetParam(), "", {});
        plain.replyTimeout = 200ms;
        auto link = HartIpLink::Open(plain);
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error().code, LinkError::Timeout);
        EXPECT_NE(link.error().detail.find("may require version 2, a secured session"), std::string::npos) << link.error().detail;
        EXPECT_EQ(server.server().SessionCount(), 0u);
        EXPECT_TRUE(server.Audited("version-1 session initiate (ignored"));
    }
    {
        SecureServer server(m, kPskServer, /*allowV1=*/true);
        ASSERT_FALSE(server.Error()) << *server.Error();
        auto plain = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "", {}));
        ASSERT_TRUE(plain) << hart::ToString(plain.error());
        ExpectServes(**plain);
        auto secured = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "meter", kMeterKey));
        ASSERT_TRUE(secured) << hart::ToString(secured.error());
        ExpectServes(**secured);
        // The plain link is still open while the secured one is made, so the two sessions stand
        // side by side and count as 2.
        EXPECT_EQ(server.server().SessionCount(), 2u);
        EXPECT_TRUE(server.Audited("version 1, no authentication"));
    }
}

// The key log, for decrypting a capture: written only by a side asked to,
// created private, one line per secret of each of its sessions (the labels
// of the NSS key log format), never the pre-shared key itself. A log others
// may read is refused by either side.
TEST_P(SecureServerTransport, KeyLogOnlyWhenAskedAndPrivate) {
    Material m;
    Side server = kPskServer;
    server.keylog = "server.log";
    Side client = kMeterKey;
    client.keylog = "client.log";
    {
        // The braces matter: the server is stopped at their end, before its log is read and its
        // sessions are counted.
        SecureServer s(m, server);
        ASSERT_FALSE(s.Error()) << *s.Error();
        // Two sessions with the same key, the first with a client log and the second without. That
        // is why client.log must show one session and server.log two.
        for (const Side& side : {client, kMeterKey}) {
            auto link = HartIpLink::Open(ClientOptions(m, s.Port(), GetParam(), "meter", side));
            ASSERT_TRUE(link) << hart::ToString(link.error());
            ExpectServes(**link);
        }
    }
    // A session's first secret: the master secret of (D)TLS 1.2, the client's
    // handshake secret of TLS 1.3.
    const auto sessions = [](const std::string& log) {
        std::size_t n = 0;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string label, random, secret;
            fields >> label >> random >> secret;
            // The second field is the client random, 32 bytes and so 64 hexadecimal digits. The
            // secret has at least 32 bytes too: 48 for a TLS 1.2 master secret, and the length of
            // the hash for TLS 1.3.
            EXPECT_EQ(random.size(), 64u) << line;
            EXPECT_GE(secret.size(), 64u) << line;
            // A TLS 1.3 session writes several lines, so counting lines would count it more than
            // once. One label is chosen for each protocol version, and the comparison adds 1 for a
            // match and 0 otherwise.
            n += label == "CLIENT_RANDOM" || label == "CLIENT_HANDSHAKE_TRAFFIC_SECRET";
        }
        return n;
    };
    for (const auto& [name, count] : {std::pair{std::string("client.log"), 1u}, std::pair{std::string("server.log"), 2u}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(m.Path(name)));
        // Masks out the owner's bits, so the check passes for any mode that gives group and others
        // nothing, such as 0600.
        EXPECT_EQ(fs::status(m.Path(name)).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        std::string log = kvx::testing_support::Slurp(m.Path(name));
        EXPECT_EQ(sessions(log), count) << log;
        // Lower-cased before the search, because the log could hold the key's digits in either
        // case while the searched text is in lower case.
        for (char& c : log) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(log.find("00112233445566778899aabbccddeeff"), std::string::npos) << "the key itself";
    }

    WriteFile(m.Path("open.log"), "", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    client.keylog = "open.log";
    // Nothing needs to listen on port 1: the expected error names the file, so the log must be
    // checked before the client gets as far as a failed connection.
    auto refused = HartIpLink::Open(ClientOptions(m, 1, GetParam(), "meter", client));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().detail.find("open.log: permissions 0604"), std::string::npos) << refused.error().detail;
    server.keylog = "open.log";
    // A server refuses the same file when it starts to listen, so the error appears in Error() and
    // the server is never started.
    SecureServer openLog(m, server);
    ASSERT_TRUE(openLog.Error());
    EXPECT_NE(openLog.Error()->find("must be private"), std::string::npos) << *openLog.Error();
    EXPECT_EQ(kvx::testing_support::Slurp(m.Path("open.log")), "") << "nothing written to it";
}

// A version-2 client meeting a server without security: the server answers
// in version 1 (status 14), and the client goes no further.
TEST_P(SecureServerTransport, ServerWithoutSecurityIsNamed) {
    Material m;
    // Only the port is set. With no key or certificate file the server has no security and so
    // speaks version 1 alone.
    ServerOptions o;
    o.port = 0;
    Server server(Echo, o);
    ASSERT_FALSE(server.ListenHartIp());
    server.Start();
    auto link = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "meter", kMeterKey));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, LinkError::Security);
    EXPECT_NE(link.error().detail.find("answers only HART-IP version 1"), std::string::npos) << link.error().detail;
    server.Stop();
    server.Wait();
}

// A client that initiates version 2 and then never starts its handshake
// holds its place for the handshake time only.
TEST_P(SecureServerTransport, AHandshakeThatNeverComesIsEnded) {
    Material m;
    SecureServer server(m, kPskServer, false, 400ms);
    ASSERT_FALSE(server.Error()) << *server.Error();
    Raw raw(GetParam(), server.Port());
    raw.Send(Initiate(2));
    auto answer = raw.Read(1000ms);
    // The answer is 13 bytes: a header of 8 and a body of 5. In the header byte 0 is the version
    // and byte 3 the status, which the next two checks read.
    ASSERT_TRUE(answer && answer->size() == 13u);
    EXPECT_EQ((*answer)[0], 2) << "answered in version 2";
    EXPECT_EQ((*answer)[3], 0) << "success";
    EXPECT_EQ(server.server().SessionCount(), 1u) << "its place is held";
    // The limit of 2000 ms leaves ample room over the handshake time of 400 ms, so a slow machine
    // does not fail the test.
    EXPECT_TRUE(WaitFor([&] { return server.server().SessionCount() == 0; }, 2000ms));
    EXPECT_TRUE(server.Audited("the handshake did not complete in time"));
    // Only TCP has a connection whose end the peer can see. Over UDP the freed place and the audit
    // line are the evidence.
    if (GetParam() == Transport::Tcp) {
        auto end = raw.Read(1000ms);
        EXPECT_TRUE(end && end->empty()) << "the connection is closed";
    }
}

// A server that answers the initiate and then says nothing: the client's
// handshake ends within its time (the replies' time, times the attempts).
TEST_P(SecureServerTransport, ClientGivesUpOnASilentHandshake) {
    Material m;
    const bool tcp = GetParam() == Transport::Tcp;
    // A small server written by hand: it answers one initiate properly and then stays silent. The
    // port is left at zero in the address, and getsockname reads back the one the system chose.
    int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (tcp) ::listen(fd, 1);
    std::atomic<bool> done{false};
    std::thread peer([&] {
        // Over TCP the talk goes on in the accepted connection; over UDP the bound socket itself
        // is used, and `from` tells where to answer. On a connected TCP socket Linux ignores the
        // address given to sendto, so the code below serves both.
        int conn = tcp ? ::accept(fd, nullptr, nullptr) : fd;
        std::uint8_t buf[64];
        sockaddr_storage from{};
        socklen_t fl = sizeof from;
        const ssize_t n = ::recvfrom(conn, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        // Eight bytes are a whole header, the least that can be decoded. The response is built
        // from that header, so it answers the client's own request.
        if (n >= 8) {
            auto h = ip::DecodeHeader(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
            ip::Message r = ip::MakeResponse(*h, 0, ip::EncodeSessionInitiate({ip::MasterType::Primary, 5000}));
            r.header.version = 2;
            const Bytes out = ip::Encode(r);
            ::sendto(conn, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
        while (!done) std::this_thread::sleep_for(10ms);
        if (tcp) ::close(conn);
    });
    HartIpOptions o = ClientOptions(m, ntohs(a.sin_port), GetParam(), "meter", kMeterKey);
    // Two attempts of 200 ms make the 400 ms for one handshake. Over DTLS, with two handshakes,
    // that is some 800 ms, well below the 3 s allowed.
    o.replyTimeout = 200ms;
    const auto start = Clock::now();
    auto link = HartIpLink::Open(o);
    const auto took = Clock::now() - start;
    // Set only after Open has returned. Until then the peer must keep its connection open, because
    // a close would end the handshake for another reason than the time. It must be joined before
    // `fd` is closed, since over UDP it uses that socket.
    done = true;
    peer.join();
    ::close(fd);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().code, LinkError::Security);
    EXPECT_NE(link.error().detail.find("did not complete in time"), std::string::npos) << link.error().detail;
    // 400 ms a handshake; DTLS tries twice.
    EXPECT_LT(took, 3s);
}

// The server goes away in the middle of a secured session: the client's
// next request fails, and fails for good on TCP.
TEST_P(SecureServerTransport, APeerThatGoesAwayEndsTheSession) {
    Material m;
    // Held by a pointer so that the server can be destroyed in mid-test while the client's link
    // still stands.
    auto server = std::make_unique<SecureServer>(m, kPskServer);
    ASSERT_FALSE(server->Error()) << *server->Error();
    HartIpOptions o = ClientOptions(m, server->Port(), GetParam(), "meter", kMeterKey);
    o.replyTimeout = 200ms;
    auto link = HartIpLink::Open(o);
    ASSERT_TRUE(link) << hart::ToString(link.error());
    ExpectServes(**link);
    server.reset();
    auto r = (*link)->Transact(Address::Polling(0), 0);
    ASSERT_FALSE(r);
    if (GetParam() == Transport::Tcp) {
        EXPECT_EQ(r.error().code, LinkError::Closed) << hart::ToString(r.error());
        EXPECT_FALSE((*link)->IsOpen());
    } else {
        // UDP has no connection to lose. The request either meets silence, or the system reports
        // that nobody listens on the port any more, which reaches a connected socket as a refusal.
        // Both are accepted.
        EXPECT_TRUE(r.error().code == LinkError::Timeout || r.error().code == LinkError::Refused)
            << hart::ToString(r.error());
    }
}

// New keys on reload: a session that stands keeps serving with the key it
// began with; a new session needs the new key; a broken file changes nothing.
TEST_P(SecureServerTransport, KeysAreReadAgainOnReload) {
    Material m;
    SecureServer server(m, kPskServer);
    ASSERT_FALSE(server.Error()) << *server.Error();
    auto before = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "meter", kMeterKey));
    ASSERT_TRUE(before) << hart::ToString(before.error());

    // Meter's key becomes the one in wrong.key and panel is dropped. From here on kMeterKey is the
    // old key and kWrongKey the current one.
    WriteFile(m.Path("psk.txt"), "meter:ffeeddccbbaa99887766554433221100\n");
    server.server().Reload();
    // Reload does not promise that the new keys are in use when it returns, so the test waits for
    // the counter before it opens a session with either key.
    ASSERT_TRUE(WaitFor([&] { return server.server().Reloads() == 1; }));
    ExpectServes(**before);
    auto old = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "meter", kMeterKey));
    ASSERT_FALSE(old);
    EXPECT_NE(old.error().detail.find("wrong key"), std::string::npos) << old.error().detail;
    auto fresh = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "meter", kWrongKey));
    ASSERT_TRUE(fresh) << hart::ToString(fresh.error());
    fresh->reset();

    // Two bytes of key, below the least of 16, so the whole file must be refused and the table
    // already read stays in force.
    WriteFile(m.Path("psk.txt"), "meter:0011\n");
    server.server().Reload();
    // A refused reload leaves the counter as it was, so there is no change to wait for. The pause
    // gives the server time to try the file before the count is checked again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.server().Reloads(), 1u) << "a bad file is not taken";
    auto still = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "meter", kWrongKey));
    EXPECT_TRUE(still) << hart::ToString(still.error());
}

// Over UDP a client whose initiate's answer was lost sends it again, now to
// its own socket at the server: it is answered again, and no second session
// is opened.
TEST(SecureServerUdp, ARepeatedInitiateIsAnsweredAgain) {
    Material m;
    SecureServer server(m, kPskServer);
    ASSERT_FALSE(server.Error()) << *server.Error();
    Raw raw(Transport::Udp, server.Port());
    // Both rounds send the same bytes from the same socket, so the server sees the same source
    // port and sequence number. The second round must give the same answer with the session count
    // still 1.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        raw.Send(Initiate(2));
        auto answer = raw.Read(1000ms);
        ASSERT_TRUE(answer && answer->size() == 13u);
        EXPECT_EQ((*answer)[0], 2);
        EXPECT_EQ((*answer)[3], 0);
        EXPECT_EQ(server.server().SessionCount(), 1u);
    }
}

// Over TCP everything after the version-2 initiate is TLS: a client that
// sends more plain text behind it is refused and its connection closed.
TEST(SecureServerTcp, PlainTextAfterTheInitiateIsRefused) {
    Material m;
    SecureServer server(m, kPskServer);
    ASSERT_FALSE(server.Error()) << *server.Error();
    Raw raw(Transport::Tcp, server.Port());
    Bytes both = ip::Encode(Initiate(2));
    ip::Message keepAlive = ip::MakeRequest(ip::MessageId::KeepAlive, 2);
    keepAlive.header.version = 2;
    const Bytes second = ip::Encode(keepAlive);
    // Both messages go out in one send, so that the plain keep-alive can reach the server together
    // with the initiate, before any handshake has begun.
    both.insert(both.end(), second.begin(), second.end());
    raw.SendBytes(both);
    bool closed = false;
    // The server may send something before it closes, such as the answer to the initiate, so up to
    // three reads are allowed. An empty read is the close; silence for a second fails the test.
    for (int i = 0; i < 3 && !closed; ++i) {
        auto got = raw.Read(1000ms);
        ASSERT_TRUE(got) << "neither closed nor answered";
        closed = got->empty();
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(server.Audited("plain text after the version-2 initiate"));
    EXPECT_EQ(server.server().SessionCount(), 0u);
}

// A server that asks for client certificates serves no client without one.
// Over TLS 1.3 the client has finished its side of the handshake when the
// server refuses, so the refusal may reach it at its first request.
TEST_P(SecureServerTransport, AClientCertificateAskedForAndNotShownIsRefused) {
    Material m;
    SecureServer server(m, {"", "server.pem", "server.key", "ca.pem"});
    ASSERT_FALSE(server.Error()) << *server.Error();
    // The client trusts the authority and so accepts the server; what it lacks is a certificate of
    // its own. The error can therefore only come from the server's side.
    auto link = HartIpLink::Open(ClientOptions(m, server.Port(), GetParam(), "", kTrustingClient));
    std::string said;
    // Both endings are right, depending on when the server's refusal arrives. If Open succeeded,
    // the first request must fail; in either branch the text is kept, so that one check below
    // covers both.
    if (link) {
        auto r = (*link)->Transact(Address::Polling(0), 0);
        ASSERT_FALSE(r) << "served without a certificate";
        said = r.error().detail;
    } else {
        EXPECT_EQ(link.error().code, LinkError::Security);
        said = link.error().detail;
    }
    EXPECT_NE(said.find("refused"), std::string::npos) << said << "\n" << testing::PrintToString(server.Audit());
    EXPECT_TRUE(server.Audited("refused")) << testing::PrintToString(server.Audit());
    EXPECT_TRUE(WaitFor([&] { return server.server().SessionCount() == 0; }));
}

// ---------------------------------------------------------------------------
// Key files

struct KeyFileCase {
    // One file to write and what reading it should give. `table` chooses the reader, and `refused`
    // is a part of the expected message.
    std::string name;
    std::string text;
    fs::perms mode;
    bool table;          // a server's table rather than one key
    std::string refused;  // empty: read
};
void PrintTo(const KeyFileCase& c, std::ostream* os) { *os << c.name; }
class KeyFile : public testing::TestWithParam<KeyFileCase> {};

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

TEST_P(KeyFile, IsReadOrRefusedNamingWhy) {
    const KeyFileCase& c = GetParam();
    // Only the temporary directory is needed here; case.key is written beside the other files and
    // removed with them.
    Material m;
    const std::string path = m.Path("case.key");
    WriteFile(path, c.text, c.mode);
    std::string error;
    std::size_t size = 0;
    // The two readers return different types, so each branch reduces its result to an error text
    // and a size. An empty error together with a size above zero stands for a successful read.
    if (c.table) {
        auto t = hart::ReadPskTable(path);
        if (!t) error = t.error();
        else size = t->size();
    } else {
        auto k = hart::ReadKeyFile(path);
        if (!k) error = k.error();
        else size = k->size();
    }
    if (c.refused.empty()) {
        EXPECT_EQ(error, "");
        EXPECT_GT(size, 0u);
    } else {
        EXPECT_NE(error.find(c.refused), std::string::npos) << error;
        // The key itself never appears in a message.
        EXPECT_EQ(error.find("00112233"), std::string::npos) << error;
    }
}

// The cases sit close to the limits: TooShort has 30 digits, 15 bytes and one below the least;
// OddDigits has 31, which make no whole bytes. In Table two identities share one key, which is
// allowed, while TableTwice repeats an identity and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFile,
    testing::Values(
        KeyFileCase{"HexKey", "00112233445566778899aabbccddeeff\n", kPrivate, false, ""},
        KeyFileCase{"ReadableByGroup", "00112233445566778899aabbccddeeff\n", kPrivate | fs::perms::group_read, false,
                    "must be private"},
        KeyFileCase{"ReadableByOthers", "00112233445566778899aabbccddeeff\n", kPrivate | fs::perms::others_read,
                    false, "must be private"},
        KeyFileCase{"TooShort", "00112233445566778899aabbccddee\n", kPrivate, false, "at least 16"},
        KeyFileCase{"NotHex", "00112233445566778899aabbccddeeZZ\n", kPrivate, false, "hexadecimal"},
        KeyFileCase{"OddDigits", "00112233445566778899aabbccddeef\n", kPrivate, false, "hexadecimal"},
        KeyFileCase{"Table", "# comment\n\na:00112233445566778899aabbccddeeff\nb:00112233445566778899aabbccddeeff\n",
                    kPrivate, true, ""},
        KeyFileCase{"TableReadableByOthers", "a:00112233445566778899aabbccddeeff\n",
                    kPrivate | fs::perms::others_read, true, "must be private"},
        KeyFileCase{"TableNoColon", "a 00112233445566778899aabbccddeeff\n", kPrivate, true, "line 1"},
        KeyFileCase{"TableTwice", "a:00112233445566778899aabbccddeeff\na:00112233445566778899aabbccddeeff\n",
                    kPrivate, true, "appears twice"},
        KeyFileCase{"TableShortKey", "a:0011\n", kPrivate, true, "at least 16"},
        KeyFileCase{"TableEmpty", "# nothing\n", kPrivate, true, "no IDENTITY:HEXKEY"}),
    [](const testing::TestParamInfo<KeyFileCase>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// Device addresses with security

struct AddressCase {
    std::string text;
    std::string error;  // empty: parsed
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.text; }
class SecureAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(SecureAddress, ParsesOrSaysWhy) {
    auto a = hart::ParseDeviceAddress(GetParam().text);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(a) << a.error();
        // A successful parse must also have taken the version from the address, as each accepted
        // case here asks for version 2.
        EXPECT_EQ(a->version, 2);
    } else {
        ASSERT_FALSE(a);
        EXPECT_NE(a.error().find(GetParam().error), std::string::npos) << a.error();
    }
}

// The rules these cases hold: security options need version=2, and version=2 needs some; an
// identity and its key file come together, as do a certificate and its key; a certificate also
// needs an authority; and a key is named by file, never written out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecureAddress,
    testing::Values(AddressCase{"hartip://127.0.0.1?version=2&psk-identity=meter&psk-file=/k", ""},
                    AddressCase{"hartip://127.0.0.1?version=2&transport=udp&ca=/ca&cert=/c&key=/k", ""},
                    AddressCase{"hartip://127.0.0.1?version=2", "needs psk-identity"},
                    AddressCase{"hartip://127.0.0.1?psk-identity=meter&psk-file=/k", "for version=2"},
                    AddressCase{"hartip://127.0.0.1?version=2&psk-identity=meter", "both psk-identity and psk-file"},
                    AddressCase{"hartip://127.0.0.1?version=2&psk=00112233445566778899aabbccddeeff",
                                "never given in the address"},
                    AddressCase{"hartip://127.0.0.1?version=2&cert=/c&key=/k", "need ca=FILE"},
                    AddressCase{"hartip://127.0.0.1?version=2&ca=/ca&cert=/c", "go together"},
                    AddressCase{"hartip://127.0.0.1?version=3&ca=/ca", "neither 1 nor 2"},
                    AddressCase{"hartip://127.0.0.1?version=2&psk-identity=meter&psk-file=/k&keylog=/l", ""},
                    AddressCase{"hartip://127.0.0.1?keylog=/l", "keylog is for version=2"}));

TEST(SecureAddressText, NamesNoKey) {
    auto a = hart::ParseDeviceAddress("hartip://127.0.0.1?version=2&psk=00112233445566778899aabbccddeeff");
    ASSERT_FALSE(a);
    // Searches for just the first four digits, so that even a shortened quotation of the key in
    // the error text is caught.
    EXPECT_EQ(a.error().find("0011"), std::string::npos) << a.error();
}

// ---------------------------------------------------------------------------
// Foreign peers: the openssl command's client and server. Neither speaks the
// plain-text initiate before the handshake, so a relay in the test does that
// part and then passes the bytes through; the HART-IP exchange after the
// handshake is theirs and ours.

int ListenLoopback(std::uint16_t& port) {
    // The port is left at zero so that the system picks a free one, which getsockname then reads
    // back into `port` for the caller. The caller owns the descriptor.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int AcceptWithin(int listenFd, std::chrono::milliseconds limit) {
    pollfd p{listenFd, POLLIN, 0};
    // Returns -1 when nobody connects in time. Without the limit a relay thread would wait for
    // ever if openssl failed to start, and the join at the end of the test would hang.
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectLoopback(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // Tries again every 20 ms because the openssl server may still be starting. Each try takes a
    // new socket, as one whose connect failed cannot be relied on for another. The time is checked
    // after a try, so there is at least one.
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        if (Clock::now() >= end) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

// Exactly n bytes, or nothing within the time.
std::optional<Bytes> ReadExactly(int fd, std::size_t n, std::chrono::milliseconds limit) {
    Bytes b;
    const auto end = Clock::now() + limit;
    while (b.size() < n) {
        pollfd p{fd, POLLIN, 0};
        // The time left is worked out anew for each poll, so a peer that sends its bytes one by
        // one cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
        std::uint8_t buf[64];
        // Never asks for more than is still missing. What follows the 13 bytes of an initiate is
        // the start of the TLS handshake, and must stay in the socket for Pump to pass on.
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - b.size()), 0);
        if (got <= 0) return std::nullopt;
        b.insert(b.end(), buf, buf + got);
    }
    return b;
}

// Used for TCP and for connected UDP sockets alike; over UDP the one call makes one datagram, as a
// HART-IP message needs.
void SendAll(int fd, const Bytes& b) { (void)::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }

// Bytes both ways between two sockets until one side closes or the time is up.
void Pump(int a, int b, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // Wakes at least every 50 ms to look at the deadline, even when neither side sends.
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just readable data: a hang-up or an error also has to reach
            // recv, whose result of 0 or less is what ends the relay. The caller closes both
            // sockets.
            if (!p[i].revents) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            (void)::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
    }
}

bool Contains(const std::string& hay, const Bytes& needle) {
    // The string is built from the byte range and not from a C string, so zero bytes, which
    // HART-IP headers are full of, take part in the comparison.
    return hay.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

// The tests build this request themselves for the openssl client and for the expected bytes at the
// openssl server, so it must be made the same way in both places.
Frame Command0Request(bool primary = true) {
    Frame f;
    f.type = hart::FrameType::Stx;
    f.address = Address::Polling(0);
    f.address.primaryMaster = primary;
    f.command = 0;
    return f;
}

// The shell's own lookup, with its output discarded; status 0 means that the command is there.
// Tests skip without it, since it is a tool of the machine and not part of the build.
bool HaveOpensslCommand() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

struct ForeignCase {
    std::string name;
    std::string options;  // of openssl s_client / s_server
};
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }
class ForeignPeer : public testing::TestWithParam<ForeignCase> {};

// The same digits as meter's entry in psk.txt and in meter.key, here as an argument for the
// openssl command.
const std::string kMeterHex = "00112233445566778899aabbccddeeff";

// openssl s_client, by the meter's key, through the relay to our server:
// command 0, a keep-alive and the session close, each answered inside TLS.
TEST_P(ForeignPeer, OpensslClientIsServedByOurServer) {
    if (!HaveOpensslCommand()) GTEST_SKIP() << "the openssl command is not installed";
    Material m;
    SecureServer server(m, kPskServer);
    ASSERT_FALSE(server.Error()) << *server.Error();
    std::uint16_t relayPort = 0;
    const int lfd = ListenLoopback(relayPort);
    std::thread relay([&] {
        // The server is contacted only after openssl has connected. Otherwise its handshake time
        // of 1500 ms would already be running while the command was still starting.
        const int c = AcceptWithin(lfd, 10s);
        if (c < 0) return;
        const int up = ConnectLoopback(server.Port(), 2s);
        SendAll(up, ip::Encode(Initiate(2)));
        // The server's 13-byte answer to the initiate is taken off here and not passed on, because
        // openssl expects the first bytes it receives to be TLS.
        if (ReadExactly(up, 13, 2s)) Pump(c, up, 10s);
        ::close(up);
        ::close(c);
    });
    // The sequence numbers 6, 7 and 8 differ from each other and from the relay's initiate, so
    // each answer in the output can be tied to its request.
    ip::Message pdu = ip::MakePdu(6, Command0Request());
    ip::Message keepAlive = ip::MakeRequest(ip::MessageId::KeepAlive, 7);
    ip::Message close = ip::MakeRequest(ip::MessageId::SessionClose, 8);
    Bytes requests;
    for (ip::Message* msg : {&pdu, &keepAlive, &close}) {
        msg->header.version = 2;
        const Bytes b = ip::Encode(*msg);
        requests.insert(requests.end(), b.begin(), b.end());
    }
    const std::string in = m.Path("requests.bin"), out = m.Path("out.bin"), err = m.Path("err.txt");
    WriteFile(in, std::string(requests.begin(), requests.end()));
    // With -quiet s_client prints only the decrypted data and does not stop at the end of its
    // input, so it stays to receive the answers. The server's close after the third request ends
    // it, and `timeout` is the fallback.
    const auto r = kvx::testing_support::RunShell(
        "timeout 15 openssl s_client -connect 127.0.0.1:" + std::to_string(relayPort) + " -psk " + kMeterHex +
            " -psk_identity meter -quiet " + GetParam().options + " < " + in + " > " + out + " 2> " + err,
        out, err);
    relay.join();
    ::close(lfd);
    // The answers, version 2, echoing each request's sequence number.
    const Bytes pduHead = {2, 1, 3, 0, 0, 6};
    // The searched bytes are a header's beginning: version 2, response, message id 3 for a PDU,
    // status 0, sequence number 6. The two shorter answers below are checked whole, with a length
    // of 8, the header alone.
    EXPECT_TRUE(Contains(r.out, pduHead)) << r.err;
    EXPECT_TRUE(Contains(r.out, kCommand0Payload)) << r.err;
    EXPECT_TRUE(Contains(r.out, {2, 1, 2, 0, 0, 7, 0, 8})) << r.err;
    EXPECT_TRUE(Contains(r.out, {2, 1, 1, 0, 0, 8, 0, 8})) << r.err;
    EXPECT_TRUE(server.Audited("identity meter")) << testing::PrintToString(server.Audit());
}

// Our client, by the meter's key, through the relay to openssl s_server,
// which was given our request's answer to send: the request arrives
// decrypted at s_server, and the answer at our client.
TEST_P(ForeignPeer, OurClientIsServedByOpensslServer) {
    if (!HaveOpensslCommand()) GTEST_SKIP() << "the openssl command is not installed";
    Material m;
    std::uint16_t serverPort = 0;
    {
        // Binding to port 0 and closing again finds a port number that s_server can be told to
        // use.
        const int probe = ListenLoopback(serverPort);  // a free port for s_server
        ::close(probe);
    }
    const std::string out = m.Path("server-out.bin"), err = m.Path("server-err.txt");
    // -nocert leaves the pre-shared key as the one way to authenticate, and -naccept 1 makes
    // s_server exit after a single connection, which the pclose below waits for.
    const std::string command = "timeout 15 openssl s_server -accept 127.0.0.1:" + std::to_string(serverPort) +
                                " -nocert -psk " + kMeterHex + " -psk_identity meter -naccept 1 -quiet " + GetParam().options + " > " +
                                out + " 2> " + err;
    FILE* s_server = ::popen(command.c_str(), "w");
    ASSERT_NE(s_server, nullptr);
    // Our client's sequence numbers: the initiate 1, command 0 then 2.
    const Frame request = Command0Request();
    ip::Message want = ip::MakePdu(2, request);
    want.header.version = 2;
    // Prepared before the client has asked: s_server cannot compute a HART reply and merely sends
    // its input on. It works because the sequence number 2 is known in advance.
    ip::Message answer = ip::MakeResponse(want.header, 0, hart::Encode(hart::MakeReply(request, 0, 0, kCommand0Payload), 0));
    answer.header.version = 2;
    const Bytes answerBytes = ip::Encode(answer);
    std::fwrite(answerBytes.data(), 1, answerBytes.size(), s_server);
    // The bytes must leave the stdio buffer now. Left there, they would reach s_server only at
    // pclose, long after the client had given up.
    std::fflush(s_server);

    std::uint16_t relayPort = 0;
    const int lfd = ListenLoopback(relayPort);
    std::thread relay([&] {
        const int c = AcceptWithin(lfd, 10s);
        if (c < 0) return;
        // Reads the client's initiate and no more, then answers it in the server's place. From
        // there on the relay only passes bytes, so the handshake runs between our client and
        // openssl.
        auto initiate = ReadExactly(c, 13, 2s);
        if (initiate) {
            auto h = ip::DecodeHeader(*initiate);
            ip::Message r = ip::MakeResponse(*h, 0, ip::EncodeSessionInitiate({ip::MasterType::Primary, 5000}));
            r.header.version = 2;
            SendAll(c, ip::Encode(r));
            const int up = ConnectLoopback(serverPort, 3s);
            if (up >= 0) {
                Pump(c, up, 10s);
                ::close(up);
            }
        }
        ::close(c);
    });
    HartIpOptions o = ClientOptions(m, relayPort, Transport::Tcp, "meter", kMeterKey);
    o.replyTimeout = 1000ms;
    // A single answer is queued at s_server, so a repeated request would have nothing to be
    // answered with.
    o.retry.retries = 0;
    auto link = HartIpLink::Open(o);
    // Failures are recorded with ADD_FAILURE and the reply kept for later, because an ASSERT here
    // would return with the relay thread unjoined, and destroying a joinable std::thread ends the
    // program.
    std::optional<Frame> reply;
    if (link) {
        auto r = (*link)->Transact(request);
        if (r) reply = *r;
        else ADD_FAILURE() << hart::ToString(r.error());
        link->reset();
    } else {
        ADD_FAILURE() << hart::ToString(link.error());
    }
    ::pclose(s_server);
    relay.join();
    ::close(lfd);
    ASSERT_TRUE(reply);
    auto payload = hart::ReplyPayload(*reply);
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), kCommand0Payload);
    // Read only after pclose has waited for s_server to exit, so the output is complete. Finding
    // the exact request in it shows that openssl decrypted what our client sent.
    const std::string seen = kvx::testing_support::Slurp(out);
    EXPECT_TRUE(Contains(seen, ip::Encode(want))) << kvx::testing_support::Slurp(err);
}

// Each case runs both tests of the suite: three pre-shared-key ciphers of TLS 1.2 in the GCM, CBC
// and CCM modes, and TLS 1.3 with its default ciphers.
INSTANTIATE_TEST_SUITE_P(Suites, ForeignPeer,
                         testing::Values(ForeignCase{"Tls12PskAes128Gcm", "-tls1_2 -cipher PSK-AES128-GCM-SHA256"},
                                         ForeignCase{"Tls12PskAes128Cbc", "-tls1_2 -cipher PSK-AES128-CBC-SHA256"},
                                         ForeignCase{"Tls12PskAes128Ccm", "-tls1_2 -cipher PSK-AES128-CCM"},
                                         ForeignCase{"Tls13", "-tls1_3"}),
                         [](const testing::TestParamInfo<ForeignCase>& i) { return i.param.name; });

// The same over DTLS: the relay answers or sends the plain initiate and then
// passes datagrams. A HART-IP message is one datagram, so the foreign client
// sends one request (command 0), and is stopped after a while.
int UdpLoopback(std::uint16_t& port) {
    // Bound but not connected, so the relay can receive from a peer whose port it does not know
    // yet and learn it from the first datagram.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int UdpConnected(std::uint16_t port) {
    // Connecting a UDP socket sends nothing; it fixes the peer, so that plain send and recv work
    // and datagrams from elsewhere are dropped.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Datagrams between a peer (at `front`, from `peer`) and a connected socket.
void PumpDatagrams(int front, const sockaddr_storage& peer, socklen_t peerLen, int up,
                   std::chrono::milliseconds limit, const std::atomic<bool>& done) {
    const auto end = Clock::now() + limit;
    // UDP has no close to end the loop, so it stops at the limit or when the test sets `done`,
    // noticed within about 50 ms.
    while (Clock::now() < end && !done) {
        pollfd p[2] = {{front, POLLIN, 0}, {up, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        std::uint8_t buf[4096];
        if (p[0].revents) {
            const ssize_t n = ::recv(front, buf, sizeof buf, 0);
            // One datagram in makes one datagram out, as DTLS needs its record boundaries kept.
            // Errors and empty datagrams are passed over, since a refused send on UDP does not
            // mean the talk has ended.
            if (n > 0) (void)::send(up, buf, static_cast<std::size_t>(n), 0);
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(up, buf, sizeof buf, 0);
            if (n > 0) (void)::sendto(front, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&peer), peerLen);
        }
    }
}

class ForeignDtlsPeer : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignDtlsPeer, OpensslClientIsServedByOurServer) {
    if (!HaveOpensslCommand()) GTEST_SKIP() << "the openssl command is not installed";
    Material m;
    SecureServer server(m, kPskServer);
    ASSERT_FALSE(server.Error()) << *server.Error();
    std::uint16_t relayPort = 0;
    const int front = UdpLoopback(relayPort);
    std::atomic<bool> done{false};
    std::thread relay([&] {
        pollfd p{front, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) return;
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        std::uint8_t first[4096];
        // MSG_PEEK learns the client's address but leaves its first datagram, the start of the
        // DTLS handshake, in the queue. PumpDatagrams then forwards it once the server has
        // answered the initiate; a plain read here would lose it.
        const ssize_t n = ::recvfrom(front, first, sizeof first, MSG_PEEK, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        if (n <= 0) return;
        const int up = UdpConnected(server.Port());
        SendAll(up, ip::Encode(Initiate(2)));
        pollfd q{up, POLLIN, 0};
        std::uint8_t answer[64];
        // Only the full 13-byte answer lets the relay go on. If it never comes, the output stays
        // empty and the checks at the end of the test fail.
        if (::poll(&q, 1, 2000) > 0 && ::recv(up, answer, sizeof answer, 0) == 13)
            PumpDatagrams(front, peer, peerLen, up, 4s, done);
        ::close(up);
    });
    ip::Message pdu = ip::MakePdu(6, Command0Request());
    pdu.header.version = 2;
    const Bytes request = ip::Encode(pdu);
    const std::string in = m.Path("request.bin"), out = m.Path("out.bin"), err = m.Path("err.txt");
    WriteFile(in, std::string(request.begin(), request.end()));
    // Over DTLS s_client has no end of connection to wait for, so `timeout 3` is what normally
    // stops it. The relay's limit of 4 s is longer, so it is still passing datagrams until then.
    const auto r = kvx::testing_support::RunShell(
        "timeout 3 openssl s_client -connect 127.0.0.1:" + std::to_string(relayPort) + " -psk " + kMeterHex +
            " -psk_identity meter -quiet " + GetParam().options + " < " + in + " > " + out + " 2> " + err,
        out, err);
    done = true;
    relay.join();
    ::close(front);
    const Bytes pduHead = {2, 1, 3, 0, 0, 6};
    EXPECT_TRUE(Contains(r.out, pduHead)) << r.err;
    EXPECT_TRUE(Contains(r.out, kCommand0Payload)) << r.err;
    EXPECT_TRUE(server.Audited("opened dtls")) << testing::PrintToString(server.Audit());
}

TEST_P(ForeignDtlsPeer, OurClientIsServedByOpensslServer) {
    if (!HaveOpensslCommand()) GTEST_SKIP() << "the openssl command is not installed";
    Material m;
    std::uint16_t serverPort = 0;
    {
        // The probe is a UDP socket this time, because TCP and UDP ports are separate and a free
        // one must be found for DTLS.
        const int probe = UdpLoopback(serverPort);
        ::close(probe);
    }
    const std::string out = m.Path("server-out.bin"), err = m.Path("server-err.txt");
    const std::string command = "timeout 15 openssl s_server -accept 127.0.0.1:" + std::to_string(serverPort) +
                                " -nocert -psk " + kMeterHex + " -psk_identity meter -naccept 1 -quiet " +
                                GetParam().options + " > " + out + " 2> " + err;
    FILE* s_server = ::popen(command.c_str(), "w");
    ASSERT_NE(s_server, nullptr);
    const Frame request = Command0Request();
    ip::Message want = ip::MakePdu(2, request);
    want.header.version = 2;
    ip::Message answer = ip::MakeResponse(want.header, 0, hart::Encode(hart::MakeReply(request, 0, 0, kCommand0Payload), 0));
    answer.header.version = 2;
    const Bytes answerBytes = ip::Encode(answer);
    std::fwrite(answerBytes.data(), 1, answerBytes.size(), s_server);
    std::fflush(s_server);

    std::uint16_t relayPort = 0;
    const int front = UdpLoopback(relayPort);
    std::atomic<bool> done{false};
    std::thread relay([&] {
        pollfd p{front, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) return;
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        std::uint8_t buf[64];
        const ssize_t n = ::recvfrom(front, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        // An initiate is one datagram of exactly 13 bytes. Unlike the relay in the other direction
        // this one reads it for good, since s_server must never see plain text.
        if (n != 13) return;
        auto h = ip::DecodeHeader(std::span<const std::uint8_t>(buf, 13));
        ip::Message r = ip::MakeResponse(*h, 0, ip::EncodeSessionInitiate({ip::MasterType::Primary, 5000}));
        r.header.version = 2;
        const Bytes reply = ip::Encode(r);
        ::sendto(front, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLen);
        // Connecting a UDP socket succeeds whether or not anybody listens, so there is no retry
        // here as there is over TCP. That is why the main thread pauses before it opens the link.
        const int up = UdpConnected(serverPort);
        PumpDatagrams(front, peer, peerLen, up, 6s, done);
        ::close(up);
    });
    // s_server must listen before the first datagram goes to it.
    std::this_thread::sleep_for(500ms);
    HartIpOptions o = ClientOptions(m, relayPort, Transport::Udp, "meter", kMeterKey);
    o.replyTimeout = 1000ms;
    // Again one queued answer and so no second attempt; the reply time of 1000 ms has to cover the
    // handshake and the request each in a single try.
    o.retry.retries = 0;
    auto link = HartIpLink::Open(o);
    std::optional<Frame> reply;
    if (link) {
        auto r = (*link)->Transact(request);
        if (r) reply = *r;
        else ADD_FAILURE() << hart::ToString(r.error());
        link->reset();
    } else {
        ADD_FAILURE() << hart::ToString(link.error());
    }
    // Tells the relay to stop, as no closing of the link would be visible to it over UDP. The join
    // must come before `front` is closed, because the relay reads from that socket.
    done = true;
    ::pclose(s_server);
    relay.join();
    ::close(front);
    ASSERT_TRUE(reply);
    auto payload = hart::ReplyPayload(*reply);
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), kCommand0Payload);
    EXPECT_TRUE(Contains(kvx::testing_support::Slurp(out), ip::Encode(want))) << kvx::testing_support::Slurp(err);
}

// The same three cipher modes as over TLS, here under DTLS 1.2.
INSTANTIATE_TEST_SUITE_P(Suites, ForeignDtlsPeer,
                         testing::Values(ForeignCase{"Dtls12PskAes128Gcm", "-dtls1_2 -cipher PSK-AES128-GCM-SHA256"},
                                         ForeignCase{"Dtls12PskAes128Cbc", "-dtls1_2 -cipher PSK-AES128-CBC-SHA256"},
                                         ForeignCase{"Dtls12PskAes128Ccm", "-dtls1_2 -cipher PSK-AES128-CCM"}),
                         [](const testing::TestParamInfo<ForeignCase>& i) { return i.param.name; });

}  // namespace
