/*
 * Sets up TLS and DTLS sessions that authenticate by pre-shared key, by certificate or by either,
 * and presents each one as a Channel. ForClient and ForServer read the secrets from private files
 * into one Impl per context; Wrap then makes a TlsChannel for a connected descriptor. OpenSSL's
 * callbacks find the Impl through the context's extra data and the channel's SessionNote through
 * the session's application data. The channel's calls return a status instead of blocking on their
 * own, and Fault turns OpenSSL's errors into a SecureFailure, of which the first is kept for
 * HandshakeFailure and HandshakeFailureText.
 */
#include "hart/secure.hpp"

#include <errno.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kvx::hart {

namespace {

// These lists govern TLS 1.2 and DTLS 1.2 only; TLS 1.3 suites are set by a separate call. When
// both keys and certificates are configured, this list goes first and kCertSuites is joined to it
// with a colon.
constexpr const char* kPskSuites = "PSK-AES128-GCM-SHA256:PSK-AES128-CBC-SHA256:PSK-AES128-CCM";
// Each strength comes in an ECDSA and an RSA form, because in TLS 1.2 the suite must fit the type
// of the server's certificate key.
constexpr const char* kCertSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384";
// TLS 1.3 takes a pre-shared key only with a SHA-256 suite.
constexpr const char* kTls13PskSuites = "TLS_AES_128_GCM_SHA256:TLS_AES_128_CCM_SHA256";
// Used whenever certificates are configured. It still contains SHA-256 suites, so a pre-shared key
// configured alongside them keeps working.
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// Counted in decoded bytes: 16 bytes are 32 hexadecimal digits in the file.
constexpr std::size_t kMinKeyBytes = 16;
// The largest key OpenSSL takes from a PSK callback.
constexpr std::size_t kMaxKeyBytes = PSK_MAX_PSK_LEN;
constexpr std::size_t kMaxSecretFile = 1 << 20;

// The key bytes are wiped when they are no longer needed.
void Wipe(Bytes& b) {
    // OPENSSL_cleanse must come before clear(), which only sets the size to 0 and leaves the bytes
    // in memory. Unlike a plain memset, it is not optimised away.
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

// Empties this thread's error queue while joining its entries with "; ". A second call in a row
// therefore gives "no detail", and code that needs the reason number must peek at it first.
std::string OpenSslErrors() {
    std::string s;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!s.empty()) s += "; ";
        s += buf;
    }
    return s.empty() ? "no detail" : s;
}

// Returns the raw text of a file that passed CheckPrivateFile. The text holds key material, and
// wiping it is left to the caller. The size is tested after each block of 4096 bytes, so an
// endless or huge file is given up soon after 1 MiB.
Expected<std::string, std::string> ReadSecretFile(const std::string& path) {
    if (auto bad = CheckPrivateFile(path)) return Fail(*bad);
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(path + ": cannot be read");
    std::string text;
    char buf[4096];
    // The last, short block sets the stream's fail state yet still delivers bytes, hence the
    // gcount test. A file of 5000 bytes gives 4096, then 904 with the stream failed, then 0, which
    // ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxSecretFile) return Fail(path + ": too large for a key file");
    }
    return text;
}

// Hexadecimal text to bytes; white space between digit pairs is skipped.
bool DecodeHex(std::string_view text, Bytes& out) {
    out.clear();
    // Holds the first digit of a pair, or -1 when none is waiting. "4f 0A" gives 4*16+15 = 79 and
    // then 10; "4 f" fails at the space and "4f0" at the end, where a digit is left over. Bytes
    // decoded before a failure stay in out, so callers wipe it.
    int high = -1;
    for (char ch : text) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
            if (high >= 0) return false;  // a digit pair split by space
            continue;
        }
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else return false;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return high < 0;
}

// Returns the complaint, or nullopt when the length is within both limits, the limits included.
std::optional<std::string> CheckKeyLength(const std::string& where, std::size_t n) {
    if (n < kMinKeyBytes) return where + ": the key has " + std::to_string(n) + " bytes, at least 16 are needed";
    if (n > kMaxKeyBytes) return where + ": the key has " + std::to_string(n) + " bytes, at most " +
                                 std::to_string(kMaxKeyBytes) + " are taken";
    return std::nullopt;
}

}  // namespace

// Returns the complaint, or nullopt when the file may be used. stat follows symbolic links, so it
// is the target that is judged. A single group or other bit is enough to refuse: 0640 fails, while
// 0600 and 0400 pass.
std::optional<std::string> CheckPrivateFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + ": " + detail::ErrnoText(errno);
    if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        // The mask leaves at most four octal digits, which fit the buffer with the terminating
        // zero.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return path + ": permissions " + mode + " let others read it; a key file must be private (chmod 600 " + path +
               ")";
    }
    return std::nullopt;
}

// On success the caller owns the descriptor and must close it. O_NOFOLLOW refuses a path whose
// last part is a symbolic link, and O_APPEND places each write at the end of the file, so logs of
// earlier runs are kept.
Expected<int, std::string> OpenKeyLog(const std::string& path) {
    // Created private; the mode of a file that exists is checked on what was
    // opened, so that no rename in between can slip another file in.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Fail(path + ": " + detail::ErrnoText(errno));
    struct stat st {};
    // The checks only record their text here, so that the descriptor is closed in one place before
    // returning.
    std::string bad;
    if (::fstat(fd, &st) != 0) {
        bad = path + ": " + detail::ErrnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        bad = path + ": not a regular file";
    } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        bad = path + ": permissions " + mode + " let others read it; a key log holds session secrets and must be "
                     "private (chmod 600 " + path + ")";
    }
    if (!bad.empty()) {
        ::close(fd);
        return Fail(bad);
    }
    return fd;
}

// Reads a file that holds one key and nothing else but white space; a comment or an identity in it
// makes the decoding fail.
Expected<Bytes, std::string> ReadKeyFile(const std::string& path) {
    auto text = ReadSecretFile(path);
    if (!text) return Fail(text.error());
    Bytes key;
    const bool ok = DecodeHex(*text, key);
    // Wiped before the result is looked at, so that the failure returns below are covered too.
    OPENSSL_cleanse(text->data(), text->size());
    if (!ok) {
        Wipe(key);
        return Fail(path + ": not a key in hexadecimal text");
    }
    if (auto bad = CheckKeyLength(path, key.size())) {
        Wipe(key);
        return Fail(*bad);
    }
    return key;
}

// Reads one IDENTITY:HEXKEY per line, all or nothing: the first bad line ends the reading and the
// keys gathered so far are wiped. In "  pump1:" followed by 32 digits, start is 2 and colon is 7,
// so the identity is the 5 characters "pump1" and the key 16 bytes. Blank lines and lines starting
// with # are skipped but still counted, so the reported line number matches the file.
Expected<std::map<std::string, Bytes>, std::string> ReadPskTable(const std::string& path) {
    auto text = ReadSecretFile(path);
    if (!text) return Fail(text.error());
    std::map<std::string, Bytes> table;
    std::optional<std::string> error;
    std::istringstream in(*text);
    std::string line;
    int number = 0;
    while (!error && std::getline(in, line)) {
        ++number;
        const std::string where = path + " line " + std::to_string(number);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The first colon ends the identity, so an identity cannot contain one; a second colon
        // falls into the key and fails as hexadecimal.
        const auto colon = line.find(':', start);
        if (colon == std::string::npos) {
            error = where + ": expected IDENTITY:HEXKEY";
            break;
        }
        std::string identity = line.substr(start, colon - start);
        // The test admits codes 33 to 126. Bytes above 127 are refused whether char is signed or
        // not.
        const bool printable = std::all_of(identity.begin(), identity.end(),
                                           [](char c) { return c > ' ' && c < 127; });
        if (identity.empty() || identity.size() > 128 || !printable) {
            error = where + ": an identity is 1 to 128 printable characters without spaces";
            break;
        }
        Bytes key;
        if (!DecodeHex(std::string_view(line).substr(colon + 1), key)) {
            Wipe(key);
            error = where + ": the key of " + identity + " is not hexadecimal text";
            break;
        }
        if (auto bad = CheckKeyLength(where, key.size())) {
            Wipe(key);
            error = bad;
            break;
        }
        // Tested before the key is moved, because emplace would silently keep the first entry and
        // the second line would have no effect.
        if (table.count(identity)) {
            Wipe(key);
            error = where + ": the identity " + identity + " appears twice";
            break;
        }
        table.emplace(std::move(identity), std::move(key));
        OPENSSL_cleanse(line.data(), line.size());
    }
    OPENSSL_cleanse(text->data(), text->size());
    if (error) {
        for (auto& [id, key] : table) Wipe(key);
        return Fail(*error);
    }
    // A file of comments alone is an error, since a server with an empty table could accept no
    // key.
    if (table.empty()) return Fail(path + ": no IDENTITY:HEXKEY line");
    return table;
}

// ---------------------------------------------------------------------------

struct SecureContext::Impl {
    // Owned here. Sessions made from it take their own reference, so SSL_CTX_free only drops ours.
    SSL_CTX* ctx = nullptr;
    bool datagram = false;
    bool server = false;
    // Makes Wrap bind each session to the host name or address it was given.
    bool verifyPeerCert = false;  // the client verifies the server's certificate
    // Client
    std::string identity;
    // The client's single key; a server keeps its keys in table instead.
    Bytes key;
    // Server
    std::map<std::string, Bytes> table;
    // Filled with random bytes only for a datagram server, the one case that installs the cookie
    // callbacks.
    std::uint8_t cookieSecret[32]{};
    int keyLog = -1;  // diagnostics: where the session secrets go (-1: nowhere)

    // Runs for half-built contexts too, when ForClient or ForServer returns early, so each member
    // has to be valid from the start.
    ~Impl() {
        if (ctx) SSL_CTX_free(ctx);
        if (keyLog >= 0) ::close(keyLog);
        Wipe(key);
        for (auto& [id, k] : table) Wipe(k);
        OPENSSL_cleanse(cookieSecret, sizeof cookieSecret);
    }
};

namespace {

// What the callbacks learn of one session: the identity a client named.
struct SessionNote {
    // As the client sent it, cut to 128 characters; it is recorded before any key has been
    // checked.
    std::string identity;
    // The identity is in the table. This alone does not show that the client holds the key; only a
    // finished handshake does.
    bool knownIdentity = false;
    bool certificateInsteadOfKey = false;  // a PSK-only client was shown a certificate
};

// Null until the TlsChannel constructor has stored its note, which is why the callbacks test the
// result.
SessionNote* NoteOf(SSL* ssl) { return static_cast<SessionNote*>(SSL_get_app_data(ssl)); }

// Reserves the slot number once for the whole process; a static local is initialised once even
// when several threads arrive together.
int ContextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Gives the Impl that ForClient or ForServer stored in the context, the one way for a plain C
// callback to reach our settings.
SecureContext::Impl* ImplOf(SSL* ssl) {
    return static_cast<SecureContext::Impl*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
}

// Hands OpenSSL the identity and key, and returns the key's length, where 0 means no key. The
// identity needs room for its terminating zero, so 128 characters take 129 bytes; the key is
// counted and has none.
unsigned int ClientPsk(SSL* ssl, const char* /*hint*/, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPsk) {
    const auto* impl = ImplOf(ssl);
    if (!impl || impl->identity.size() + 1 > maxIdentity || impl->key.size() > maxPsk) return 0;
    std::memcpy(identity, impl->identity.c_str(), impl->identity.size() + 1);
    std::memcpy(psk, impl->key.data(), impl->key.size());
    return static_cast<unsigned int>(impl->key.size());
}

unsigned int ServerPsk(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxPsk) {
    const auto* impl = ImplOf(ssl);
    if (!impl || !identity) return 0;
    SessionNote* note = NoteOf(ssl);
    // Noted before the lookup, so that Fault can name an identity that is not in the table. The
    // lookup itself uses the full text, not the shortened one.
    if (note) note->identity = std::string(identity).substr(0, 128);
    auto it = impl->table.find(identity);
    if (it == impl->table.end() || it->second.size() > maxPsk) return 0;  // an unknown identity: refused
    if (note) note->knownIdentity = true;
    std::memcpy(psk, it->second.data(), it->second.size());
    return static_cast<unsigned int>(it->second.size());
}

// One line of the key log a session's secrets make (NSS key log format),
// written whole with one call so that lines of sessions in other threads
// never interleave.
void WriteKeyLog(const SSL* ssl, const char* line) {
    const auto* impl = ImplOf(const_cast<SSL*>(ssl));
    if (!impl || impl->keyLog < 0 || !line) return;
    std::string text(line);
    // OpenSSL passes the line without its newline.
    text += '\n';
    (void)!::write(impl->keyLog, text.data(), text.size());
    OPENSSL_cleanse(text.data(), text.size());
}

// Asks the context to log its sessions' secrets, when the settings name a
// key log.
std::string EnableKeyLog(SecureContext::Impl& i, const std::string& path) {
    // An empty result means success, and so does having no path to log to.
    if (path.empty()) return {};
    auto fd = OpenKeyLog(path);
    if (!fd) return fd.error();
    // From here the Impl owns the descriptor and closes it in its destructor.
    i.keyLog = *fd;
    SSL_CTX_set_keylog_callback(i.ctx, WriteKeyLog);
    return {};
}

// A DTLS cookie: an HMAC of the client's address under a secret of this
// context, so that a client must receive at its address before the server
// keeps any state of a handshake.
// A socket BIO whose writes raise no SIGPIPE when the peer has gone: the
// failure comes back as an error, as on the plain socket.
int NoSignalWrite(BIO* b, const char* data, int len) {
    int fd = -1;
    BIO_get_fd(b, &fd);
    // A retry flag left from an earlier write would make OpenSSL report a real failure as a mere
    // wait.
    BIO_clear_retry_flags(b);
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the call from blocking even on a descriptor that was left in blocking
        // mode.
        n = ::send(fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Marks a full socket buffer as temporary, which reaches Fault as SSL_ERROR_WANT_WRITE.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

// Builds the method table once and shares it among the sessions. Only the write function is ours;
// reading, control and set-up are borrowed from OpenSSL's own socket BIO, so BIO_set_fd and
// BIO_get_fd work as usual.
const BIO_METHOD* NoSignalSocket() {
    static BIO_METHOD* method = [] {
        const BIO_METHOD* base = BIO_s_socket();
        // The descriptor type bit lets OpenSSL find this BIO when it looks for the one that
        // carries a file descriptor.
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "socket without SIGPIPE");
        BIO_meth_set_write(m, NoSignalWrite);
        BIO_meth_set_read(m, BIO_meth_get_read(base));
        BIO_meth_set_puts(m, BIO_meth_get_puts(base));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
        BIO_meth_set_create(m, BIO_meth_get_create(base));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
        return m;
    }();
    return method;
}

// A client that has only a pre-shared key takes no certificate in its place:
// a server that answers with one has not shown that it knows the key.
int RefuseCertificate(int /*ok*/, X509_STORE_CTX* store) {
    // OpenSSL hands over only the store context; the session hangs on it under a fixed index. The
    // note made here lets Fault tell this refusal from an ordinary certificate error.
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
        if (SessionNote* note = NoteOf(ssl)) note->certificateInsteadOfKey = true;
    }
    // Fails the verification whatever OpenSSL itself found, even for a certificate that would
    // verify.
    return 0;
}

// Computes the cookie from the peer's address and port alone, so the same peer gets the same value
// each time and nothing has to be stored. An IPv4 peer gives 4+2 = 6 bytes of input, an IPv6 peer
// 16+2 = 18, and the HMAC is 32 bytes long. The output buffer must have room for
// DTLS1_COOKIE_LENGTH bytes.
bool CookieFor(SSL* ssl, unsigned char* out, unsigned int* outLen) {
    const auto* impl = ImplOf(ssl);
    if (!impl) return false;
    BIO_ADDR* peer = BIO_ADDR_new();
    if (!peer) return false;
    unsigned char raw[64]{};
    std::size_t rawLen = 0;
    // The first BIO_ADDR_rawaddress call only asks for the length. It is checked against 62, which
    // leaves the two bytes the port needs, before the second call copies the address.
    bool ok = BIO_dgram_get_peer(SSL_get_rbio(ssl), peer) > 0 && BIO_ADDR_rawaddress(peer, nullptr, &rawLen) &&
              rawLen <= sizeof raw - 2 && BIO_ADDR_rawaddress(peer, raw, &rawLen);
    if (ok) {
        const unsigned short port = BIO_ADDR_rawport(peer);
        // With the port included, two clients behind one address get different cookies.
        raw[rawLen++] = static_cast<unsigned char>(port >> 8);
        raw[rawLen++] = static_cast<unsigned char>(port);
    }
    BIO_ADDR_free(peer);
    if (!ok) return false;
    std::size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, impl->cookieSecret, sizeof impl->cookieSecret, raw,
                   rawLen, out, DTLS1_COOKIE_LENGTH, &len))
        return false;
    *outLen = static_cast<unsigned int>(len);
    return true;
}

int GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* len) { return CookieFor(ssl, cookie, len) ? 1 : 0; }

// Recomputes the cookie and compares. The lengths are matched first, since CRYPTO_memcmp reads len
// bytes from both sides; its running time does not depend on where they differ.
int VerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int len) {
    unsigned char want[DTLS1_COOKIE_LENGTH];
    unsigned int wantLen = 0;
    if (!CookieFor(ssl, want, &wantLen)) return 0;
    return wantLen == len && CRYPTO_memcmp(want, cookie, len) == 0 ? 1 : 0;
}

// Returns an empty string on success or the complaint. With all paths empty it does nothing, which
// is the case of a server that has only pre-shared keys. A client may give an authority alone and
// show no certificate itself.
std::string LoadCertificates(SSL_CTX* ctx, const std::string& cert, const std::string& key, const std::string& ca,
                             bool server) {
    if (!cert.empty()) {
        if (key.empty()) return "a certificate needs its private key (key)";
        // Only the private key has to be private; the certificate and the authority file are
        // public data.
        if (auto bad = CheckPrivateFile(key)) return *bad;
        // The certificate goes in before its key, so that the key can be matched against it.
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1)
            return cert + ": not a certificate in PEM (" + OpenSslErrors() + ")";
        if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return key + ": not a private key in PEM (" + OpenSslErrors() + ")";
        if (SSL_CTX_check_private_key(ctx) != 1) return key + ": not the key of " + cert;
    } else if (!key.empty()) {
        return "a private key without its certificate (cert)";
    }
    if (!ca.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != 1)
            return ca + ": no certificates in PEM (" + OpenSslErrors() + ")";
        if (server) {
            // Clients must show a certificate this authority signed.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            // These names are sent to clients as a hint which certificate to choose. The context
            // takes ownership of the list; without it verification works the same, only the hint
            // is missing.
            STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca.c_str());
            if (names) SSL_CTX_set_client_CA_list(ctx, names);
        } else {
            // With no callback, OpenSSL's own verdict on the chain stands.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        }
    }
    return {};
}

// ---------------------------------------------------------------------------

class TlsChannel : public Channel {
public:
    // Takes ownership of the session but not of the descriptor, which the caller closes after the
    // channel is gone.
    TlsChannel(std::shared_ptr<SecureContext> ctx, SSL* ssl, int fd, bool datagram, bool server)
        : ctx_(std::move(ctx)), ssl_(ssl), fd_(fd), datagram_(datagram), server_(server) {
        // The session keeps a pointer to our member, so this object must stay at its address as
        // long as the session lives.
        SSL_set_app_data(ssl_, &note_);
    }
    // The session is freed in the body, before the members go, so the context its callbacks use is
    // still there.
    ~TlsChannel() override { SSL_free(ssl_); }

    int Fd() const override { return fd_; }
    bool Datagram() const override { return datagram_; }

    // To be called again after WantRead or WantWrite, once the descriptor is ready, until it
    // succeeds. The error queue is cleared first because SSL_get_error also consults it, and an
    // old entry would be taken for this call's failure.
    IoResult Handshake() override {
        if (SSL_is_init_finished(ssl_)) return {};
        ERR_clear_error();
        const int r = SSL_do_handshake(ssl_);
        if (r == 1) return {};
        return Fault(r, true);
    }

    IoResult Read(std::uint8_t* buf, std::size_t size) override {
        ERR_clear_error();
        std::size_t n = 0;
        const int r = SSL_read_ex(ssl_, buf, size, &n);
        if (r == 1) return {IoStatus::Done, n, 0, {}};
        // SSL_read_ex carries on an unfinished handshake by itself, so a fault here may belong to
        // the handshake and is then recorded as such.
        return Fault(r, !SSL_is_init_finished(ssl_));
    }

    IoResult Write(const std::uint8_t* data, std::size_t size) override {
        ERR_clear_error();
        std::size_t n = 0;
        const int r = SSL_write_ex(ssl_, data, size, &n);
        // n may be less than size, because Wrap allows partial writes; the caller sends the rest
        // with another call.
        if (r == 1) return {IoStatus::Done, n, 0, {}};
        return Fault(r, !SSL_is_init_finished(ssl_));
    }

    // Bytes already decrypted inside the session no longer show on the descriptor. A caller that
    // went back to poll() without asking here could wait for data it already has.
    bool Pending() const override { return SSL_pending(ssl_) > 0; }

    // A moment only while a DTLS handshake is running, when lost datagrams must be sent again;
    // over TCP the transport does that. OpenSSL gives the time left, so it is added to the present
    // time: 1 s and 500,000 us become now plus 1.5 s.
    std::optional<detail::Clock::time_point> Timer() const override {
        if (!datagram_ || SSL_is_init_finished(ssl_)) return std::nullopt;
        timeval tv{};
        if (DTLSv1_get_timeout(ssl_, &tv) != 1) return std::nullopt;
        return detail::Clock::now() + std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
    }
    void OnTimer() override {
        // Sends the last handshake flight again if its time has run out; called too early it does
        // nothing.
        if (datagram_) DTLSv1_handle_timeout(ssl_);
    }

    // Says how the session was authenticated. A server names the client's identity once it was
    // found in the table; a client names its own identity if the server showed no certificate. A
    // client set up for both methods thus reports the certificate when that was the one used.
    std::string Peer() const override {
        if (server_) {
            if (note_.knownIdentity) return "identity " + note_.identity;
        } else if (const auto* impl = ImplOf(ssl_); impl && !impl->identity.empty() && !SSL_get0_peer_certificate(ssl_)) {
            return "identity " + impl->identity;
        }
        // The get0 call lends the certificate without a reference, so nothing is freed here.
        if (X509* cert = SSL_get0_peer_certificate(ssl_)) {
            char name[256];
            X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof name);
            return std::string("certificate ") + name;
        }
        return "no credentials";
    }
    std::string Protocol() const override {
        return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
    }

    // Sends our closing notice once and does not wait for the peer's. In the middle of a handshake
    // there is no session to close, and SSL_shutdown would only fail.
    void Shutdown() override {
        if (SSL_is_init_finished(ssl_)) {
            ERR_clear_error();
            (void)SSL_shutdown(ssl_);
        }
    }

    // Set once, by Remember, and kept for the life of the channel.
    SecureFailure failure = SecureFailure::None;
    std::string failureText;

    // A handshake that stopped getting answers. A DTLS server drops every
    // record it cannot verify, so a client whose last flight (its Finished,
    // made with its key) goes unanswered most likely holds another key.
    void Stalled() {
        const auto* impl = ImplOf(ssl_);
        // In this state our Finished is out and the server's is awaited. Servers, TCP sessions,
        // certificate-only clients and earlier states give no such hint about the key and count as
        // a plain timeout.
        if (datagram_ && !server_ && impl && !impl->identity.empty() && SSL_get_state(ssl_) == TLS_ST_CW_FINISHED) {
            Remember(SecureFailure::WrongKey,
                     "wrong key, most likely: the server did not answer the end of our DTLS handshake (a DTLS server "
                     "drops what it cannot verify)");
        } else {
            Remember(SecureFailure::TimedOut, "the secured handshake did not complete in time");
        }
    }

private:
    // Sorts out a failed OpenSSL call. It must follow that call directly on the same thread,
    // because SSL_get_error reads the thread's error queue and errno is read here as well.
    IoResult Fault(int r, bool handshaking) {
        const int e = SSL_get_error(ssl_, r);
        // Neither of these two is a failure: the same operation is repeated when the descriptor is
        // ready. A read may have to wait for writing, and a write for reading.
        if (e == SSL_ERROR_WANT_READ) return {IoStatus::WantRead, 0, 0, {}};
        if (e == SSL_ERROR_WANT_WRITE) return {IoStatus::WantWrite, 0, 0, {}};
        if (e == SSL_ERROR_ZERO_RETURN) return {IoStatus::Closed, 0, 0, "the peer closed the secured session"};
        if (e == SSL_ERROR_SYSCALL) {
            const int err = errno;
            ERR_clear_error();
            if (handshaking) Remember(SecureFailure::Closed, "the peer closed the connection during the handshake");
            // An errno of 0 is an end without a system error. A reset or a broken pipe is the same
            // event for the caller, so the three are reported as Closed and others as Failed.
            if (err == 0 || err == ECONNRESET || err == EPIPE)
                return {IoStatus::Closed, 0, err, "the peer closed the connection"};
            return {IoStatus::Failed, 0, err, detail::ErrnoText(err)};
        }
        // A protocol failure: name it from the first error on the queue.
        const unsigned long code = ERR_peek_error();
        const int reason = ERR_GET_REASON(code);
        std::string text;
        SecureFailure kind = SecureFailure::Other;
        const long verify = SSL_get_verify_result(ssl_);
        const auto* impl = ImplOf(ssl_);
        const bool pskClient = !server_ && impl && !impl->identity.empty();
        // The order of these tests matters. Our own refusal of a certificate also surfaces as a
        // failed verification, so the note is asked before the verify result; the general reason
        // codes come last because they say least.
        if (note_.certificateInsteadOfKey) {
            kind = SecureFailure::Refused;
            text = "the handshake was refused: the server did not take our pre-shared key and showed a certificate "
                   "instead";
        } else if (server_ && !note_.identity.empty() && !note_.knownIdentity) {
            kind = SecureFailure::Refused;
            text = "refused the unknown identity " + note_.identity;
        } else if (pskClient && reason == SSL_R_SSLV3_ALERT_ILLEGAL_PARAMETER) {
            // TLS 1.3: the server could not verify the binder our key made.
            kind = SecureFailure::WrongKey;
            text = "wrong key: the server could not verify our pre-shared key";
        } else if (verify != X509_V_OK && reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            kind = SecureFailure::Certificate;
            text = std::string("the peer's certificate cannot be verified: ") + X509_verify_cert_error_string(verify);
        } else {
            // The same cause appears under different codes, depending on whether we found it
            // ourselves or the peer told us by an alert; both are listed together.
            switch (reason) {
                case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
                case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
                case SSL_R_SSLV3_ALERT_BAD_RECORD_MAC:
                case SSL_R_BINDER_DOES_NOT_VERIFY:
                case SSL_R_DIGEST_CHECK_FAILED:
                    kind = SecureFailure::WrongKey;
                    text = "wrong key: the pre-shared keys of the two sides differ";
                    break;
                case SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY:
                case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
                case SSL_R_NO_SHARED_CIPHER:
                case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
                case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
                case SSL_R_UNSUPPORTED_PROTOCOL:
                // The server sees this code when a client shows no certificate; the next one is
                // the alert a TLS 1.3 client gets for the same event.
                case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
                case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
                case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
                case SSL_R_NO_CIPHERS_AVAILABLE:
                    kind = SecureFailure::Refused;
                    text = "the handshake was refused (unknown identity, no suite or version in common, or no "
                           "certificate accepted)";
                    break;
                // These are alerts from the peer about the certificate we showed, the reverse of
                // the verification branch above.
                case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
                case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
                case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
                case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
                case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
                case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
                    kind = SecureFailure::Certificate;
                    text = "the peer did not accept our certificate";
                    break;
                default:
                    text = "the secured session failed";
                    break;
            }
        }
        const std::string detail = OpenSslErrors();
        text += " (" + detail + ")";
        // A refusal can also arrive after our side has finished: in TLS 1.3 a client is done
        // before the server has checked its certificate, so the alert comes with a later read.
        if (handshaking || failure == SecureFailure::None) Remember(kind, text);
        return {IoStatus::Failed, 0, 0, text};
    }

    // The first cause wins. A timeout or a closed connection that follows a wrong key must not
    // replace it.
    void Remember(SecureFailure kind, const std::string& text) {
        if (failure != SecureFailure::None) return;
        failure = kind;
        failureText = text;
    }

    // Keeps the keys, the table and the cookie secret alive for the callbacks, even if the creator
    // of the context has let go of it.
    std::shared_ptr<SecureContext> ctx_;
    SSL* ssl_;
    int fd_;
    bool datagram_;
    bool server_;
    SessionNote note_;
};

}  // namespace

SecureContext::SecureContext() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type and can be deleted.
SecureContext::~SecureContext() = default;

// Accepts a pre-shared key, certificates or both. An early return drops c, whose Impl then frees
// the context and wipes the key if it was already read.
Expected<std::shared_ptr<SecureContext>, std::string> SecureContext::ForClient(const ClientSecurity& s, bool datagram) {
    // Held by a shared_ptr from the start, which shared_from_this in Wrap depends on.
    std::shared_ptr<SecureContext> c(new SecureContext());
    Impl& i = *c->impl_;
    i.datagram = datagram;
    i.ctx = SSL_CTX_new(datagram ? DTLS_client_method() : TLS_client_method());
    if (!i.ctx) return Fail("no TLS context: " + OpenSslErrors());
    // Stored before any callback can run. The Impl lives on the heap, so its address stays valid
    // when the SecureContext pointer is handed on.
    SSL_CTX_set_ex_data(i.ctx, ContextIndex(), &i);
    SSL_CTX_set_min_proto_version(i.ctx, datagram ? DTLS1_2_VERSION : TLS1_2_VERSION);
    // One of the two settings is enough to count, so that a half-given pair is reported below
    // instead of being passed over.
    const bool psk = !s.pskIdentity.empty() || !s.pskFile.empty();
    const bool certs = !s.caFile.empty() || !s.certFile.empty();
    if (psk) {
        if (s.pskIdentity.empty()) return Fail(std::string("psk-file needs psk-identity"));
        if (s.pskFile.empty()) return Fail(std::string("psk-identity needs psk-file (a key is only read from a file)"));
        // The same limit that ReadPskTable sets for a server's identities.
        if (s.pskIdentity.size() > 128) return Fail(std::string("psk-identity: at most 128 characters"));
        auto key = ReadKeyFile(s.pskFile);
        if (!key) return Fail(key.error());
        i.identity = s.pskIdentity;
        i.key = std::move(*key);
        SSL_CTX_set_psk_client_callback(i.ctx, ClientPsk);
    }
    if (certs && s.caFile.empty()) return Fail(std::string("a certificate session needs ca=FILE to verify the server"));
    std::string list = psk ? kPskSuites : "";
    if (certs) list += std::string(list.empty() ? "" : ":") + kCertSuites;
    if (SSL_CTX_set_cipher_list(i.ctx, list.c_str()) != 1) return Fail("no usable suite: " + OpenSslErrors());
    // Left out for DTLS, which goes by the 1.2 list above. With a key alone only the SHA-256
    // suites are offered.
    if (!datagram && SSL_CTX_set_ciphersuites(i.ctx, certs ? kTls13Suites : kTls13PskSuites) != 1)
        return Fail("no usable TLS 1.3 suite: " + OpenSslErrors());
    if (certs) {
        if (auto err = LoadCertificates(i.ctx, s.certFile, s.keyFile, s.caFile, false); !err.empty()) return Fail(err);
        i.verifyPeerCert = true;
    } else {
        // With SSL_VERIFY_PEER the callback runs as soon as a certificate is shown; a handshake by
        // pre-shared key shows none. The suite lists cannot ensure this alone, because a TLS 1.3
        // suite does not say how the peer authenticates.
        SSL_CTX_set_verify(i.ctx, SSL_VERIFY_PEER, RefuseCertificate);
    }
    // No session tickets to keep: every session has its own handshake.
    SSL_CTX_set_session_cache_mode(i.ctx, SSL_SESS_CACHE_OFF);
    // Comes last, so that settings refused above leave no key log file behind.
    if (auto err = EnableKeyLog(i, s.keyLogFile); !err.empty()) return Fail(err);
    return c;
}

// Needs keys, a certificate or both, and with a ca also demands certificates from clients that do
// not use a key. As in ForClient, an early return releases what was built so far.
Expected<std::shared_ptr<SecureContext>, std::string> SecureContext::ForServer(const ServerSecurity& s, bool datagram) {
    std::shared_ptr<SecureContext> c(new SecureContext());
    Impl& i = *c->impl_;
    i.datagram = datagram;
    i.server = true;
    i.ctx = SSL_CTX_new(datagram ? DTLS_server_method() : TLS_server_method());
    if (!i.ctx) return Fail("no TLS context: " + OpenSslErrors());
    SSL_CTX_set_ex_data(i.ctx, ContextIndex(), &i);
    SSL_CTX_set_min_proto_version(i.ctx, datagram ? DTLS1_2_VERSION : TLS1_2_VERSION);
    const bool psk = !s.pskFile.empty();
    const bool certs = !s.certFile.empty();
    if (!psk && !certs) return Fail(std::string("neither keys (psk) nor a certificate (cert, key)"));
    if (psk) {
        auto table = ReadPskTable(s.pskFile);
        if (!table) return Fail(table.error());
        i.table = std::move(*table);
        SSL_CTX_set_psk_server_callback(i.ctx, ServerPsk);
    }
    std::string list = psk ? kPskSuites : "";
    if (certs) list += std::string(list.empty() ? "" : ":") + kCertSuites;
    if (SSL_CTX_set_cipher_list(i.ctx, list.c_str()) != 1) return Fail("no usable suite: " + OpenSslErrors());
    if (!datagram && SSL_CTX_set_ciphersuites(i.ctx, certs ? kTls13Suites : kTls13PskSuites) != 1)
        return Fail("no usable TLS 1.3 suite: " + OpenSslErrors());
    // Called even without a certificate, so that a private key given alone is reported.
    if (auto err = LoadCertificates(i.ctx, s.certFile, s.keyFile, s.caFile, true); !err.empty()) return Fail(err);
    if (!s.caFile.empty() && !certs) return Fail(std::string("ca (client certificates) needs the server's cert and key"));
    SSL_CTX_set_session_cache_mode(i.ctx, SSL_SESS_CACHE_OFF);
    // A TLS 1.3 server would otherwise send tickets after each handshake, whatever the cache mode.
    SSL_CTX_set_num_tickets(i.ctx, 0);
    // Only datagrams need the cookie: a TCP connection has already shown that the client receives
    // at its address. The secret is new for each context, so cookies of an earlier one do not
    // verify.
    if (datagram) {
        if (RAND_bytes(i.cookieSecret, sizeof i.cookieSecret) != 1) return Fail("no random bytes: " + OpenSslErrors());
        SSL_CTX_set_cookie_generate_cb(i.ctx, GenerateCookie);
        SSL_CTX_set_cookie_verify_cb(i.ctx, VerifyCookie);
        // Makes the server answer a first ClientHello with a cookie and go on only when the client
        // sends it back.
        SSL_CTX_set_options(i.ctx, SSL_OP_COOKIE_EXCHANGE);
    }
    if (auto err = EnableKeyLog(i, s.keyLogFile); !err.empty()) return Fail(err);
    return c;
}

// Makes the channel without starting the handshake; nullptr means OpenSSL could not create a part
// of it. The descriptor is borrowed and must outlive the channel. host matters only to a client
// that verifies certificates.
std::unique_ptr<Channel> SecureContext::Wrap(int fd, bool server, const std::string& host) {
    Impl& i = *impl_;
    SSL* ssl = SSL_new(i.ctx);
    if (!ssl) return nullptr;
    // The callers append to their output while a write waits, and take
    // partial writes as a socket's.
    SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    // A datagram socket must already be connected to its peer, since the address is read back from
    // the socket.
    if (i.datagram) {
        BIO* bio = BIO_new_dgram(fd, BIO_NOCLOSE);
        if (!bio) {
            SSL_free(ssl);
            return nullptr;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
        BIO_ADDR* addr = BIO_ADDR_new();
        if (addr) {
            if (peer.ss_family == AF_INET) {
                const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
                // The port goes in as it stands in the socket address, in network byte order,
                // which is what BIO_ADDR_rawmake expects.
                BIO_ADDR_rawmake(addr, AF_INET, &in.sin_addr, sizeof in.sin_addr, in.sin_port);
            } else if (peer.ss_family == AF_INET6) {
                const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
                BIO_ADDR_rawmake(addr, AF_INET6, &in6.sin6_addr, sizeof in6.sin6_addr, in6.sin6_port);
            }
            // Tells the BIO that the socket is connected, so it sends without naming an address.
            // It copies the address, which is why ours can be freed next.
            BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, addr);
            BIO_ADDR_free(addr);
        }
        // One BIO serves both directions, and the session now owns it; SSL_free releases it.
        SSL_set_bio(ssl, bio, bio);
    } else {
        BIO* bio = BIO_new(NoSignalSocket());
        if (!bio) {
            SSL_free(ssl);
            return nullptr;
        }
        BIO_set_fd(bio, fd, BIO_NOCLOSE);
        SSL_set_bio(ssl, bio, bio);
    }
    if (server) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
        // The chain check alone would accept any server the authority has signed, so the
        // certificate must also name this host.
        if (i.verifyPeerCert && !host.empty()) {
            X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
            // An address literal is tried first. A name fails to parse as one and leaves an error
            // behind, which is cleared before the name is set. Only names are also sent to the
            // server, as that TLS extension does not carry addresses.
            if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
                ERR_clear_error();
                SSL_set1_host(ssl, host.c_str());
                SSL_set_tlsext_host_name(ssl, host.c_str());
            }
        }
    }
    return std::make_unique<TlsChannel>(shared_from_this(), ssl, fd, i.datagram, server);
}

// For a caller whose own time limit ran out; OpenSSL reports no error then. Does nothing for a
// channel that is not secured.
void HandshakeStalled(Channel& ch) {
    if (auto* t = dynamic_cast<TlsChannel*>(&ch)) t->Stalled();
}

// None stands both for a channel without a recorded failure and for one that is not secured.
SecureFailure HandshakeFailure(const Channel& ch) {
    auto* t = dynamic_cast<const TlsChannel*>(&ch);
    return t ? t->failure : SecureFailure::None;
}

std::string HandshakeFailureText(const Channel& ch) {
    auto* t = dynamic_cast<const TlsChannel*>(&ch);
    return t ? t->failureText : std::string();
}

}  // namespace kvx::hart
