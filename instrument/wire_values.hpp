// Small helpers that the codec and the simulated instrument share.
#pragma once

#include <cmath>

#include "instrument/codec.hpp"

namespace kvx::instrument::wire {

[[noreturn]] inline void Fail(const Text& description) {
    throw host::HostError(host::kErrFail, u"SimulatedInstrument", description);
}

// The number a host value stands for; 0 for empty, non-numbers and
// non-finite values.
inline double Number(const Variant& value) {
    double number = 0;
    if (!value.toNumber(number) || !std::isfinite(number)) return 0;
    return number;
}

inline bool IsArithmetic(std::int32_t code) {
    using namespace type_code;
    return code == kFloat || code == kInteger || code == kUnsigned;
}

}  // namespace kvx::instrument::wire
