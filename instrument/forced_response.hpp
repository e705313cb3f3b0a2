// A response code forced on a command, for trying how a host meets an
// instrument's refusals without an instrument that refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvx::instrument {

// Every time (occurrence 0) or only for its n-th occurrence, counted from 1.
struct ForcedResponse {
    std::uint8_t command = 0;
    std::uint8_t code = 0;
    std::uint32_t occurrence = 0;
    bool operator==(const ForcedResponse&) const = default;
};

// "CMD=CODE" or "CMD=CODE@N": numbers 0 to 255, N from 1. Nothing for any
// other text.
std::optional<ForcedResponse> ParseForcedResponse(std::string_view text);

// How the text is written, for the one line that refuses another.
inline constexpr const char* kForcedResponseForm = "CMD=CODE or CMD=CODE@N, numbers 0 to 255, N from 1";

}  // namespace kvx::instrument
