// What the replies of the universal commands mean in the protocol itself,
// whoever made the instrument: each data item's name and how its value
// reads (a unit code, a value in the unit another item of the same reply
// names, a code of a common table, a value in a fixed unit). A host that
// talks to an instrument with the universal commands alone shows these
// rather than what one instrument's description calls the same bytes.
//
// Items are listed in wire order after the response code and the device
// status, without constants (the 254 that opens the command-0 reply).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kvx::hart::universal {

// The common tables a code item reads from.
enum class CommonTable : std::uint8_t {
    None,
    Units,             // engineering units (Common Table 2)
    TransferFunction,  // Common Table 3
    AlarmSelection,    // Common Table 6
    WriteProtect,      // Common Table 7
    Manufacturer,      // manufacturer identification codes (Common Table 8)
};

enum class Reads : std::uint8_t {
    Plain,        // a number or a text, as it is
    Code,         // a code of `table`
    ValueInUnit,  // a number in the unit the item at `unitItem` names (a Units code)
    FixedUnit,    // a number in `unit`
};

struct ReplyItem {
    std::string_view label;
    Reads reads = Reads::Plain;
    CommonTable table = CommonTable::None;
    int unitItem = -1;
    std::string_view unit;
};

// The items of the command's reply; empty for a command not listed here.
std::span<const ReplyItem> ReplyItems(std::int32_t command);

}  // namespace kvx::hart::universal
