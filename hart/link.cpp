/*
 * Turns the text of a device address into an open link and runs the request and retry rules that
 * links share. ParseDeviceAddress checks the text, TimingOf lays the address's timeout and retries
 * over the defaults of its kind, and OpenLink hands the result to a HART-IP or serial link. A
 * request is first normalised by PrepareRequest, then TransactWithRetries calls the link's own
 * attempt function until a usable reply or a final failure comes back. InProcessLink shows the
 * whole path in small, with a callback in place of a wire. Failures travel as LinkFailure values,
 * and ToString makes them readable.
 */
#include "hart/link.hpp"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "hart/hartip.hpp"
#include "hart/hartip_link.hpp"
#include "hart/serial_link.hpp"

namespace kvx::hart {

// The views point at string literals, so they stay valid after the call. With no default label a
// compiler can warn when a new LinkError has no text here; the return after the switch serves
// values outside the enumeration.
std::string_view ToString(LinkError e) {
    switch (e) {
        case LinkError::Timeout: return "no reply";
        case LinkError::BadCheckByte: return "reply with a bad check byte";
        case LinkError::CommunicationError: return "communication error";
        case LinkError::Busy: return "instrument busy";
        case LinkError::Closed: return "closed";
        case LinkError::Refused: return "refused";
        case LinkError::PortVanished: return "port vanished";
        case LinkError::BadRequest: return "bad request";
        case LinkError::Protocol: return "protocol error";
        case LinkError::Security: return "secured session failed";
    }
    return "unknown link error";
}

// Detail, attempts and waiting time appear only when they say something: a single attempt is not
// counted out loud. A Timeout with an empty detail, 3 attempts and 12000 ms reads "no reply (3
// attempts, 12.0 s waited)"; with 1 attempt and 305 ms it reads "no reply (0.3 s waited)".
std::string ToString(const LinkFailure& f) {
    std::string s(ToString(f.code));
    if (!f.detail.empty()) s += ": " + f.detail;
    std::string waited;
    if (f.waited.count() > 0) {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f s waited", static_cast<double>(f.waited.count()) / 1000.0);
        waited = b;
    }
    if (f.attempts > 1) s += " (" + std::to_string(f.attempts) + " attempts" + (waited.empty() ? "" : ", " + waited) + ")";
    else if (!waited.empty()) s += " (" + waited + ")";
    return s;
}

// Builds the frame and passes it to the virtual Transact, so each kind of link gets this form
// without writing it. A derived class that overrides the other overload hides this one unless it
// says `using Link::Transact`.
Expected<Frame, LinkFailure> Link::Transact(const Address& to, std::uint8_t command,
                                            std::span<const std::uint8_t> data) {
    Frame f;
    f.type = FrameType::Stx;
    f.address = to;
    f.command = command;
    f.data.assign(data.begin(), data.end());
    return Transact(f);
}

// Works on a copy, so the caller's frame keeps its type and address bits. Encode runs only as a
// check and its bytes are dropped: the std::invalid_argument it throws becomes BadRequest here,
// before anything is sent, which is why attempts is 0.
Expected<Frame, LinkFailure> PrepareRequest(const Frame& request, bool primaryMaster) {
    Frame f = request;
    f.type = FrameType::Stx;
    f.address.primaryMaster = primaryMaster;
    f.address.burstMode = false;
    try {
        (void)Encode(f, 0);
    } catch (const std::invalid_argument& e) {
        return Fail(LinkFailure{LinkError::BadRequest, e.what(), 0, 0});
    }
    return f;
}

// The tests go from frame type to device, and one mismatch is enough to refuse. The master bit
// matters because two masters can share a loop, and a reply to the other one must not be taken as
// ours.
bool AnswersRequest(const Frame& request, const Frame& reply) {
    if (reply.type != FrameType::Ack) return false;
    if (reply.command != request.command) return false;
    if (reply.address.primaryMaster != request.address.primaryMaster) return false;
    // A broadcast names no single device, so there is no address to compare; a reply in the long
    // address form is accepted from whichever device sent it.
    if (request.address.IsBroadcast()) return reply.address.isLong;
    return reply.address.SameDevice(request.address);
}

namespace {
// Errors that a repeat may cure. Those left out, such as Closed, Refused or PortVanished, end the
// loop in TransactWithRetries at the first occurrence.
bool Retryable(LinkError e) {
    return e == LinkError::Timeout || e == LinkError::BadCheckByte || e == LinkError::CommunicationError ||
           e == LinkError::Busy;
}
}  // namespace

// `last` holds the most recent failure only, so after mixed failures the caller sees how the final
// attempt ended. The attempt function need not fill in attempts or waited, since both are set here
// before a failure leaves.
Expected<Frame, LinkFailure> TransactWithRetries(
    const Frame& request, const RetryPolicy& policy,
    const std::function<Expected<Frame, LinkFailure>(const Frame& request)>& attempt) {
    LinkFailure last;
    int attempts = 0;
    const auto start = std::chrono::steady_clock::now();
    auto waited = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    // A negative retry count is treated as 0, so at least one attempt is made; retries = 2 gives 3
    // attempts.
    const int total = 1 + (policy.retries < 0 ? 0 : policy.retries);
    for (int i = 0; i < total; ++i) {
        // The pause sits at the top of the loop, so it comes only between a busy reply and its
        // repeat, not after the final attempt. Other failures are repeated at once.
        if (i > 0 && last.code == LinkError::Busy && policy.busyDelay.count() > 0)
            std::this_thread::sleep_for(policy.busyDelay);
        ++attempts;
        auto r = attempt(request);
        if (!r) {
            last = std::move(r.error());
            if (Retryable(last.code)) continue;
            last.attempts = attempts;
            // Only a Timeout reports waiting time, measured from the first attempt and so
            // including busy pauses and earlier failures of another kind.
            if (last.code == LinkError::Timeout) last.waited = waited();
            return Fail(std::move(last));
        }
        // A reply too short for its status cannot be judged, and it ends the transaction without a
        // repeat because Protocol is not retryable.
        auto st = ParseReplyStatus(r->data);
        if (!st) {
            last = LinkFailure{LinkError::Protocol, "reply without status bytes", 0, attempts};
            return Fail(std::move(last));
        }
        // This test must come before the response code: in HART the same first status byte carries
        // either communication error flags or a response code, so flags could otherwise be read as
        // a code.
        if (st->communicationError) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "the instrument received a damaged request (summary 0x%02X)",
                          static_cast<unsigned>(st->commErrorFlags));
            last = LinkFailure{LinkError::CommunicationError, buf, st->commErrorFlags, 0};
            continue;
        }
        if (st->responseCode == response_code::kBusy) {
            last = LinkFailure{LinkError::Busy, "the instrument answered busy (response code 32)", 0, 0};
            continue;
        }
        // Other response codes, errors among them, go back to the caller as a successful
        // transaction.
        return r;
    }
    // Reached only when each attempt ended in a retryable failure.
    last.attempts = attempts;
    if (last.code == LinkError::Timeout) last.waited = waited();
    return Fail(std::move(last));
}

// ---------------------------------------------------------------------------
// InProcessLink

InProcessLink::InProcessLink(DeviceHandler device, RetryPolicy policy, bool primaryMaster)
    : device_(std::move(device)), policy_(policy), primary_(primaryMaster) {}

// The request is prepared once, outside the loop, so repeats send the same frame and an unsendable
// one fails before the device callback is called.
Expected<Frame, LinkFailure> InProcessLink::Transact(const Frame& request) {
    auto req = PrepareRequest(request, primary_);
    if (!req) return Fail(req.error());
    return TransactWithRetries(*req, policy_, [this](const Frame& r) -> Expected<Frame, LinkFailure> {
        // An empty callback behaves like a device that stays silent. Silence and a reply that does
        // not match both count as Timeout and are retried, although no time is spent waiting.
        std::optional<Frame> reply = device_ ? device_(r) : std::nullopt;
        if (!reply || !AnswersRequest(r, *reply)) return Fail(LinkFailure{LinkError::Timeout, "no reply", 0, 0});
        // The reply as it would cross a wire: a frame no wire carries is no reply.
        try {
            // A reply that cannot be encoded makes Encode throw, and one that does not decode
            // again gives an error; both become Protocol, which ends the transaction without
            // retries.
            auto back = DecodeFrame(Encode(*reply, 0));
            if (!back) return Fail(LinkFailure{LinkError::Protocol, std::string(ToString(back.error())), 0, 0});
            return std::move(*back);
        } catch (const std::invalid_argument& e) {
            return Fail(LinkFailure{LinkError::Protocol, e.what(), 0, 0});
        }
    });
}

// ---------------------------------------------------------------------------
// Device addresses

namespace {

// Accepts decimal digits only: from_chars takes no leading space or sign for an unsigned type, and
// the pointer check refuses trailing text. The range is tested before narrowing, so port "65536"
// is refused instead of wrapping to 0. The bounds must not be negative, as they are compared
// unsigned. On failure `out` is left untouched.
template <class T>
bool ParseNumber(std::string_view s, T& out, T lo, T hi) {
    if (s.empty()) return false;
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    if (v < static_cast<unsigned long long>(lo) || v > static_cast<unsigned long long>(hi)) return false;
    out = static_cast<T>(v);
    return true;
}

std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

// Works on views into `text` and copies into the result only what it keeps. The scheme picks the
// kind, the first '?' splits target from options, and the options are then read in whatever order
// they come. Rules that tie options together therefore wait until the loop is done. No escapes are
// decoded, so a serial path cannot contain '?' and an option value cannot contain '&'.
Expected<DeviceAddress, std::string> ParseDeviceAddress(std::string_view text) {
    constexpr std::string_view kIp = "hartip://";
    constexpr std::string_view kSerial = "serial:";
    DeviceAddress a;
    std::string_view rest;
    if (text.starts_with(kIp)) {
        a.kind = DeviceAddress::Kind::HartIp;
        rest = text.substr(kIp.size());
    } else if (text.starts_with(kSerial)) {
        a.kind = DeviceAddress::Kind::Serial;
        rest = text.substr(kSerial.size());
    } else {
        return Fail("device address " + Quote(text) +
                    ": expected hartip://HOST[:PORT][?transport=udp|tcp&poll=N&timeout=MS&retries=N] or "
                    "serial:PATH[?poll=N&preambles=N&rts=0|1&timeout=MS&retries=N]");
    }
    std::string_view query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    if (a.kind == DeviceAddress::Kind::HartIp) {
        std::string_view host = rest;
        std::string_view port;
        // Dropped before the port is split off, so "gw:5095/" gives port "5095" and not "5095/".
        // Only one slash goes; another one left in the host is refused below.
        if (!host.empty() && host.back() == '/') host.remove_suffix(1);
        // Inside brackets colons belong to the host. For "[::1]:5095" the ']' is at index 4, so
        // the host becomes the 3 characters "::1" and what follows must start with ':'.
        if (host.starts_with('[')) {
            auto close = host.find(']');
            if (close == std::string_view::npos) return Fail("device address " + Quote(text) + ": unclosed '[' in the host");
            std::string_view after = host.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return Fail("device address " + Quote(text) + ": expected ':PORT' after ']'");
                port = after.substr(1);
                if (port.empty()) return Fail("device address " + Quote(text) + ": empty port");
            }
            host = host.substr(1, close - 1);
        } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
            // Without brackets a second colon leaves it unclear where the host ends and the port
            // begins, so the text is refused rather than guessed at.
            if (host.find(':', colon + 1) != std::string_view::npos)
                return Fail("device address " + Quote(text) + ": an IPv6 host goes in brackets, as [::1]");
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
            if (port.empty()) return Fail("device address " + Quote(text) + ": empty port");
        }
        // Catches an empty target as well as ":5095" and "[]", where the host vanishes only after
        // the split.
        if (host.empty()) return Fail("device address " + Quote(text) + ": no host");
        if (host.find_first_of("/ @") != std::string_view::npos)
            return Fail("device address " + Quote(text) + ": bad host " + Quote(host));
        a.host = std::string(host);
        // With no port in the text, a.port keeps its default from DeviceAddress.
        if (!port.empty() && !ParseNumber<std::uint16_t>(port, a.port, 1, 65535))
            return Fail("device address " + Quote(text) + ": port " + Quote(port) + " is no number from 1 to 65535");
    } else {
        if (rest.empty()) return Fail("device address " + Quote(text) + ": no serial port path");
        a.path = std::string(rest);
    }

    // These options need flags because their values cannot show whether they were given: "poll=0"
    // looks the same as the default.
    bool seenPoll = false, seenTransport = false, seenPreambles = false, seenRts = false, seenVersion = false;
    bool seenTimeout = false, seenRetries = false;
    while (!query.empty()) {
        auto amp = query.find('&');
        // Without a further '&' amp is npos and substr takes the whole remainder. Empty items are
        // skipped, so a doubled or trailing '&' does no harm.
        std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos)
            return Fail("device address " + Quote(text) + ": option " + Quote(item) + " has no '=VALUE'");
        // Split at the first '=', so a value may itself contain '='.
        std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        auto once = [&](bool& seen) -> bool {
            if (seen) return false;
            seen = true;
            return true;
        };
        if (key == "timeout") {
            if (!once(seenTimeout)) return Fail("device address " + Quote(text) + ": 'timeout' given twice");
            unsigned ms = 0;
            // Parsed into a local first: a.timeout stays unset unless a valid number was given,
            // and TimingOf relies on that to tell an override from the default.
            if (!ParseNumber<unsigned>(value, ms, 1, 60'000))
                return Fail("device address " + Quote(text) + ": timeout " + Quote(value) +
                            " is no number of milliseconds from 1 to 60000");
            a.timeout = std::chrono::milliseconds(ms);
        } else if (key == "retries") {
            if (!once(seenRetries)) return Fail("device address " + Quote(text) + ": 'retries' given twice");
            int n = 0;
            if (!ParseNumber<int>(value, n, 0, 10))
                return Fail("device address " + Quote(text) + ": retries " + Quote(value) + " is no number from 0 to 10");
            a.retries = n;
        } else if (key == "poll") {
            if (!once(seenPoll)) return Fail("device address " + Quote(text) + ": 'poll' given twice");
            if (!ParseNumber<std::uint8_t>(value, a.pollingAddress, 0, 63))
                return Fail("device address " + Quote(text) + ": poll " + Quote(value) + " is no polling address 0-63");
        } else if (key == "transport" && a.kind == DeviceAddress::Kind::HartIp) {
            if (!once(seenTransport)) return Fail("device address " + Quote(text) + ": 'transport' given twice");
            if (value == "udp") a.transport = Transport::Udp;
            else if (value == "tcp") a.transport = Transport::Tcp;
            else return Fail("device address " + Quote(text) + ": transport " + Quote(value) + " is neither udp nor tcp");
        } else if (key == "preambles" && a.kind == DeviceAddress::Kind::Serial) {
            if (!once(seenPreambles)) return Fail("device address " + Quote(text) + ": 'preambles' given twice");
            if (!ParseNumber<std::size_t>(value, a.preambles, kMinPreambles, 20))
                return Fail("device address " + Quote(text) + ": preambles " + Quote(value) + " is no number from 5 to 20");
        } else if (key == "rts" && a.kind == DeviceAddress::Kind::Serial) {
            if (!once(seenRts)) return Fail("device address " + Quote(text) + ": 'rts' given twice");
            if (value == "1") a.rts = true;
            else if (value == "0") a.rts = false;
            else return Fail("device address " + Quote(text) + ": rts " + Quote(value) + " is neither 0 nor 1");
        } else if (key == "version" && a.kind == DeviceAddress::Kind::HartIp) {
            if (!once(seenVersion)) return Fail("device address " + Quote(text) + ": 'version' given twice");
            if (value == "1") a.version = 1;
            else if (value == "2") a.version = 2;
            else return Fail("device address " + Quote(text) + ": version " + Quote(value) + " is neither 1 nor 2");
        } else if (a.kind == DeviceAddress::Kind::HartIp &&
                   (key == "psk-identity" || key == "psk-file" || key == "ca" || key == "cert" || key == "key" ||
                    key == "keylog")) {
            // Six options share one path; "key" is the one left for the final branch. A non-empty
            // field marks the option as already given, which works only because an empty value is
            // refused as well.
            std::string& field = key == "psk-identity" ? a.pskIdentity
                                 : key == "psk-file"   ? a.pskFile
                                 : key == "ca"         ? a.caFile
                                 : key == "cert"       ? a.certFile
                                 : key == "keylog"     ? a.keyLogFile
                                                       : a.keyFile;
            if (!field.empty()) return Fail("device address " + Quote(text) + ": " + Quote(key) + " given twice");
            if (value.empty()) return Fail("device address " + Quote(text) + ": " + Quote(key) + " is empty");
            field = std::string(value);
        } else if (a.kind == DeviceAddress::Kind::HartIp && (key == "psk" || key == "password")) {
            // Never echo the value: it would end up in a terminal's history
            // and in this message.
            return Fail("device address: a key is never given in the address; write it to a file readable by you "
                        "alone and name it with psk-file=FILE");
        } else {
            return Fail("device address " + Quote(text) + ": unknown option " + Quote(key) +
                        (a.kind == DeviceAddress::Kind::HartIp
                             ?  " (hartip: transport, poll, timeout, retries, version, psk-identity, psk-file, ca, cert, key, keylog)"
                             : " (serial: poll, preambles, rts, timeout, retries)"));
        }
    }
    if (a.kind == DeviceAddress::Kind::HartIp) {
        // One member of a group is enough to set these flags, so that a half-given pair is noticed
        // by the checks below. A pre-shared key and certificates may be given together.
        const bool psk = !a.pskIdentity.empty() || !a.pskFile.empty();
        const bool certs = !a.caFile.empty() || !a.certFile.empty() || !a.keyFile.empty();
        if (!a.keyLogFile.empty() && a.version != 2)
            return Fail("device address " + Quote(text) + ": keylog is for version=2 (a plain session has no secrets)");
        // OpenLink passes key material on only for version 2, so without this refusal a plain
        // session would be opened while the address names keys.
        if ((psk || certs) && a.version != 2)
            return Fail("device address " + Quote(text) + ": keys and certificates are for version=2 (secured sessions)");
        if (a.version == 2 && !psk && !certs)
            return Fail("device address " + Quote(text) +
                        ": version=2 needs psk-identity=NAME&psk-file=FILE or ca=FILE (a secured session)");
        if (psk && (a.pskIdentity.empty() || a.pskFile.empty()))
            return Fail("device address " + Quote(text) + ": a pre-shared key needs both psk-identity and psk-file");
        if (certs && a.caFile.empty())
            return Fail("device address " + Quote(text) + ": certificates need ca=FILE to verify the instrument");
        // True when exactly one of the two is set.
        if (a.certFile.empty() != a.keyFile.empty())
            return Fail("device address " + Quote(text) + ": cert=FILE and key=FILE go together");
    }
    return a;
}

std::string ToString(const DeviceAddress& a) {
    std::string s;
    if (a.kind == DeviceAddress::Kind::HartIp) {
        const bool v6 = a.host.find(':') != std::string::npos;
        s = "hartip://" + (v6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port) +
            "?transport=" + (a.transport == Transport::Udp ? "udp" : "tcp");
    } else {
        s = "serial:" + a.path + "?preambles=" + std::to_string(a.preambles) + (a.rts ? "&rts=1" : "");
    }
    s += "&poll=" + std::to_string(a.pollingAddress);
    // Written only when set, so that an address without them keeps following the defaults of its
    // kind when read back.
    if (a.timeout) s += "&timeout=" + std::to_string(a.timeout->count());
    if (a.retries) s += "&retries=" + std::to_string(*a.retries);
    if (a.kind == DeviceAddress::Kind::HartIp && a.version == 2) {
        s += "&version=2";
        // Identity and file are written as a pair, as are cert and key below; an address from the
        // parser has both or neither.
        if (!a.pskIdentity.empty()) s += "&psk-identity=" + a.pskIdentity + "&psk-file=" + a.pskFile;
        if (!a.caFile.empty()) s += "&ca=" + a.caFile;
        if (!a.certFile.empty()) s += "&cert=" + a.certFile + "&key=" + a.keyFile;
        if (!a.keyLogFile.empty()) s += "&keylog=" + a.keyLogFile;
    }
    return s;
}

// busyDelay is not set here, so both kinds keep the one from RetryPolicy. Counting reply waits
// alone, a silent HART-IP device takes 3 attempts of 4 s, 12 s in all, and a serial one 4 of 305
// ms, 1.22 s.
LinkTiming DefaultTiming(DeviceAddress::Kind kind) {
    LinkTiming t;
    if (kind == DeviceAddress::Kind::HartIp) {
        t.replyTimeout = kHartIpReplyTimeout;
        t.retry.retries = kHartIpRetries;
    } else {
        t.replyTimeout = kSerialReplyTimeout;
        t.retry.retries = kSerialRetries;
    }
    return t;
}

// Each value is overridden on its own, by presence and not by size: retries = 0 is a real setting
// and means a single attempt.
LinkTiming TimingOf(const DeviceAddress& address) {
    LinkTiming t = DefaultTiming(address.kind);
    if (address.timeout) t.replyTimeout = *address.timeout;
    if (address.retries) t.retry.retries = *address.retries;
    return t;
}

// A given timing replaces the address's timeout and retries as a whole; the two are not merged.
// The polling address is not used here, so the caller has to put it into the requests it sends.
Expected<std::unique_ptr<Link>, LinkFailure> OpenLink(const DeviceAddress& address, const std::optional<LinkTiming>& given) {
    const LinkTiming timing = given ? *given : TimingOf(address);
    if (address.kind == DeviceAddress::Kind::HartIp) {
        HartIpOptions o;
        o.host = address.host;
        o.port = address.port;
        o.transport = address.transport;
        o.retry = timing.retry;
        // For version 1 the security options stay as constructed, which leaves the link with a
        // plain session.
        if (address.version == 2) {
            o.security.pskIdentity = address.pskIdentity;
            o.security.pskFile = address.pskFile;
            o.security.caFile = address.caFile;
            o.security.certFile = address.certFile;
            o.security.keyFile = address.keyFile;
            o.security.keyLogFile = address.keyLogFile;
        }
        o.replyTimeout = timing.replyTimeout;
        auto l = HartIpLink::Open(o);
        if (!l) return Fail(l.error());
        // Ownership moves to the caller as a Link; its virtual destructor lets deletion through
        // the base reach HartIpLink and close the session.
        return std::unique_ptr<Link>(std::move(*l));
    }
    SerialOptions o;
    o.path = address.path;
    o.preambles = address.preambles;
    o.rts = address.rts;
    o.retry = timing.retry;
    o.replyTimeout = timing.replyTimeout;
    auto l = SerialLink::Open(o);
    if (!l) return Fail(l.error());
    return std::unique_ptr<Link>(std::move(*l));
}

}  // namespace kvx::hart
