// The boundary's value types and the reference host's item classes as this
// layer names them: the codec, the simulator and the started host work on the
// reference host's objects throughout.
#pragma once

#include "host/host.hpp"
#include "refhost/refhost.hpp"

namespace kvx::instrument {

using host::Ref;
using host::Text;
using host::Variant;
using refhost::FormatVariant;
using refhost::Instrument;
using refhost::RefArray;
using refhost::RefCollection;
using refhost::RefCommand;
using refhost::RefDataItemList;
using refhost::RefHost;
using refhost::RefItemRef;
using refhost::RefMenu;
using refhost::RefMethod;
using refhost::RefRefreshRelation;
using refhost::RefUnitRelation;
using refhost::RefVariable;
using refhost::RefVarType;
using refhost::Selection;
using refhost::Utf16;
using refhost::Utf8;
using refhost::ValueSource;

}  // namespace kvx::instrument
