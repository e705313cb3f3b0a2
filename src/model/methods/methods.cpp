// Placeholder until the method table lands.
#include "model/catalog.hpp"

namespace kvx::model {
Names MethodNames() { return {}; }
void InitMethods(const Ref<host::DDLComponentModel>&) {}
Ref<host::DDLMethod> ComputeMethodAttrs(std::size_t, const Call&, Ref<host::DDLMethod> obj) { return obj; }
Ref<host::DDLMethod> ComputeMethodValidity(std::size_t, const Call&, Ref<host::DDLMethod> obj) { return obj; }
void ExecuteMethodBody(std::size_t, const Call&, const Text&, Ref<host::DDLComponent>&, bool&) {}
}  // namespace kvx::model
