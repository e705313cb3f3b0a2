// Whether a command changes the instrument: the one rule a read-only served
// instrument refuses by and a method run reports by.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kvx::instrument {

// Universal and common-practice commands that act on the device whatever
// operation a description declares for them: 38 reset the configuration-
// changed flag, 39 EEPROM control, 40 enter or leave fixed current mode, 41
// self test, 42 device reset, 43 set the primary variable zero, 45 and 46
// trim the loop current.
inline constexpr std::int32_t kActingCommands[] = {38, 39, 40, 41, 42, 43, 45, 46};

// `declaredOperation`: the command's operation as its description declares
// it (0 read, 1 write, 2 command). Every command that is not a plain read
// changes the instrument, and so do the acting commands above; command 11
// reads the identity of the device whose tag it carries, whatever it is
// declared as.
inline bool ChangesInstrument(std::int32_t command, std::int32_t declaredOperation) {
    if (command == 11) return false;
    if (declaredOperation != 0) return true;
    return std::find(std::begin(kActingCommands), std::end(kActingCommands), command) != std::end(kActingCommands);
}

}  // namespace kvx::instrument
