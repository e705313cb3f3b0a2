/*
 * Shifts byte, 16-bit and 32-bit automation values and tests doubles for infinity or NaN. LShift
 * and RShift turn the signed count into a direction and a magnitude; Left and Right then work on
 * unsigned bit patterns and convert back to the input's type.
 */
#include "support/binary_shift.hpp"

#include <cstring>

namespace kvx::support {

namespace {

using host::Variant;

[[noreturn]] void WrongType(const char16_t* source) {
    throw host::HostError(host::kErrInvalidArg, source, u"wrong data type");
}

// Magnitude of a negative count without overflow for the most negative value.
std::uint32_t Magnitude(std::int32_t count) { return 0u - static_cast<std::uint32_t>(count); }

Variant Right(const Variant& value, std::uint32_t count);

Variant Left(const Variant& value, std::uint32_t count) {
    // Comes before the type check, so a zero count returns a value of any type unchanged.
    if (count == 0) return value;
    switch (value.type()) {
        case Variant::Type::UI1:
            // Counts of the full width or more give zero and must be caught first: shifting a
            // 32-bit operand by 32 or more is undefined in C++.
            if (count >= 8) return Variant::ui1(0);
            return Variant::ui1(static_cast<std::uint8_t>((static_cast<std::uint32_t>(value.asUI1()) << count) & 255u));
        case Variant::Type::I2: {
            if (count >= 16) return Variant::i2(0);
            const auto bits = static_cast<std::uint16_t>(value.asI2());
            // The bit at top lands in the sign bit and is moved separately; higher bits drop out.
            // For 0x4001 and count 1, top is 14, kept is 1, result becomes 2, then 0x8002, which
            // is -32766.
            const std::uint32_t top = 15 - count;
            std::uint32_t kept = bits & ((1u << top) - 1u);
            std::uint32_t result = kept << count;
            if (bits & (1u << top)) result |= 0x8000u;
            return Variant::i2(static_cast<std::int16_t>(static_cast<std::uint16_t>(result)));
        }
        case Variant::Type::I4: {
            if (count >= 32) return Variant::i4(0);
            const auto bits = static_cast<std::uint32_t>(value.asI4());
            // Same scheme with 32 bits: 1 shifted by 31 has top 0 and kept 0, and ends as
            // 0x80000000, the most negative value.
            const std::uint32_t top = 31 - count;
            std::uint32_t kept = bits & ((1u << top) - 1u);
            std::uint32_t result = kept << count;
            if (bits & (1u << top)) result |= 0x80000000u;
            return Variant::i4(static_cast<std::int32_t>(result));
        }
        default:
            WrongType(u"BinaryShift.LShift");
    }
}

Variant Right(const Variant& value, std::uint32_t count) {
    if (count == 0) return value;
    switch (value.type()) {
        case Variant::Type::UI1:
            if (count >= 8) return Variant::ui1(0);
            return Variant::ui1(static_cast<std::uint8_t>(value.asUI1() >> count));
        case Variant::Type::I2: {
            if (count >= 16) return Variant::i2(0);
            // Going through the unsigned type fills with zeros instead of the sign: -1 shifted by
            // 4 gives 0x0FFF, or 4095.
            const auto bits = static_cast<std::uint16_t>(value.asI2());
            return Variant::i2(static_cast<std::int16_t>(static_cast<std::uint16_t>(bits >> count)));
        }
        case Variant::Type::I4: {
            if (count >= 32) return Variant::i4(0);
            const auto bits = static_cast<std::uint32_t>(value.asI4());
            return Variant::i4(static_cast<std::int32_t>(bits >> count));
        }
        default:
            WrongType(u"BinaryShift.RShift");
    }
}

}  // namespace

// A negative count shifts the other way; the type check of the other
// direction then names that direction as the source.
Variant LShift(const Variant& value, std::int32_t count) {
    // The most negative count becomes 0x80000000, which is beyond every width, so supported types
    // give zero.
    return count < 0 ? Right(value, Magnitude(count)) : Left(value, static_cast<std::uint32_t>(count));
}

Variant RShift(const Variant& value, std::int32_t count) {
    return count < 0 ? Left(value, Magnitude(count)) : Right(value, static_cast<std::uint32_t>(count));
}

bool IsNotFinite(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // The exponent bits are all ones just for infinities and NaNs; the mask drops the sign. 1.0
    // has 0x3FF00000 here and infinity 0x7FF00000.
    const auto upper = static_cast<std::uint32_t>(bits >> 32);
    return (upper & 0x7FF00000u) == 0x7FF00000u;
}

}  // namespace kvx::support
