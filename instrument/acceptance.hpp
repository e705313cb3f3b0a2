// What the served instrument accepts for a variable, asked of the component
// under the instrument's own current values: the variable's attributes are
// computed in a private reference host whose values are the instrument's, so
// that minimum and maximum follow the rules of the configuration (the unit
// selected included), and enumeration entries, bits and index values are
// those the description declares. No table of our own.
//
// A value the instrument refuses is answered with the response code a HART
// instrument gives:
//   3 too large, 4 too small    a number beyond the maximum or minimum, or
//                               beyond what the field's size holds
//   2 invalid selection         not one of the entries, bits or index values;
//                               a date that is no date; not a number
//   16 access restricted        (writes) a value changed that has no WRITE
//                               handling or is not valid in the current
//                               configuration
// The values of the universal commands stay within what the protocol allows
// for them as well (ProtocolBounds).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data_model.hpp"
#include "instrument/refhost_names.hpp"
#include "refhost/refhost.hpp"

namespace kvx::instrument {

class StartedHost;

class Acceptance {
public:
    explicit Acceptance(Ref<host::IDDDataModel> dataModel);
    ~Acceptance();
    Acceptance(const Acceptance&) = delete;
    Acceptance& operator=(const Acceptance&) = delete;

    struct Verdict {
        std::uint8_t code = 0;  // 0: accepted; else the response code refusing it
        std::string reason;     // "polling_address: 65 is above the maximum 15"
        explicit operator bool() const { return code == 0; }
    };

    // Gives every registered variable of the private host its value from
    // `valueOf` (the instrument's current values, no table line).
    void Load(const std::function<Variant(const Text&)>& valueOf);
    // One value, as a value before it in the same request takes effect for
    // the checks of the values after it.
    void Set(const Text& variable, const Variant& value);

    // Checks a value against the variable's attributes as computed now.
    // `write`: the value is carried by a write command to change what the
    // instrument holds (a value equal to what it holds goes along with the
    // others), so handling and validity count too.
    Verdict Check(const Text& variable, const Variant& value, bool write);

    // The registered variable names.
    const std::vector<Text>& Variables() const { return names_; }
    // The unit relations: each dependent variable with the variable that
    // holds its unit.
    std::map<Text, Text> UnitVariables();

private:
    // The private host keeps every object the component makes for it until
    // the host ends, so it is started afresh after this many questions, its
    // values given again: what the checks hold stays bounded.
    static constexpr std::size_t kQuestionsPerHost = 1024;
    void Start();

    Ref<host::IDDDataModel> dataModel_;
    std::unique_ptr<StartedHost> started_;
    std::vector<Text> names_;
    std::map<Text, Variant> values_;  // what Load and Set gave
    std::size_t questions_ = 0;
};

// What the protocol allows for the values of the universal commands, within
// which the description may allow less: polling addresses 0 to 63 (command
// 6), 5 to 20 response preambles (command 59).
inline constexpr double kMaxPollingAddress = 63;
inline constexpr double kMinResponsePreambles = 5, kMaxResponsePreambles = 20;
std::optional<std::pair<double, double>> ProtocolBounds(const Text& variable);

}  // namespace kvx::instrument
