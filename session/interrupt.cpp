/*
 * Holds one interrupt request in two atomics; the signal is stored before the flag, so whoever
 * sees the flag set also finds the first nonzero signal.
 */
#include "session/interrupt.hpp"

#include <atomic>

namespace kvx::session {
namespace {
std::atomic<bool> gInterrupt{false};
std::atomic<int> gSignal{0};
}  // namespace

void RequestInterrupt(int signal) noexcept {
    int none = 0;
    if (signal != 0) gSignal.compare_exchange_strong(none, signal);
    gInterrupt.store(true);
}
bool InterruptRequested() noexcept { return gInterrupt.load(); }
int InterruptSignal() noexcept { return gSignal.load(); }
void ClearInterrupt() noexcept {
    gInterrupt.store(false);
    gSignal.store(0);
}

}  // namespace kvx::session
