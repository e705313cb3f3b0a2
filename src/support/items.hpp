// Small helpers shared by every item builder: item references, adding an
// item's component to the component model, and the shared reset procedures
// that precede every setting of class and handling flags.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host.hpp"

namespace kvx::support {

using host::Ref;
using host::Text;

// The object a host call returned, where the next step must call it. A
// missing object ends the current operation with the error an automation
// client raises for an unset object reference (0x800A005B), never a crash.
template <class T>
const Ref<T>& Require(const Ref<T>& object) {
    if (!object) {
        throw host::HostError(static_cast<std::int32_t>(0x800A005B), u"KVXQLZ_H5D050301",
                              u"Object variable or With block variable not set");
    }
    return object;
}

// A new item reference set to (name, kind).
Ref<host::DDLItemRef> MakeItemRef(std::u16string_view name, std::int32_t kind);

// Appends an item's component to the model's component list:
// Components(), then the item's Component(), then Add.
template <class Item>
void AddComponent(const Ref<host::DDLComponentModel>& model, const Ref<Item>& item) {
    auto components = model->Components();
    components->Add(item->Component());
}

// Clears all 13 class flags of a variable, indices 0 to 12 in ascending order.
void ResetVarClassFlags(const Ref<host::DDLClassFlags>& flags);
// Clears the handling of a variable: index 0 (write), then index 1 (read).
void ResetVarHandling(const Ref<host::DDLVariable>& variable);
// Clears all 11 class flags of a method, indices 0 to 10 in ascending order.
void ResetMethodClassFlags(const Ref<host::DDLMethodClassFlags>& flags);

}  // namespace kvx::support
