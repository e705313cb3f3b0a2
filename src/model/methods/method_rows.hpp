// Row types of the method table. A method is its texts, an optional validity
// rule on the operating mode, and one body: a body family together with the
// constants that make it this method's body.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "support/resolve.hpp"

namespace kvx::model::methods {

using TextView = std::u16string_view;
// A text stored in pieces, joined left to right without separators.
using Pieces = std::span<const TextView>;

// Validity from the current operating mode: the modes compared in order, the
// comparisons or-combined, the result optionally negated.
struct ValidityRule {
    std::span<const std::int16_t> modes{};
    bool negated = false;
};

// The host's own reply handling that a body switches off before it sends,
// so that the body sees every response code itself.
enum class ReplyHandling : std::uint8_t {
    None,           // left as the host has it
    Standard,       // general 0, code 255/0, mask 255/0
    WithSecondary,  // general 0, secondary 0, code 255/0, mask 255/0
};

// How a body goes on once the response text of a failed command was shown.
enum class FailureEnding : std::uint8_t {
    Quietly,     // the body ends
    ErrorAbort,  // notice "Aborting method due to last error", then abort
    LoopAbort,   // the abort method is removed, then abort
};

// --- Body families --------------------------------------------------------------

// Gets its context and ends.
struct NoSteps {};

// Selects one member of an instrument array by its index and writes it.
struct SendMember {
    TextView indexVariable{};
    std::int16_t index = 0;
    std::int32_t command = 0;
};

// Abort method: asks whether to reset the value shown and writes it on yes.
struct ResetQuestion {
    Pieces prompt{};
    Pieces options{};
    std::int32_t command = 0;
};

// Shows one member of an instrument array live until the user aborts.
struct LiveValue {
    TextView abortMethod{};
    TextView indexVariable{};
    std::int16_t index = 0;
    TextView array{};
    std::int32_t readCommand = 0;
    Pieces display{};
    support::SiteLines site{};
};

// Lets the user enter a simulation value and writes it, in simulation modes only.
struct Simulation {
    TextView prompt{};
    TextView variable{};
    TextView indexVariable{};
    std::int16_t index = 0;
    std::int32_t command = 0;
    TextView modeVariable{};
    std::int16_t firstMode = 0;
    std::int16_t secondMode = 0;
};

// Edits a linearization table line by line: line, read, level, volume, write.
struct TableEditor {
    TextView linePrompt{};
    TextView levelPrompt{};
    TextView volumePrompt{};
    TextView lineVariable{};
    TextView levelVariable{};
    TextView volumeVariable{};
    std::int32_t readCommand = 0;
    std::int32_t writeCommand = 0;
};

// Sends one command without data and shows its response only if it failed.
struct PlainCommand {
    std::int32_t command = 0;
};

using Body = std::variant<NoSteps, SendMember, ResetQuestion, LiveValue, Simulation, TableEditor, PlainCommand>;

struct MethodRow {
    TextView name{};
    TextView label{};                // always set, also where it is empty
    TextView labelTail{};            // a second constant joined to the label
    std::optional<TextView> help{};  // nothing: no help call
    // Clears the eleven class flags and sets flag 9.
    bool configurationFlag = false;
    const ValidityRule* validity = nullptr;  // nothing: the method is never set invalid
    ReplyHandling handling = ReplyHandling::None;
    FailureEnding onFailure = FailureEnding::Quietly;
    Body body{};
};

}  // namespace kvx::model::methods
