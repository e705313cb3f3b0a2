/*
 * Splits the text at its first "=" and at the first "@" after it, and gives a result only when
 * every part present is a whole number within its limit.
 */
#include "instrument/forced_response.hpp"

#include <charconv>
#include <cstdint>

namespace kvx::instrument {

std::optional<ForcedResponse> ParseForcedResponse(std::string_view text) {
    auto number = [](std::string_view s, unsigned long max, unsigned long& out) {
        if (s.empty()) return false;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // from_chars stops at the first character that is no digit, so the end must be reached
        // too: "3x" parses as 3 and is still refused.
        return ec == std::errc() && ptr == s.data() + s.size() && out <= max;
    };
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto at = text.find('@', eq);
    unsigned long command = 0, code = 0, occurrence = 0;
    if (!number(text.substr(0, eq), 255, command)) return std::nullopt;
    if (!number(text.substr(eq + 1, at == std::string_view::npos ? std::string_view::npos : at - eq - 1), 255, code))
        return std::nullopt;
    // A written 0 is refused because occurrence 0 already means every time: "3=7" gives {3, 7, 0},
    // "3=7@0" gives nothing.
    if (at != std::string_view::npos && (!number(text.substr(at + 1), UINT32_MAX, occurrence) || occurrence == 0))
        return std::nullopt;
    return ForcedResponse{static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(code),
                          static_cast<std::uint32_t>(occurrence)};
}

}  // namespace kvx::instrument
