// A request to stop the work in progress, made by whoever drives the work:
// the operator's Ctrl-C or the system's SIGTERM or SIGHUP at a terminal, an
// Abort button or a closed page in a browser, a test. The work reads it at
// its next safe point (between two exchanges, never inside one), then stops,
// reports what it did and what it did not, and ends.
#pragma once

#include <atomic>
#include <stdexcept>

namespace kvx::session {

class Cancellation {
public:
    // `signal` is the signal's number when a signal asked (0 otherwise),
    // kept for the exit status; only the first request is kept. Safe in a
    // signal handler.
    void Request(int signal = 0) noexcept;
    bool Requested() const noexcept { return requested_.load(); }
    // The signal of the first request, 0 for none or one without a signal.
    int Signal() const noexcept { return signal_.load(); }
    void Clear() noexcept;

    // Work that nobody can stop.
    static const Cancellation& Never() noexcept;

private:
    std::atomic<bool> requested_{false};
    std::atomic<int> signal_{0};
};

// Work stopped at a safe point by a cancellation before it changed anything
// (an upload, the backup read of a download).
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// Throws Interrupted when a stop was asked for.
inline void StopIfCancelled(const Cancellation& cancel) {
    if (cancel.Requested()) throw Interrupted();
}

}  // namespace kvx::session
