// An interrupt asked for by the operator (Ctrl-C) or the system (SIGTERM,
// SIGHUP): set from a signal handler, read by the work in progress at its
// next safe point (between two exchanges, never inside one), which then
// stops, reports what it did and what it did not, and ends.
#pragma once

#include <stdexcept>

namespace kvx::session {

// `signal` is the signal's number (0 when not known), kept for the exit
// status; only the first request is kept.
void RequestInterrupt(int signal = 0) noexcept;
bool InterruptRequested() noexcept;
// The signal of the first request, 0 for none or an unknown one.
int InterruptSignal() noexcept;
void ClearInterrupt() noexcept;

// Work stopped at a safe point by an interrupt before it changed anything
// (an upload, the backup read of a download).
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Throws Interrupted when an interrupt was asked for.
inline void StopIfInterrupted() {
    if (InterruptRequested()) throw Interrupted();
}

}  // namespace kvx::session
