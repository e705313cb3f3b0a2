// Decoding of a fuzz input into choices, numbers and texts. Every reader
// takes bytes from the front; once the input is used up every reader returns
// its smallest value (0, false, an empty text), so any byte string is a
// valid input and a shorter one only means fewer choices. Shared by the
// libFuzzer binaries (clang) and the regression replay in the test suite
// (g++), so it has no dependency on the fuzzer's own headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace kvx::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Remaining() const { return size_ - position_; }
    bool Empty() const { return position_ >= size_; }

    std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : std::uint8_t{0}; }

    // Any value of an integer type (little-endian bytes; missing ones are 0).
    template <class T>
    T Integral() {
        static_assert(std::is_integral_v<T>);
        std::make_unsigned_t<T> bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bits = static_cast<std::make_unsigned_t<T>>(bits | (static_cast<std::make_unsigned_t<T>>(Byte()) << (8 * i)));
        }
        return static_cast<T>(bits);
    }

    // A value in [low, high]: as few bytes as the width of the range needs.
    template <class T>
    T InRange(T low, T high) {
        static_assert(std::is_integral_v<T>);
        if (high <= low) return low;
        const std::uint64_t range = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
        std::uint64_t bits = 0;
        for (std::uint64_t span = range; span != 0; span >>= 8) bits = (bits << 8) | Byte();
        const std::uint64_t offset = range == std::numeric_limits<std::uint64_t>::max() ? bits : bits % (range + 1);
        return static_cast<T>(static_cast<std::uint64_t>(low) + offset);
    }

    // An index into a table of `count` entries (count > 0).
    std::size_t Pick(std::size_t count) { return InRange<std::size_t>(0, count - 1); }

    bool Bool() { return (Byte() & 1u) != 0; }

    // Any double bit pattern: NaNs, infinities, denormals, huge values.
    double AnyDouble() {
        const auto bits = Integral<std::uint64_t>();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // Bytes up to a backslash that is not doubled, at most maxLength of them
    // (a length-free way to cut texts, so that the fuzzer's mutations of the
    // text do not shift what follows it).
    std::string Text8(std::size_t maxLength) {
        std::string out;
        while (out.size() < maxLength && !Empty()) {
            const char c = static_cast<char>(Byte());
            if (c == '\\') {
                if (Empty()) break;
                if (data_[position_] != '\\') break;
                ++position_;
            }
            out.push_back(c);
        }
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace kvx::fuzz
