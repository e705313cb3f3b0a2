// Bit shifts on automation values, with the semantics the device
// description's expressions expect: logical right shift, left shift that
// wraps into the sign bit, the result in the type of the input value.
#pragma once

#include <cstdint>

#include "host/host.hpp"

namespace kvx::support {

// Error raised for a value that is not a byte, 16-bit or 32-bit integer
// (when the count is not 0): code 0x80070057, "wrong data type".
host::Variant LShift(const host::Variant& value, std::int32_t count);
host::Variant RShift(const host::Variant& value, std::int32_t count);

// True for both infinities and every NaN.
bool IsNotFinite(double value);

}  // namespace kvx::support
