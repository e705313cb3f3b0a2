/*
 * Turns the results of a run over several instruments into what the operator and the calling shell
 * see. StatusOf maps a caught exception to an exit status and a message for one instrument. The
 * outcomes gathered for the whole run then go to PrintSummary, which writes them to stdout as a
 * table or as JSON, and to OverallStatus, which reduces them to one exit status. The functions
 * share no state, and both of the latter keep the outcomes in the order given.
 */
#include "instruments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "session/live.hpp"

namespace kvx::tool {

// Rethrows the exception so that the handlers can sort it by type. They are tried from top to
// bottom, so the general std::exception handler must stay below the specific ones, or it would
// take those derived from it. The pointer must not be null, since rethrowing a null one is
// undefined.
int StatusOf(std::exception_ptr error, std::string& message) {
    try {
        std::rethrow_exception(error);
    } catch (const UsageError& e) {
        message = e.what();
        return exit_status::kUsage;
    } catch (const session::WrongInstrument& e) {
        message = e.what();
        return exit_status::kWrongInstrument;
    } catch (const session::LinkFailed& e) {
        message = e.what();
        return exit_status::kNoAnswer;
    } catch (const host::HostError& e) {
        // A link failure can also arrive as a host error with this code; it gets the same status
        // as LinkFailed, so scripts need to test only one.
        if (e.code() == session::kLinkFailureCode) {
            message = refhost::Utf8(e.description());
            return exit_status::kNoAnswer;
        }
        message = e.what();
        return exit_status::kFailure;
    } catch (const std::exception& e) {
        message = e.what();
        return exit_status::kFailure;
    } catch (...) {
        message = "unknown error";
        return exit_status::kFailure;
    }
}

void PrintSummary(const std::vector<InstrumentOutcome>& outcomes, bool asJson) {
    if (asJson) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& r : outcomes) {
            nlohmann::ordered_json j{{"instrument", r.device}, {"ok", r.status == exit_status::kOk}, {"status", r.status},
                                     {"result", r.result}};
            // Both members appear when either is set, so a tagged instrument can carry a negative
            // deviceId here.
            if (!r.tag.empty() || r.deviceId >= 0) {
                j["tag"] = r.tag;
                j["deviceId"] = r.deviceId;
            }
            j["commands"] = r.commands;
            j["leastCommands"] = r.leastCommands;
            // Rounded to milliseconds: 1.23456 becomes 1235 / 1000, written as 1.235.
            j["seconds"] = std::round(r.seconds * 1000) / 1000;
            j["file"] = r.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.file);
            list.push_back(j);
        }
        std::cout << nlohmann::ordered_json{{"instruments", list}}.dump(2) << "\n";
        return;
    }
    // Starts at the length of the heading "instrument" and grows with the longest name up to 48. A
    // longer name is not cut, as pad only adds blanks; its row just shifts to the right.
    std::size_t wide = 10;
    for (const auto& r : outcomes) wide = std::max(wide, r.device.size());
    wide = std::min<std::size_t>(wide, 48);
    auto pad = [](std::string s, std::size_t n) {
        if (s.size() < n) s += std::string(n - s.size(), ' ');
        return s;
    };
    std::cout << pad("instrument", wide) << "  " << pad("tag", 10) << "  " << pad("commands", 8) << "  " << pad("time", 8)
              << "  result\n";
    std::size_t ok = 0;
    for (const auto& r : outcomes) {
        ok += r.status == exit_status::kOk;
        char time[32];
        std::snprintf(time, sizeof time, "%.2f s", r.seconds);
        std::cout << pad(r.device, wide) << "  " << pad(r.tag.empty() ? "-" : r.tag, 10) << "  "
                  << pad(r.commands ? std::to_string(r.commands) : std::string("-"), 8) << "  " << pad(time, 8) << "  "
                  << (r.status == exit_status::kOk ? "" : "FAILED: ") << r.result << (r.file.empty() ? "" : " -> " + r.file)
                  << "\n";
    }
    std::cout << ok << " of " << outcomes.size() << " instruments succeeded\n";
}

// Failures are looked for first, so a failed second instrument decides the status even when the
// first one differs. An empty list gives kOk.
int OverallStatus(const std::vector<InstrumentOutcome>& outcomes) {
    for (const auto& r : outcomes) {
        if (r.status != exit_status::kOk) return r.status;
    }
    for (const auto& r : outcomes) {
        if (r.differs) return exit_status::kFailure;
    }
    return exit_status::kOk;
}

}  // namespace kvx::tool
