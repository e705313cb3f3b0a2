// HART manufacturer identification codes as published in the common tables
// (codes 1 to 74 and 100): the name a host shows for an instrument's maker.
// The list (host/manufacturers.def) is the one the instrument's description
// declares its company table from; only its data is used here.
#include "hart/manufacturers.hpp"

#include <array>
#include <utility>

namespace kvx::hart {

namespace {

constexpr std::pair<std::uint8_t, std::string_view> kManufacturers[] = {
#define KVX_MANUFACTURER(Code, Name, Kt) {Code, Name},
#include "host/manufacturers.def"
};

}  // namespace

std::optional<std::string_view> ManufacturerName(std::uint8_t code) {
    for (const auto& [c, name] : kManufacturers) {
        if (c == code) return name;
    }
    return std::nullopt;
}

}  // namespace kvx::hart
