// Values in the host without the command line: a host value from its typed
// text form, and the instrument's current values read into the host.
#pragma once

#include <string>

#include "instrument/started_host.hpp"

namespace kvx::session {

// A host value in the typed forms (i2:5, i4:5, r8:1.5, bool:true, str:text,
// empty) or as a plain number or text, taken as it is. std::invalid_argument
// for a typed form whose value does not fit it.
host::Variant ParseHostValue(const std::string& text);

// Reads every value the instrument's read commands bring into the host,
// with the command plan's least cover (an indexed read once per index value
// it is needed for, the index value passed with the exchange). With
// universalOnly, only the universal commands.
void ReadInstrument(instrument::StartedHost& session, bool universalOnly);

}  // namespace kvx::session
