// The large tables behind the HART universal and common-practice variables,
// kept in their own translation units. They are constant-initialized arrays
// so the variable rows can refer to them from a constexpr table.
#pragma once

#include <array>
#include <cstdint>

#include "model/variables/var_row.hpp"

namespace kvx::model::variables::universal {

// The four closing entries shared by seven code tables (and, for 253, by
// unique_device_type_code): fixed texts, empty help.
inline constexpr EnumEntry kNotUsed{250, u"Not used|fr|Non utilisé|de|Nicht verwendet|kt|siyousinai", u""};
inline constexpr EnumEntry kNone{251, u"None|fr|Néant|de|Kein|kt|nasi", u""};
inline constexpr EnumEntry kUnknown{252, u"Unknown|fr|Inconnu|de|Unbekannt|kt|mikakuninn", u""};
inline constexpr EnumEntry kSpecial{253, u"Spcl|fr|Spécial|de|Sonder|kt|supesyaru", u""};

// Code tables list their codes in ascending order; an entry left out of a
// fixed-size table would show up as a trailing zero code and break the order.
template <std::size_t N>
constexpr bool StrictlyAscending(const std::array<EnumEntry, N>& entries) {
    for (std::size_t i = 1; i < N; ++i) {
        if (entries[i - 1].value >= entries[i].value) return false;
    }
    return true;
}

// Engineering unit codes: 128 units, then the closing entries.
extern const std::array<EnumEntry, 132> kUnitsCodeEntries;

// Manufacturer identification codes 1 to 74 and 100, then the closing
// entries; and the same codes alone, in the same order, for the variable
// that reads its texts from this table.
extern const std::array<EnumEntry, 79> kCompanyIdentificationEntries;
extern const std::array<std::int32_t, 79> kCompanyIdentificationCodes;

// Status bytes.
extern const std::array<BitEntry, 5> kCommStatusBits;
extern const std::array<BitEntry, 8> kDeviceStatusBits;
extern const std::array<BitEntry, 8> kXmtrSpecificStatus0Bits;
extern const std::array<BitEntry, 8> kXmtrSpecificStatus1Bits;
extern const std::array<BitEntry, 8> kXmtrSpecificStatus2Bits;
extern const std::array<BitEntry, 8> kXmtrSpecificStatus3Bits;
extern const std::array<BitEntry, 8> kXmtrSpecificStatus4Bits;

}  // namespace kvx::model::variables::universal
