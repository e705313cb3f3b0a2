// Several instruments in one run: the addresses from --device and
// --devices FILE, the work on each in its own thread with its own host
// session, and the summary table at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app.hpp"

namespace kvx::tool {

// Instruments worked on at once when -j is not given.
inline constexpr unsigned kDefaultJobs = 4;

// What became of one instrument.
struct InstrumentOutcome {
    std::string device;               // the address as given
    std::string tag;                  // from the instrument, when it was read
    std::int64_t deviceId = -1;       // -1: not known
    int status = exit_status::kOk;    // as a run on this instrument alone would exit
    std::string result;               // for people: "uploaded", "equal", "3 values differ", the error
    std::size_t commands = 0;         // value commands sent (identity ones not counted)
    std::size_t leastCommands = 0;
    double seconds = 0;
    std::string file;                 // the result file written, if any
    bool differs = false;             // diff: the instrument's set differs from the file
};

// The addresses of --devices FILE: one a line, blank lines and # comments
// skipped, blanks around an address dropped. Throws UsageError.
std::vector<std::string> ReadDeviceList(const std::string& path);

// The exit status and one-line message of an exception, as the tool reports
// it for one instrument.
int StatusOf(std::exception_ptr error, std::string& message);

// Runs `work` on every device, at most `jobs` at once, each on a thread of
// its own (the reference host and the component keep their state per
// thread). An exception of `work` becomes a failed outcome; the others go on.
// `done` (may be empty) is called after each instrument, from the thread
// that finished it, one call at a time.
std::vector<InstrumentOutcome> OnEach(const std::vector<std::string>& devices, unsigned jobs,
                                      const std::function<InstrumentOutcome(const std::string& device)>& work,
                                      const std::function<void(std::size_t done, std::size_t total)>& done = {});

// A file name for an instrument's result: its tag (characters a file name
// may hold; "untagged" when empty) and its device id in hex, as a HART
// host shows it; "-2", "-3"... when the name is already taken.
std::string ResultName(const std::string& folder, const std::string& tag, std::int64_t deviceId, const std::string& suffix,
                       std::vector<std::string>& taken);

// The summary: one row per instrument (a table, or JSON with --json).
void PrintSummary(const std::vector<InstrumentOutcome>& outcomes, bool asJson);

// 0 when every instrument succeeded (diff: 1 when one of them differs);
// otherwise the status of the first that failed (in the order given).
int OverallStatus(const std::vector<InstrumentOutcome>& outcomes);

}  // namespace kvx::tool
