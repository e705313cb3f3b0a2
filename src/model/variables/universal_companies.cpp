// Manufacturer identification codes 1 to 74 and 100 with the company name as
// published (host/manufacturers.def, the list the protocol layer's maker
// names come from too), then the closing entries. The Japanese part is the
// name kept in Latin script or its transliteration. No entry has a help text.
#include "model/variables/universal_tables.hpp"

namespace kvx::model::variables::universal {

constexpr std::array<EnumEntry, 79> kCompanyIdentificationEntries = {{
#define KVX_MANUFACTURER(Code, Name, Kt) {Code, u"" Name "|kt|" Kt, u""},
#include "host/manufacturers.def"
    kNotUsed,
    kNone,
    kUnknown,
    kSpecial,
}};
static_assert(StrictlyAscending(kCompanyIdentificationEntries) && kCompanyIdentificationEntries[74].value == 100);

// The codes of the table in table order: the values whose texts the private
// label distributor reads from it.
constexpr std::array<std::int32_t, 79> kCompanyIdentificationCodes = [] {
    std::array<std::int32_t, 79> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = kCompanyIdentificationEntries[i].value;
    return codes;
}();

}  // namespace kvx::model::variables::universal
