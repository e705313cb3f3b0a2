// Placeholder until the variable tables land: no variables registered.
#include "model/catalog.hpp"

namespace kvx::model {
Names VariableNames() { return {}; }
void InitVariables(const Ref<host::DDLComponentModel>&) {}
Ref<host::DDLVariable> ComputeVariableAttrs(std::size_t, const Call&, Ref<host::DDLVariable> obj) { return obj; }
Ref<host::DDLVariable> ComputeVariableValidity(std::size_t, const Call&, Ref<host::DDLVariable> obj) { return obj; }
}  // namespace kvx::model
