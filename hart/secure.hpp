// Secured HART-IP (version 2): TLS over TCP, DTLS over UDP, by pre-shared
// key or certificates, through OpenSSL. A SecureContext holds what one side
// is provisioned with; Wrap() puts a channel (hart/channel.hpp) over a
// connected socket whose plain-text session initiate has been answered.
//
// Key files hold the key as hexadecimal text: the bytes it spells are the
// bytes the handshake uses (at least 16). A file that group or others may
// read is refused, as is a key given anywhere but in a file. Keys are never
// logged: failures name the file, never its content.
//
// For diagnostics only, a context can write the session secrets of every
// handshake to a key log (the NSS key log format that tshark and Wireshark
// read to decrypt a capture): `keyLogFile` in the security settings, empty
// (off) unless the person asks for it. The log is secret material: whoever
// holds it and a capture reads the sessions. It is created readable by its
// owner alone and appended to; an existing log that others may read is
// refused.
//
// Suites: TLS 1.2 and DTLS 1.2 with PSK-AES128-GCM-SHA256,
// PSK-AES128-CBC-SHA256 and PSK-AES128-CCM; TLS 1.3 with the same key
// (TLS_AES_128_GCM_SHA256, TLS_AES_128_CCM_SHA256) when the peer offers it;
// with certificates, the ECDHE suites of TLS 1.2 and those of TLS 1.3.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "hart/channel.hpp"
#include "hart/frame.hpp"
#include "hart/result.hpp"

namespace kvx::hart {

// Why a secured session could not be set up, for the one line a person sees.
enum class SecureFailure : std::uint8_t {
    None,
    Refused,      // the peer refused the handshake (unknown identity, no suite in common, no certificate)
    WrongKey,     // the keys differ: the peer could not verify ours, or we its
    Certificate,  // the peer's certificate cannot be verified (expired, unknown issuer, wrong name)
    Closed,       // the peer closed the connection during the handshake
    TimedOut,     // the handshake did not complete in time
    Other,
};

// A file that holds a secret: refused when group or others may read or
// write it. nullopt when it is private.
std::optional<std::string> CheckPrivateFile(const std::string& path);
// Opens (creates with mode 0600, or appends to) a key log; refused when the
// file exists and group or others may read or write it. The descriptor is
// the caller's to close.
Expected<int, std::string> OpenKeyLog(const std::string& path);
// A key file: hexadecimal text (white space ignored), at least 16 bytes.
Expected<Bytes, std::string> ReadKeyFile(const std::string& path);
// A server's key table: one "IDENTITY:HEXKEY" a line; blank lines and lines
// starting with '#' are skipped. Identities are 1-128 printable characters
// without ':'; each appears once.
Expected<std::map<std::string, Bytes>, std::string> ReadPskTable(const std::string& path);

struct ClientSecurity {
    std::string pskIdentity;
    std::string pskFile;   // ReadKeyFile
    std::string caFile;    // the server's certificate is verified against it
    std::string certFile;  // our certificate (optional)
    std::string keyFile;   // its private key
    std::string keyLogFile;  // session secrets for a capture's decryption (diagnostics; off when empty)
    bool Configured() const { return !pskIdentity.empty() || !pskFile.empty() || !caFile.empty() || !certFile.empty(); }
};

struct ServerSecurity {
    std::string pskFile;   // ReadPskTable
    std::string certFile;  // the server's certificate (chain)
    std::string keyFile;   // its private key
    std::string caFile;    // when given, clients must show a certificate it verifies
    std::string keyLogFile;  // session secrets for a capture's decryption (diagnostics; off when empty)
    bool Configured() const { return !pskFile.empty() || !certFile.empty(); }
};

class SecureContext : public std::enable_shared_from_this<SecureContext> {
public:
    struct Impl;
    // `datagram`: DTLS instead of TLS.
    static Expected<std::shared_ptr<SecureContext>, std::string> ForClient(const ClientSecurity& s, bool datagram);
    static Expected<std::shared_ptr<SecureContext>, std::string> ForServer(const ServerSecurity& s, bool datagram);
    ~SecureContext();

    // A channel over the connected socket `fd` (not owned). `host`: the name
    // or address the client verifies the server's certificate against.
    std::unique_ptr<Channel> Wrap(int fd, bool server, const std::string& host = {});

    Impl& impl() { return *impl_; }

private:
    SecureContext();
    std::unique_ptr<Impl> impl_;
};

// The failure of the last handshake on a channel from Wrap(), and a sentence
// naming it (nothing of any key).
SecureFailure HandshakeFailure(const Channel& ch);
// Records that a handshake got no further in time, and what that most
// likely means.
void HandshakeStalled(Channel& ch);
std::string HandshakeFailureText(const Channel& ch);

}  // namespace kvx::hart
