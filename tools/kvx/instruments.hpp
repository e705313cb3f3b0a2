// Several instruments in one run, as the tool shows them: the exit status
// of what ended the work on one, the summary table, the overall status. The
// work itself is the session's (session/fleet.hpp).
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "app.hpp"
#include "session/fleet.hpp"

namespace kvx::tool {

using InstrumentOutcome = session::Outcome;
using session::kDefaultJobs;

// The exit status and one-line message of an exception, as the tool reports
// it for one instrument.
int StatusOf(std::exception_ptr error, std::string& message);

// The summary: one row per instrument (a table, or JSON with --json).
void PrintSummary(const std::vector<InstrumentOutcome>& outcomes, bool asJson);

// 0 when every instrument succeeded (diff: 1 when one of them differs);
// otherwise the status of the first that failed (in the order given).
int OverallStatus(const std::vector<InstrumentOutcome>& outcomes);

}  // namespace kvx::tool
