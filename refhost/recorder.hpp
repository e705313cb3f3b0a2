// The call recorder: one line per call the component makes on a host object.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host.hpp"

// The codec of the layer above, which an instrument may hand to the host.
namespace kvx::instrument {
class HostCodec;
}

namespace kvx::refhost {

using host::Ref;
using host::Text;
using host::Variant;

class RefHost;

// ---------------------------------------------------------------------------
// Call recorder: one line per call the component makes on a host object, in
// the trace format (Class#n.Operation(args) -> result; new Class#n).

class Recorder {
public:
    void Start() { on_ = true; }
    void Stop() { on_ = false; }
    bool On() const { return on_; }
    void Clear() { lines_.clear(); }
    void Line(std::string line) {
        if (sink_) sink_(line);
        lines_.push_back(std::move(line));
    }
    const std::vector<std::string>& Lines() const { return lines_; }
    // Receives every line as it is recorded (a live trace); may be empty.
    void SetSink(std::function<void(const std::string&)> sink) { sink_ = std::move(sink); }
    // Number of calls recorded so far while on (fault injection counts these).
    std::size_t Count() const { return lines_.size(); }

private:
    bool on_ = false;
    std::vector<std::string> lines_;
    std::function<void(const std::string&)> sink_;
};

// Formatting of trace arguments and results.
std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);
std::string JsonQuote(std::u16string_view text);
std::string FormatDouble(double value);
std::string FormatVariant(const Variant& value);

}  // namespace kvx::refhost
