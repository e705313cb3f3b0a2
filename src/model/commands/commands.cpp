// Placeholder until the command catalogue lands: no commands registered.
#include "model/catalog.hpp"

namespace kvx::model {
Names CommandNames() { return {}; }
void InitCommands(const Ref<host::DDLComponentModel>&, const Ref<host::DDLItemRefList>&) {}
Ref<host::DDLCommand> ComputeCommandAttrs(std::size_t, const Call&, Ref<host::DDLCommand> obj) { return obj; }
}  // namespace kvx::model
