/*
 * Converts and compares Variants by automation rules. Both 16-bit helpers go through toNumber(),
 * so its treatment of each subtype decides what they accept.
 */
#include "host/variant.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace kvx::host {

// Empty and text are not numeric here, although toNumber() can convert them.
bool Variant::isNumeric() const {
    switch (type()) {
        case Type::UI1:
        case Type::I2:
        case Type::I4:
        case Type::R8:
        case Type::Bool:
            return true;
        default:
            return false;
    }
}

namespace {

// Parses a text the way an automation client converts it to a number:
// optional blanks around a decimal number. Nothing else counts.
bool ParseNumber(const std::u16string& text, double& out) {
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t c : text) {
        if (c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    std::size_t begin = narrow.find_first_not_of(' ');
    std::size_t end = narrow.find_last_not_of(' ');
    if (begin == std::string::npos) return false;
    std::string core = narrow.substr(begin, end - begin + 1);
    for (char c : core) {
        // strtod() would also accept "inf", "nan" and hexadecimal numbers; this filter rejects
        // them first.
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' ||
              c == 'E')) {
            return false;
        }
    }
    char* stop = nullptr;
    double value = std::strtod(core.c_str(), &stop);
    // The whole text must be used up, so "1-2" fails.
    if (stop != core.c_str() + core.size()) return false;
    // Catches overflow, such as "1e999".
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

bool Variant::toNumber(double& out) const {
    switch (type()) {
        case Type::Empty: out = 0; return true;
        case Type::UI1: out = asUI1(); return true;
        case Type::I2: out = asI2(); return true;
        case Type::I4: out = asI4(); return true;
        case Type::R8: out = asR8(); return true;
        case Type::Bool: out = asBool() ? -1 : 0; return true;
        case Type::Str: return ParseNumber(asText(), out);
        default: return false;
    }
}

// I2 1 and I4 1 are unequal, and objects are equal only if they are the same pointer.
bool operator==(const Variant& a, const Variant& b) { return a.data_ == b.data_; }

bool equalsConstant(const Variant& v, std::int16_t constant) {
    double value = 0;
    if (!v.toNumber(value)) return false;
    return value == static_cast<double>(constant);
}

bool toInt16(const Variant& v, std::int16_t& out) {
    double value = 0;
    // A double can hold NaN, which would pass both range comparisons below.
    if (!v.toNumber(value) || std::isnan(value)) return false;
    // 2.5 becomes 2 and 3.5 becomes 4.
    double rounded = std::nearbyint(value);  // round half to even, as automation conversions do
    // Checked after rounding: 32767.4 fits, while 32767.5 becomes 32768 and fails, leaving `out`
    // untouched.
    if (rounded < std::numeric_limits<std::int16_t>::min() || rounded > std::numeric_limits<std::int16_t>::max()) {
        return false;
    }
    out = static_cast<std::int16_t>(rounded);
    return true;
}

}  // namespace kvx::host
