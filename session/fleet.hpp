// Several instruments in one run: the addresses of an instrument list, the
// work on each in its own thread with its own host session, and the name of
// each instrument's result file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "session/errors.hpp"
#include "session/paramset.hpp"

namespace kvx::session {

// Instruments worked on at once when no other number is given.
inline constexpr unsigned kDefaultJobs = 4;

// What became of one instrument.
struct Outcome {
    std::string device;               // the address as given
    std::string tag;                  // from the instrument, when it was read
    std::int64_t deviceId = -1;       // -1: not known
    int status = 0;                   // 0 succeeded; otherwise as the caller's classifier says
    std::string result;               // for people: "uploaded", "equal", "3 values differ", the error
    std::size_t commands = 0;         // value commands sent (identity ones not counted)
    std::size_t leastCommands = 0;
    double seconds = 0;
    std::string file;                 // the result file written, if any
    bool differs = false;             // the instrument's set differs from the one compared
};

// The status (not 0) and one-line message of an exception that ended the
// work on one instrument.
using Classify = std::function<int(std::exception_ptr error, std::string& message)>;
// Called after each instrument, from the thread that finished it, one call
// at a time.
using Done = std::function<void(std::size_t done, std::size_t total)>;

// The addresses of an instrument list file: one a line, blank lines and #
// comments skipped, blanks around an address dropped. Throws BadRequest.
std::vector<std::string> ReadDeviceList(const std::string& path);

// Runs `work` on every device, at most `jobs` at once, each on a thread of
// its own (the reference host and the component keep their state per
// thread). An exception of `work` becomes a failed outcome (`classify` gives
// its status); the others go on. Outcomes are in the order of `devices`.
std::vector<Outcome> OnEach(const std::vector<std::string>& devices, unsigned jobs,
                            const std::function<Outcome(const std::string& device)>& work, const Classify& classify,
                            const Done& done = {});

// A file name for an instrument's result: its tag (characters a file name
// may hold; "untagged" when empty) and its device id in hex, as a HART
// host shows it; "-2", "-3"... when the name is already taken.
std::string ResultName(const std::string& folder, const std::string& tag, std::int64_t deviceId, const std::string& suffix,
                       std::vector<std::string>& taken);

// Every instrument uploaded by `upload` (a session of its own each), its
// identity and command counts kept in its outcome and its result file named
// in `folder` with `suffix`; then `finish` writes that file and says the
// result in the outcome.
std::vector<Outcome> UploadEach(const std::vector<std::string>& devices, unsigned jobs, const std::string& folder,
                                const std::string& suffix, const std::function<UploadResult(const std::string& device)>& upload,
                                const std::function<void(const UploadResult& uploaded, Outcome& out)>& finish,
                                const Classify& classify, const Done& done = {});

}  // namespace kvx::session
