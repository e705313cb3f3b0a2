// Fuzz target: the HART decoders over any bytes. The first byte chooses how
// the rest is cut into pieces for the stream decoders (as a line or a TCP
// connection delivers it); the rest is the bytes, given to every decoder:
// one frame, a frame at the start of a buffer, a frame after preambles, the
// receiver that hunts a modem line for frames, one HART-IP message, its
// header, the bodies and the TCP stream splitter.
//
// Checks, for any bytes (besides the sanitizers'):
//   - no decoder throws;
//   - what a decoder accepts encodes back to exactly the bytes it took (a
//     frame, a HART-IP message), and a frame at the start of a buffer is the
//     frame those bytes decode to on their own;
//   - a reply frame carries its two status bytes;
//   - the frame receiver finds the same frames however the line cuts the
//     bytes into pieces, and each is a frame the bytes hold;
//   - the TCP stream splitter yields the same messages however the stream is
//     cut, each of the size its header states, the ones SplitStream finds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "fuzz/targets.hpp"
#include "hart/frame.hpp"
#include "hart/hartip.hpp"

namespace kvx::fuzz {

namespace {

namespace hart = kvx::hart;
using Span = std::span<const std::uint8_t>;

[[noreturn]] void Broken(const std::string& what, Span bytes) {
    std::fprintf(stderr, "kvx fuzz: %s\n  bytes: %s\n", what.c_str(), hart::HexBytes(bytes).c_str());
    std::abort();
}

bool Holds(Span haystack, const hart::Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The pieces a line or a connection delivers: sizes from 1 to 64, chosen by seed.
std::vector<Span> Pieces(Span bytes, std::uint8_t seed) {
    std::vector<Span> pieces;
    std::uint32_t state = seed * 2654435761u + 1u;
    for (std::size_t at = 0; at < bytes.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t size = std::min<std::size_t>(1 + (state >> 16) % 64, bytes.size() - at);
        pieces.push_back(bytes.subspan(at, size));
        at += size;
    }
    return pieces;
}

void CheckFrame(const hart::Frame& frame, Span took, const char* what) {
    if ((frame.type == hart::FrameType::Ack || frame.type == hart::FrameType::Back) && frame.data.size() < 2) {
        Broken(std::string(what) + ": a reply without its status bytes was accepted", took);
    }
    hart::Bytes again;
    try {
        again = hart::Encode(frame, 0);
    } catch (const std::exception& e) {
        Broken(std::string(what) + ": an accepted frame cannot be encoded: " + e.what(), took);
    }
    if (!std::equal(again.begin(), again.end(), took.begin(), took.end())) {
        Broken(std::string(what) + ": the frame encodes to other bytes: " + hart::HexBytes(again), took);
    }
    (void)hart::Describe(frame);
    if (frame.type != hart::FrameType::Stx) {
        (void)hart::ParseReplyStatus(frame.data);
        (void)hart::ReplyPayload(frame);
    }
    (void)hart::IdentityFromCommand0(frame);
}

void Frames(Span bytes, std::uint8_t seed) {
    if (auto one = hart::DecodeFrame(bytes)) CheckFrame(*one, bytes, "DecodeFrame");
    if (auto prefix = hart::DecodeFramePrefix(bytes)) {
        if (prefix->size > bytes.size()) Broken("DecodeFramePrefix took more bytes than there are", bytes);
        const Span took = bytes.first(prefix->size);
        CheckFrame(prefix->frame, took, "DecodeFramePrefix");
        auto alone = hart::DecodeFrame(took);
        if (!alone || !(*alone == prefix->frame)) {
            Broken("the frame at the start of the bytes does not decode the same on its own", bytes);
        }
    }
    const Span stripped = hart::StripPreambles(bytes);
    if (auto after = hart::DecodeFrame(stripped)) CheckFrame(*after, stripped, "DecodeFrame after preambles");

    // The receiver: whole, and in pieces.
    const auto whole = hart::ExtractFrames(bytes);
    hart::FrameReceiver receiver;
    std::vector<hart::Frame> pieced;
    for (Span piece : Pieces(bytes, seed)) {
        receiver.Feed(piece);
        while (auto frame = receiver.Next()) pieced.push_back(std::move(*frame));
    }
    if (pieced != whole) {
        Broken("the receiver found " + std::to_string(pieced.size()) + " frames in pieces, " +
                   std::to_string(whole.size()) + " in one",
               bytes);
    }
    if (receiver.FramesReceived() != pieced.size()) Broken("the receiver miscounts the frames it received", bytes);
    for (const auto& frame : whole) {
        hart::Bytes encoded;
        try {
            encoded = hart::Encode(frame, 0);
        } catch (const std::exception& e) {
            Broken(std::string("a received frame cannot be encoded: ") + e.what(), bytes);
        }
        if (!Holds(bytes, encoded)) Broken("the receiver found a frame the bytes do not hold: " + hart::Describe(frame), bytes);
    }
}

void Messages(Span bytes, std::uint8_t seed) {
    namespace ip = hart::ip;
    if (auto header = ip::DecodeHeader(bytes)) {
        if (header->byteCount < ip::kHeaderSize || header->byteCount > ip::kMaxMessageSize) {
            Broken("a header with byte count " + std::to_string(header->byteCount) + " was accepted", bytes);
        }
        (void)ip::Describe(*header);
    }
    if (auto message = ip::DecodeMessage(bytes)) {
        hart::Bytes again;
        try {
            again = ip::Encode(*message);
        } catch (const std::exception& e) {
            Broken(std::string("an accepted message cannot be encoded: ") + e.what(), bytes);
        }
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
            Broken("the message encodes to other bytes: " + hart::HexBytes(again), bytes);
        }
        if (auto initiate = ip::DecodeSessionInitiate(message->body)) {
            (void)ip::EncodeSessionInitiate(*initiate);
        }
        if (auto frame = ip::DecodePduFrame(*message)) CheckFrame(*frame, message->body, "DecodePduFrame");
    }

    // The stream: split at once, and fed in pieces.
    const auto split = ip::SplitStream(bytes);
    std::size_t total = 0;
    for (Span m : split.messages) {
        auto header = ip::DecodeHeader(m);
        if (!header || header->byteCount != m.size()) Broken("SplitStream cut a message not at its byte count", bytes);
        if (m.data() != bytes.data() + total) Broken("SplitStream's messages do not follow each other", bytes);
        total += m.size();
    }
    if (total != split.consumed || split.consumed > bytes.size()) Broken("SplitStream miscounts what it consumed", bytes);

    ip::StreamSplitter splitter;
    std::vector<hart::Bytes> fed;
    for (Span piece : Pieces(bytes, seed)) {
        const bool going = splitter.Feed(piece);
        for (auto& m : splitter.Take()) fed.push_back(std::move(m));
        if (!going) break;
    }
    if (fed.size() != split.messages.size()) {
        Broken("the splitter yields " + std::to_string(fed.size()) + " messages fed in pieces, SplitStream " +
                   std::to_string(split.messages.size()),
               bytes);
    }
    for (std::size_t i = 0; i < fed.size(); ++i) {
        if (!std::equal(fed[i].begin(), fed[i].end(), split.messages[i].begin(), split.messages[i].end())) {
            Broken("message " + std::to_string(i) + " differs between the splitter and SplitStream", bytes);
        }
    }
    if (splitter.Failed() != split.failed) Broken("the splitter and SplitStream disagree on a bad byte count", bytes);
    if (!splitter.Failed() && splitter.Pending() != bytes.size() - split.consumed) {
        Broken("the splitter holds other bytes than SplitStream leaves", bytes);
    }
}

}  // namespace

int FuzzDecoders(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    const Span bytes(data + 1, size - 1);
    try {
        Frames(bytes, seed);
        Messages(bytes, seed);
    } catch (const std::exception& e) {
        Broken(std::string("a decoder threw: ") + e.what(), bytes);
    }
    return 0;
}

}  // namespace kvx::fuzz
