// The published names of HART manufacturer identification codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvx::hart {

// The manufacturer's name for a code, where the published table has one.
std::optional<std::string_view> ManufacturerName(std::uint8_t code);

}  // namespace kvx::hart
