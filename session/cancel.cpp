/*
 * Records a stop request in two atomics, storing the signal number before the flag so that code
 * seeing the flag finds the number.
 */
#include "session/cancel.hpp"

namespace kvx::session {

void Cancellation::Request(int signal) noexcept {
    int none = 0;
    if (signal != 0) signal_.compare_exchange_strong(none, signal);
    requested_.store(true);
}

void Cancellation::Clear() noexcept {
    requested_.store(false);
    signal_.store(0);
}

const Cancellation& Cancellation::Never() noexcept {
    static const Cancellation never;
    return never;
}

}  // namespace kvx::session
