#include "app.hpp"

#include <unistd.h>

#include <cstdlib>

#include "module.hpp"

namespace kvx::tool {

std::unique_ptr<refhost::Session> Start(const Options& o, bool init, bool readAll,
                                        const std::function<void(refhost::Session&)>& read) {
    if (o.devices.size() > 1) {
        throw UsageError("this command works on one instrument; " + std::to_string(o.devices.size()) +
                         " --device were given (upload and diff take several)");
    }
    // --set gives a value to the host's copy only: against a real instrument
    // it would get round the checks that a write makes (a method valid only
    // in another mode, say) while the instrument holds something else.
    if (o.device != "sim" && (!o.sets.empty() || !o.rawSets.empty())) {
        throw UsageError(std::string(o.sets.empty() ? "--set-raw" : "--set") +
                         " is for the simulator and offline work: it changes only the host's copy, not the instrument; "
                         "to change the instrument, kvx --device " + o.device + " write NAME=VALUE");
    }
    session::StartOptions start;
    start.device = o.device;
    start.sets = o.sets;
    start.rawSets = o.rawSets;
    start.responds = o.responds;
    start.raw = o.raw;
    start.generic = o.generic;
    start.lang = o.lang;
    return session::Start(LoadDataModel(), start, init, readAll, read);
}

bool UseColour(int fd) {
    const char* no = std::getenv("NO_COLOR");
    if (no != nullptr && *no != '\0') return false;
    return ::isatty(fd) == 1;
}

std::string Bold(const std::string& text, int fd) { return UseColour(fd) ? "\033[1m" + text + "\033[0m" : text; }
std::string Red(const std::string& text, int fd) { return UseColour(fd) ? "\033[31m" + text + "\033[0m" : text; }
std::string Dim(const std::string& text, int fd) { return UseColour(fd) ? "\033[2m" + text + "\033[0m" : text; }

}  // namespace kvx::tool
