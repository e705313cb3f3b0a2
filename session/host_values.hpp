// Values in the host without the command line: a host value from its typed
// text form, and the instrument's current values read into the host.
#pragma once

#include <string>

#include "instrument/session.hpp"

namespace kvx::session {

// A host value in the typed forms (i2:5, i4:5, r8:1.5, bool:true, str:text,
// empty) or as a plain number or text, taken as it is. std::invalid_argument
// for a typed form whose value does not fit it.
host::Variant ParseHostValue(const std::string& text);

// Reads the instrument's current values into the host, as a host does when
// it connects: every read command once, a read whose request carries an
// index variable once per value the index can take. With universalOnly,
// only the universal commands.
void ReadInstrument(refhost::Session& session, bool universalOnly);

}  // namespace kvx::session
