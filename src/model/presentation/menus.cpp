// Placeholder until the menu table lands: no menus registered.
#include "model/catalog.hpp"

namespace kvx::model {
Names MenuNames() { return {}; }
void InitMenus(const Ref<host::DDLComponentModel>&) {}
Ref<host::DDLMenu> ComputeMenuAttrs(std::size_t, const Call&, Ref<host::DDLMenu> obj) { return obj; }
}  // namespace kvx::model
