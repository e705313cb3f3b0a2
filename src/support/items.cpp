/*
 * Builds item references from a name and kind, and switches off flags on class, variable and
 * method objects by setting each index to false.
 */
#include "support/items.hpp"

#include "support/texts.hpp"

namespace kvx::support {

Ref<host::DDLItemRef> MakeItemRef(std::u16string_view name, std::int32_t kind) {
    auto ref = host::Create<host::DDLItemRef>();
    ref->SetItem(SetterText(name), kind);
    return ref;
}

void ResetVarClassFlags(const Ref<host::DDLClassFlags>& flags) {
    // The bound is inclusive: 13 flags, 0 to 12.
    for (std::int32_t index = 0; index <= 12; ++index) flags->SetFlag(index, false);
}

void ResetVarHandling(const Ref<host::DDLVariable>& variable) {
    variable->SetHandling(0, false);
    variable->SetHandling(1, false);
}

void ResetMethodClassFlags(const Ref<host::DDLMethodClassFlags>& flags) {
    // Eleven flags here, 0 to 10.
    for (std::int32_t index = 0; index <= 10; ++index) flags->SetFlag(index, false);
}

}  // namespace kvx::support
